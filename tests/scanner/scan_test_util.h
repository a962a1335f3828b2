// Helpers shared by the scanner tests: printable escapes of raw settings text
// and a side-by-side run of the scanner and the std::regex reference.
#ifndef ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H
#define ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex_reference.h"
#include "zelt_settingsScanner.h"
#include "zelt_textEscaping.h"

// The bytes of a failing input in a message, escaped as the tools' text
// reports escape them (printable ASCII kept, C escapes, \xNN for the rest).
inline std::string escapeBytes(const std::string& s) { return zelt_text::cEscaped(s); }

inline std::string describe(bool blockFound, const std::vector<std::string>& items) {
    std::string out = blockFound ? "block found, items [" : "no block, items [";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + escapeBytes(items[i]) + "\"";
    }
    return out + "]";
}

// Where the answer comes from: the block's tags and each kept item's tag.
template <typename Scan>
std::string positionsOf(const Scan& scan) {
    if (!scan.blockFound) {
        return scan.itemAt.empty() ? "no block" : "no block, yet item positions";
    }
    std::string out = "array at " + std::to_string(scan.arrayAt) + ", closed at " +
                      std::to_string(scan.arrayCloseAt) + ", items at [";
    for (size_t i = 0; i < scan.itemAt.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(scan.itemAt[i]);
    }
    return out + "]";
}

// Feeds `text` to the resumable scanner `piece` bytes at a time, the way the
// library feeds a file while reading it, from a buffer that moves as it grows.
inline LocatedSharedCameraInfoScan scanInPieces(const std::string& text, size_t piece) {
    LocatedSharedCameraInfoScanner scanner;
    std::string arrived;
    for (size_t at = 0; at < text.size(); at += piece) {
        arrived.append(text, at, piece);  // reallocates, and so moves, now and then
        scanner.feed(arrived.data(), arrived.size());
    }
    scanner.finish(arrived.data(), arrived.size());
    return scanner.take();
}

// The whole-buffer scan. Every caller also checks that feeding the same text in
// pieces gives the same answer: one-byte pieces stop the scan at every
// position a test can straddle; larger ones take the paths a file read in
// chunks takes.
inline LocatedSharedCameraInfoScan scanString(const std::string& text) {
    LocatedSharedCameraInfoScan whole = scanSharedCameraInfoLocated(text.data(), text.size());
    // The library's plain scan answers as the located one.
    const SharedCameraInfoScan plain = scanSharedCameraInfo(text.data(), text.size());
    EXPECT_TRUE(plain.blockFound == whole.blockFound && plain.items == whole.items)
        << "without places: " << describe(plain.blockFound, plain.items)
        << "; with: " << describe(whole.blockFound, whole.items);
    const std::vector<size_t> pieces =
        text.size() <= 4096 ? std::vector<size_t>{1, 2, 7, 19} : std::vector<size_t>{4093, 65536};
    for (size_t piece : pieces) {
        const LocatedSharedCameraInfoScan fed = scanInPieces(text, piece);
        EXPECT_TRUE(fed.blockFound == whole.blockFound && fed.items == whole.items)
            << "fed in pieces of " << piece << " bytes: " << describe(fed.blockFound, fed.items)
            << "; whole: " << describe(whole.blockFound, whole.items);
        EXPECT_EQ(positionsOf(fed), positionsOf(whole)) << "fed in pieces of " << piece << " bytes";
    }
    return whole;
}

inline bool agreesWithReference(const LocatedSharedCameraInfoScan& scan, const RegexReferenceScan& ref) {
    return scan.blockFound == ref.blockFound && scan.items == ref.items &&
           positionsOf(scan) == positionsOf(ref);
}

#endif  // ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H
