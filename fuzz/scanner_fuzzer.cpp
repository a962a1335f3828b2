// libFuzzer target for the settings scanner.
//
// Every input goes through the scanner's own invariants (scanner_invariants.h,
// shared with the platform's fuzzer in scanner_invariant_fuzzer.cpp). Inputs
// small enough for libstdc++'s regex engine (it recurses per byte and turns
// polynomial on whitespace before a stray '<') are also run through the
// std::regex reference of the two expressions, on whichever C++ library the
// build uses; any difference aborts with both answers and the input escaped.
// libc++'s engine gives up on some of them (it throws after a fixed number of
// steps): those get no verdict, and the count is printed when the fuzzer
// exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "regex_reference.h"
#include "scanner_invariants.h"

namespace {

constexpr size_t kMaxReferenceSize = 512;

// Inputs compared with the reference, and those it gave up on; printed at
// exit (libFuzzer ends its runs with exit()).
struct ReferenceCounts {
    unsigned long long compared = 0;
    unsigned long long noVerdict = 0;
    ~ReferenceCounts() {
        std::fprintf(stderr, "zelt-scanner-fuzzer: regex reference: %llu inputs compared, %llu no verdict\n",
                     compared, noVerdict);
    }
} gReferenceCounts;

}  // namespace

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
