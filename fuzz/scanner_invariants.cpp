#include "scanner_invariants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// The bytes the item's text is trimmed of, and those \s stands for in the
// item expression (the leading \s* takes these before the captured text).
bool isTrimByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isRegexSpace(char c) { return isTrimByte(c) || c == '\v' || c == '\f'; }

constexpr std::string_view kArrayOpen = "<string-array";
constexpr std::string_view kArrayClose = "</string-array>";
constexpr std::string_view kItemOpen = "<item>";
constexpr std::string_view kItemClose = "</item>";

[[noreturn]] void fail(const char* why, std::string_view text, const LocatedSharedCameraInfoScan& scan) {
    std::fprintf(stderr, "scanner invariant broken: %s\n", why);
    printEscaped("input: ", std::string(text));
    printScan("scanner", scan);
    std::abort();
}

bool startsAt(std::string_view text, size_t at, std::string_view what) {
    return at <= text.size() && text.substr(at, what.size()) == what;
}

// What the item expression captures from an item's text (no '<' in it), then
// trimmed: the leading \s* takes every \s byte but, when nothing else is
// left, the last one, which [^<]+ needs.
std::string itemText(std::string_view body) {
    size_t from = 0;
    while (from < body.size() && isRegexSpace(body[from])) ++from;
    if (from == body.size() && from > 0) from = body.size() - 1;
    size_t to = body.size();
    while (to > from && isTrimByte(body[to - 1])) --to;
    while (from < to && isTrimByte(body[from])) ++from;
    return std::string(body.substr(from, to - from));
}

// Each item comes from "<item>" TEXT "</item>" with no '<' in TEXT, inside the
// block, and is that text as the item expression captures and trims it (so
// trimmed, non-empty, free of '<'). Items do not overlap, and the block ends at
// the first "</string-array>" after its start.
void checkPositions(std::string_view text, const LocatedSharedCameraInfoScan& scan) {
    if (scan.itemAt.size() != scan.items.size()) fail("item positions do not match the items", text, scan);
    if (!scan.blockFound) {
        if (!scan.items.empty()) fail("items without a block", text, scan);
        return;
    }
    if (scan.arrayAt >= scan.arrayCloseAt || !startsAt(text, scan.arrayAt, kArrayOpen) ||
        !startsAt(text, scan.arrayCloseAt, kArrayClose)) {
        fail("array positions do not point at its tags in order", text, scan);
    }
    if (text.find(kArrayClose, scan.arrayAt) != scan.arrayCloseAt)
        fail("the block does not end at the first closing tag after it", text, scan);
    size_t free = scan.arrayAt + kArrayOpen.size();  // first byte no item has used
    for (size_t i = 0; i < scan.items.size(); ++i) {
        const size_t at = scan.itemAt[i];
        if (at < free || at >= scan.arrayCloseAt || !startsAt(text, at, kItemOpen))
            fail("item position out of order, outside the block or not at an <item> tag", text, scan);
        const size_t textAt = at + kItemOpen.size();
        const size_t lt = text.find('<', textAt);
        if (lt == std::string_view::npos || lt >= scan.arrayCloseAt || !startsAt(text, lt, kItemClose))
            fail("item not closed by </item> before the next '<' inside the block", text, scan);
        if (scan.items[i] != itemText(text.substr(textAt, lt - textAt)))
            fail("item is not its tag's text, trimmed", text, scan);
        if (scan.items[i].empty()) fail("empty item taken", text, scan);
        free = lt + kItemClose.size();
    }
}

bool sameScan(const LocatedSharedCameraInfoScan& a, const LocatedSharedCameraInfoScan& b) {
    return a.blockFound == b.blockFound && a.items == b.items && a.arrayAt == b.arrayAt &&
           a.arrayCloseAt == b.arrayCloseAt && a.itemAt == b.itemAt;
}

