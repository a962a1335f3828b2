// Running the built zelt-settings-check from a test, and reading what it
// prints: shared by the checker's test sources.
#ifndef ZELT_TESTS_SETTINGS_CHECK_CHECKER_RUN_H
#define ZELT_TESTS_SETTINGS_CHECK_CHECKER_RUN_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_under_test.h"
#include "json_value.h"

namespace zelt_checker_test {

inline std::string fixturePath(const char* file) {
    return std::string(ZELT_SETTINGS_CHECK_FIXTURES) + "/" + file;
}

inline zelt_test::CapturedRun runChecker(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZELT_SETTINGS_CHECK};
    argv.insert(argv.end(), args.begin(), args.end());
    return zelt_test::runCommand(zelt_test::behindEmulator(argv), zelt_test::testEnvironment());
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

struct Diagnostic {
    std::string kind;
    size_t line = 0;
    size_t column = 0;
    std::string message;
};

// The "FILE:LINE:COL: warning: MESSAGE [KIND]" lines of one file's report.
inline std::vector<Diagnostic> textDiagnostics(const std::string& out, const std::string& file) {
    std::vector<Diagnostic> found;
    for (const std::string& l : lines(out)) {
        if (l.rfind(file + ":", 0) != 0) continue;
        const std::string rest = l.substr(file.size() + 1);
        size_t line = 0, column = 0;
        int used = 0;
        if (std::sscanf(rest.c_str(), "%zu:%zu: warning: %n", &line, &column, &used) != 2 || used == 0)
            continue;
        const size_t open = rest.rfind(" [");
        if (open == std::string::npos || rest.back() != ']' || open < static_cast<size_t>(used)) {
            ADD_FAILURE() << "diagnostic without a [kind]: " << l;
            continue;
        }
        found.push_back({rest.substr(open + 2, rest.size() - open - 3), line, column,
                         rest.substr(static_cast<size_t>(used), open - static_cast<size_t>(used))});
    }
    return found;
}

// Whether the checker (built as the tests are) runs under AddressSanitizer,
// whose shadow memory does not fit an address-space limit.
inline bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// The check's address-space bound for a file of `size` bytes, as the
// checker's README promises it: 4 times the size plus 64 MiB.
inline size_t checkBound(size_t size) { return 4 * size + (64u << 20); }

// prlimit (util-linux) holds a run to that bound.
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// `argv` under the check's bound for a file of `size` bytes.
inline std::vector<std::string> withinCheckBound(size_t size, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {kPrlimit, "--as=" + std::to_string(checkBound(size))});
    return argv;
}

// Why a run cannot be held to an address-space limit on this build, or null.
inline const char* addressSpaceLimitUnavailable() {
    if (underAddressSanitizer())
        return "AddressSanitizer's shadow memory does not fit an address-space limit";
    if (!zelt_test::behindEmulator({}).empty())
        return "behind an emulator the limit would hold the emulator, not the checker";
    return nullptr;
}

inline zelt_json::Value parseJsonLine(const std::string& line) {
    zelt_json::Value v;
    zelt_json::Parser p(line);
    EXPECT_TRUE(p.parse(v)) << "not one JSON value (at byte " << p.errorAt() << "): " << line;
    return v;
}

// The names in a folder, "." and ".." left out, sorted.
inline std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zelt_checker_test

#endif  // ZELT_TESTS_SETTINGS_CHECK_CHECKER_RUN_H
