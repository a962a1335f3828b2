// libFuzzer target for the settings scanner.
//
// Every input goes through the scanner, which must neither crash nor break
// the shape of its result. Inputs small enough for libstdc++'s regex engine
// (it recurses per byte and turns polynomial on whitespace before a stray
// '<') are also run through the std::regex reference of the two expressions,
// on whichever C++ library the build uses; any difference aborts with both
// answers and the input escaped. libc++'s engine gives up on some of them
// (it throws after a fixed number of steps): those get no verdict, and the
// count is printed when the fuzzer exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "regex_reference.h"
#include "zelt_settingsScanner.h"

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

void printEscaped(const char* label, const std::string& s) {
    std::fprintf(stderr, "%s\"", label);
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            std::fprintf(stderr, "\\%c", c);
        } else if (c >= 0x20 && c < 0x7f) {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\%03o", c);
        }
    }
    std::fprintf(stderr, "\"\n");
}

void printResult(const char* label, bool blockFound, const std::vector<std::string>& items) {
    std::fprintf(stderr, "%s: %s, %zu item(s)\n", label, blockFound ? "block found" : "no block",
                 items.size());
    for (const std::string& it : items) printEscaped("    ", it);
}

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void fail(const char* why, const std::string& input, const SharedCameraInfoScan& scan) {
    std::fprintf(stderr, "zelt-scanner-fuzzer: %s\n", why);
    printEscaped("input: ", input);
    printResult("scanner", scan.blockFound, scan.items);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const SharedCameraInfoScan scan = scanSharedCameraInfo(text, size);

    // Shape of any answer: items only inside a found block, each non-empty,
    // trimmed at both ends and free of '<' ([^<]+ cannot hold one).
    if (!scan.blockFound && !scan.items.empty()) fail("items without a block", std::string(text, size), scan);
    for (const std::string& it : scan.items) {
        if (it.empty() || isTrimSpace(it.front()) || isTrimSpace(it.back()) ||
            it.find('<') != std::string::npos) {
            fail("malformed item", std::string(text, size), scan);
        }
    }

    // Positions: one per item, in order inside the block, each at the tag it
    // names.
    const std::string_view all(text, size);
    if (scan.itemAt.size() != scan.items.size())
        fail("item positions do not match the items", std::string(all), scan);
    if (scan.blockFound) {
        if (all.compare(scan.arrayAt, 13, "<string-array") != 0 || scan.arrayCloseAt < scan.arrayAt ||
            all.compare(scan.arrayCloseAt, 15, "</string-array>") != 0) {
            fail("array positions do not point at its tags", std::string(all), scan);
        }
        size_t previous = scan.arrayAt;
        for (size_t at : scan.itemAt) {
            if (at <= previous || at >= scan.arrayCloseAt || all.compare(at, 6, "<item>") != 0) {
                fail("item position out of order or not at an <item> tag", std::string(all), scan);
            }
            previous = at;
        }
    }

    // Fed in pieces, as the library feeds a file while reading it, the scanner
    // must give the same answer; the piece size comes from the input itself.
    {
        const size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
        SharedCameraInfoScanner scanner;
        for (size_t at = piece; at < size; at += piece) scanner.feed(text, at);
        scanner.finish(text, size);
        const SharedCameraInfoScan fed = scanner.take();
        if (fed.blockFound != scan.blockFound || fed.items != scan.items || fed.arrayAt != scan.arrayAt ||
            fed.arrayCloseAt != scan.arrayCloseAt || fed.itemAt != scan.itemAt) {
            fail("fed in pieces, the scanner answers differently", std::string(text, size), fed);
        }
    }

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
            printResult("scanner", scan.blockFound, scan.items);
            printResult("reference", ref.blockFound, ref.items);
            std::abort();
        }
    }
    return 0;
}