// Fed in the pieces that end at `ends` (ascending, the last at `size`), the
// scanner must answer as it does on the whole text: with places, as the
// checker feeds a file it keeps; without, as the library feeds one it does
// not keep, each piece in a buffer of its own that is overwritten and freed
// once fed (a scanner that looked at an earlier piece again would read '<'
// bytes, or freed memory under the sanitizers).
void checkFedInPieces(const char* text, size_t size, const std::vector<size_t>& ends,
                      const LocatedSharedCameraInfoScan& whole) {
    LocatedSharedCameraInfoScanner located;
    SharedCameraInfoScanner plain;
    size_t at = 0;
    for (size_t end : ends) {
        located.feed(text, end);
        const size_t length = end - at;
        std::unique_ptr<char[]> piece(new char[length]);
        if (length != 0)
            std::memcpy(piece.get(), text + at, length);  // an empty text may have no bytes at all
        plain.feed(piece.get(), length);
        std::memset(piece.get(), '<', length);
        at = end;
    }
    located.finish(text, size);
    plain.finish();
    const LocatedSharedCameraInfoScan fed = located.take();
    const SharedCameraInfoScan plainFed = plain.take();
    if (!sameScan(fed, whole) || plainFed.blockFound != whole.blockFound || plainFed.items != whole.items) {
        std::fprintf(stderr, "fed in %zu pieces, ending at:", ends.size());
        for (size_t end : ends) std::fprintf(stderr, " %zu", end);
        std::fprintf(stderr, "\n");
        printScan("whole text", whole);
        LocatedSharedCameraInfoScan asScan;
        asScan.blockFound = plainFed.blockFound;
        asScan.items = plainFed.items;
        printScan("fed without places (no positions)", asScan);
        fail("fed in pieces, the scanner answers differently", std::string_view(text, size), fed);
    }
}

// The piece sizes a feed may use: one byte, and every size up to 32 bytes
// (longer than any tag), so that a piece ends at every position of every tag.
constexpr size_t kLargestEvenPiece = 32;

void feedEvenly(const char* text, size_t size, size_t piece, const LocatedSharedCameraInfoScan& whole) {
    std::vector<size_t> ends;
    for (size_t end = piece; end < size; end += piece) ends.push_back(end);
    ends.push_back(size);
    checkFedInPieces(text, size, ends, whole);
}

// One byte at a time stops at every place a piece can end. Beside it, two
// more sizes up to kLargestEvenPiece and one split into pieces of uneven
// sizes, all drawn from the input itself: they vary from input to input (a
// fuzzing run tries every size many times over) and stay the same for one
// input, so that a finding replays.
void checkPieceSizes(const uint8_t* data, size_t size, const LocatedSharedCameraInfoScan& whole) {
    const char* text = reinterpret_cast<const char*>(data);
    uint64_t state = 0x9e3779b97f4a7c15u ^ size;
    for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 0x100000001b3u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    feedEvenly(text, size, 1, whole);
    for (int i = 0; i < 2; ++i) feedEvenly(text, size, 2 + next() % (kLargestEvenPiece - 1), whole);
    std::vector<size_t> ends;
    const size_t longest = 1 + next() % 200;
    for (size_t end = 1 + next() % longest; end < size; end += 1 + next() % longest) ends.push_back(end);
    ends.push_back(size);
    checkFedInPieces(text, size, ends, whole);
}

}  // namespace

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

void printScan(const char* label, const LocatedSharedCameraInfoScan& scan) {
    std::fprintf(stderr, "%s: %s", label, scan.blockFound ? "block found" : "no block");
    if (scan.blockFound) std::fprintf(stderr, " at %zu..%zu", scan.arrayAt, scan.arrayCloseAt);
    std::fprintf(stderr, ", %zu item(s)\n", scan.items.size());
    for (size_t i = 0; i < scan.items.size(); ++i) {
        if (i < scan.itemAt.size()) std::fprintf(stderr, "    at %zu ", scan.itemAt[i]);
        printEscaped("", scan.items[i]);
    }
}

LocatedSharedCameraInfoScan checkScannerInvariants(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    LocatedSharedCameraInfoScan scan = scanSharedCameraInfoLocated(text, size);
    checkPositions(std::string_view(text, size), scan);
    // The library's own scan, which keeps no places, answers the same.
    const SharedCameraInfoScan plain = scanSharedCameraInfo(text, size);
    if (plain.blockFound != scan.blockFound || plain.items != scan.items)
        fail("without places the scanner answers differently", std::string_view(text, size), scan);
    checkPieceSizes(data, size, scan);
    return scan;
}
