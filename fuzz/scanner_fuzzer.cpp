// libFuzzer target for the settings scanner.
//
// Every input goes through the scanner's own invariants (scanner_invariants.h,
// shared with the platform's fuzzer in scanner_invariant_fuzzer.cpp), which
// include that the text fed in pieces (one byte at a time, and sizes up to
// 32 bytes and uneven ones drawn from the input), with places and without,
// gets the whole text's answer: the comparison below therefore holds for
// each of those feeds as well. Inputs
// small enough for libstdc++'s regex engine (it recurses per byte and turns
// polynomial on whitespace before a stray '<') are also run through the
// std::regex reference of the two expressions, on whichever C++ library the
// build uses; any difference aborts with both answers and the input escaped.
// libc++'s engine gives up on some of them (it throws after a fixed number of
// steps): those get no verdict, and the count is printed when the fuzzer
// exits.
//
// With -fork=N or -jobs=N the process started by hand runs no input: child
// processes do. So that its closing line still says what was compared, it
// hands the children a file (through the environment) to which each appends
// its counts when it exits, and adds them up at its own exit. A child that
// crashes or is killed appends nothing; the line says how many did.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "regex_reference.h"
#include "scanner_invariants.h"

namespace {

constexpr size_t kMaxReferenceSize = 512;

// Where the children of a -fork or -jobs run append their counts.
constexpr const char* kCountsFileVariable = "ZELT_FUZZ_REFERENCE_COUNTS";

// Inputs compared with the reference, and those it gave up on; printed at
// exit (libFuzzer ends its runs with exit()).
struct ReferenceCounts {
    unsigned long long compared = 0;
    unsigned long long noVerdict = 0;
    // Set in the process that started -fork/-jobs children: the file it
    // gave them, which it reads and removes at exit.
    std::string childrenFile;
    const char* mode = "";

    ~ReferenceCounts() {
        if (!childrenFile.empty()) {
            reportChildren();
            return;
        }
        std::fprintf(stderr, "zelt-scanner-fuzzer: regex reference: %llu inputs compared, %llu no verdict\n",
                     compared, noVerdict);
        appendToParentFile();
    }

    // One line, "COMPARED NO_VERDICT", in a single write to a file opened
    // for appending, so that children exiting at once do not interleave.
    void appendToParentFile() const {
        const char* path = std::getenv(kCountsFileVariable);
        if (path == nullptr || *path == '\0') return;
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%llu %llu\n", compared, noVerdict);
        const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return;
        if (write(fd, line, static_cast<size_t>(n)) != n) {
            std::fprintf(stderr, "zelt-scanner-fuzzer: cannot append the counts to %s\n", path);
        }
        close(fd);
    }

    void reportChildren() const {
        unsigned long long sumCompared = 0, sumNoVerdict = 0, c = 0, v = 0;
        int children = 0;
        if (FILE* f = std::fopen(childrenFile.c_str(), "r")) {
            while (std::fscanf(f, "%llu %llu", &c, &v) == 2) {
                sumCompared += c;
                sumNoVerdict += v;
                ++children;
            }
            std::fclose(f);
        }
        std::remove(childrenFile.c_str());
        std::fprintf(stderr,
                     "zelt-scanner-fuzzer: regex reference: %llu inputs compared, %llu no verdict, "
                     "counted in the %d child processes of %s that exited (this process runs no input)\n",
                     sumCompared, sumNoVerdict, children, mode);
    }
} gReferenceCounts;

// A flag "-NAME=N" with N > 0 among the arguments.
bool hasPositiveFlag(int argc, char** argv, const char* name) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && std::atoi(argv[i] + length) > 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The children see neither flag (libFuzzer drops them from their
    // arguments) but inherit the variable, and so append instead.
    const bool fork = hasPositiveFlag(*argc, *argv, "-fork=");
    if (!fork && !hasPositiveFlag(*argc, *argv, "-jobs=")) return 0;
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zelt-fuzz-counts.XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        std::fprintf(stderr, "zelt-scanner-fuzzer: cannot make %s: the children's counts are lost\n",
                     path.c_str());
        return 0;
    }
    close(fd);
    setenv(kCountsFileVariable, path.c_str(), 1);
    gReferenceCounts.childrenFile = path;
    gReferenceCounts.mode = fork ? "-fork" : "-jobs";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const LocatedSharedCameraInfoScan scan = checkScannerInvariants(data, size);

    if (size <= kMaxReferenceSize) {
        const std::string input(text, size);
        const RegexReferenceScan ref = regexReferenceScan(input);
        if (ref.gaveUp) {
            ++gReferenceCounts.noVerdict;
            return 0;
        }
        ++gReferenceCounts.compared;
        if (ref.blockFound != scan.blockFound || ref.items != scan.items || ref.itemAt != scan.itemAt ||
            (scan.blockFound && (ref.arrayAt != scan.arrayAt || ref.arrayCloseAt != scan.arrayCloseAt))) {
            std::fprintf(stderr, "zelt-scanner-fuzzer: scanner and regex reference disagree\n");
            printEscaped("input: ", input);
            printScan("scanner", scan);
            LocatedSharedCameraInfoScan asScan;
            asScan.blockFound = ref.blockFound;
            asScan.items = ref.items;
            asScan.arrayAt = ref.arrayAt;
            asScan.arrayCloseAt = ref.arrayCloseAt;
            asScan.itemAt = ref.itemAt;
            printScan("reference", asScan);
            std::abort();
        }
    }
    return 0;
}
