// Helpers shared by the scanner tests: printable escapes of raw settings text
// and a side-by-side run of the scanner and the std::regex reference.
#ifndef ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H
#define ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

// Feeds `text` to the scanner with places `piece` bytes at a time, the way
// the checker feeds a file it keeps while reading it, from a buffer that
// moves as it grows.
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

// Feeds `text` to the library's scanner `piece` bytes at a time, the way the
// library feeds a file: each piece in a buffer of its own that is overwritten
// with '<' and freed as soon as feed() returns, so that a scanner that still
// looked at an earlier piece reads other bytes (or, under the sanitizers,
// freed memory).
inline SharedCameraInfoScan scanPlainInPieces(const std::string& text, size_t piece) {
    SharedCameraInfoScanner scanner;
    for (size_t at = 0; at < text.size(); at += piece) {
        const size_t length = std::min(piece, text.size() - at);
        std::unique_ptr<char[]> buffer(new char[length]);
        std::memcpy(buffer.get(), text.data() + at, length);
        scanner.feed(buffer.get(), length);
        std::memset(buffer.get(), '<', length);
    }
    scanner.finish();
    return scanner.take();
}

// The piece sizes a text is fed in besides whole: every size up to 32 bytes
// (longer than any tag) and a few larger ones, so that pieces end at every
// position of every tag, alone and beside other ends; one byte and the sizes
// of file reads for large texts.
inline std::vector<size_t> pieceSizesFor(size_t size) {
    std::vector<size_t> pieces;
    if (size > 4096) return {1, 4093, 65536};
    for (size_t piece = 1; piece <= 32 && piece <= std::max<size_t>(size, 1); ++piece)
        pieces.push_back(piece);
    if (size > 64) pieces.push_back(64);
    if (size > 1000) pieces.push_back(1000);
    return pieces;
}

// The whole-buffer scan. Every caller also checks that feeding the same text
// in pieces gives the same answer, with places and without (the library's
// scan, which copies each item's text out of pieces it does not keep).
inline LocatedSharedCameraInfoScan scanString(const std::string& text) {
    LocatedSharedCameraInfoScan whole = scanSharedCameraInfoLocated(text.data(), text.size());
    // The library's plain scan answers as the located one.
    const SharedCameraInfoScan plain = scanSharedCameraInfo(text.data(), text.size());
    EXPECT_TRUE(plain.blockFound == whole.blockFound && plain.items == whole.items)
        << "without places: " << describe(plain.blockFound, plain.items)
        << "; with: " << describe(whole.blockFound, whole.items);
    for (size_t piece : pieceSizesFor(text.size())) {
        const LocatedSharedCameraInfoScan fed = scanInPieces(text, piece);
        EXPECT_TRUE(fed.blockFound == whole.blockFound && fed.items == whole.items)
            << "fed in pieces of " << piece << " bytes: " << describe(fed.blockFound, fed.items)
            << "; whole: " << describe(whole.blockFound, whole.items);
        EXPECT_EQ(positionsOf(fed), positionsOf(whole)) << "fed in pieces of " << piece << " bytes";
        const SharedCameraInfoScan plainFed = scanPlainInPieces(text, piece);
        EXPECT_TRUE(plainFed.blockFound == whole.blockFound && plainFed.items == whole.items)
            << "without places, fed in pieces of " << piece
            << " bytes: " << describe(plainFed.blockFound, plainFed.items)
            << "; whole: " << describe(whole.blockFound, whole.items);
    }
    return whole;
}

inline bool agreesWithReference(const LocatedSharedCameraInfoScan& scan, const RegexReferenceScan& ref) {
    return scan.blockFound == ref.blockFound && scan.items == ref.items &&
           positionsOf(scan) == positionsOf(ref);
}

#endif  // ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H
