// Where std::regex stops answering on the settings format: the item
// expression of the settings format, on a sharedCameraInfo array whose one
// item is an opening <item> tag followed by N whitespace bytes and no closing
// tag. Built and run by scripts/regex-give-up; see there.
//
//   regex-give-up [MAX]        (with exceptions) for N = 0..MAX (default 200):
//                              the first N at which the engine gives up
//   regex-give-up --run N      (without exceptions) one match at N; an engine
//                              that gives up ends the process
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {

// "<string-array name="sharedCameraInfo"><item>" + N spaces + TAIL
std::string text(size_t n, const char* tail) {
    return "<string-array name=\"sharedCameraInfo\"><item>" + std::string(n, ' ') + tail;
}

// The item expression on the block body, as the settings format applies it.
bool itemMatches(const std::string& body) {
    static const std::regex item(R"(<item>\s*([^<]+)\s*</item>)", std::regex::ECMAScript);
    return std::regex_search(body, item);
}

const char* library() {
#if defined(_LIBCPP_VERSION)
    return "libc++";
#elif defined(__GLIBCXX__)
    return "libstdc++";
#else
    return "an unknown C++ library";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    static const char kClose[] = "</string-array>";
    static const std::regex block(
        R"(<string-array\s+name\s*=\s*"sharedCameraInfo"\s*>([\s\S]*?)</string-array>)",
        std::regex::ECMAScript);
#if defined(__cpp_exceptions)
    const size_t max = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    for (const char* tail : {kClose, "<</string-array>"}) {
        size_t n = 0;
        for (; n <= max; ++n) {
            const std::string t = text(n, tail);
            try {
                std::smatch m;
                if (std::regex_search(t, m, block)) itemMatches(m[1].str());
            } catch (const std::regex_error& e) {
                std::printf("%s: gives up (%s) at %zu whitespace bytes before \"%s\", a %zu-byte text\n",
                            library(),
                            e.code() == std::regex_constants::error_complexity ? "error_complexity"
                            : e.code() == std::regex_constants::error_stack    ? "error_stack"
                                                                               : "other regex_error",
                            n, tail, t.size());
                break;
            }
        }
        if (n > max) {
            std::printf("%s: answers up to %zu whitespace bytes before \"%s\"\n", library(), max, tail);
        }
    }
#else
    if (argc != 3 || std::strcmp(argv[1], "--run") != 0) {
        std::fprintf(stderr, "usage: regex-give-up --run N\n");
        return 2;
    }
    const std::string t = text(std::strtoul(argv[2], nullptr, 10), kClose);
    std::smatch m;
    const bool found = std::regex_search(t, m, block) && itemMatches(m[1].str());
    std::printf("%s without exceptions: %zu-byte text answered (%s)\n", library(), t.size(),
                found ? "item found" : "no item");
#endif
    return 0;
}
