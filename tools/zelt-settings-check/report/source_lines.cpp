/*
 * Turns a finding's byte offset and byte column into what a report shows of its line: a clipped
 * rendering with a caret, a column in characters, and a hash of the trimmed text. lineStart
 * derives the line's first byte from the two numbers, with no search through the text.
 * sourceAndCaret and characterColumn both go through advanceTo, whose running counts belong to one
 * line and only grow, so an earlier offset or another line starts them again from zero. lineHash
 * keeps a one-line cache of its own.
 */
#include "report/source_lines.h"

#include <string_view>

#include "report/fnv.h"

#include "zelt_textEscaping.h"

namespace zelt_settings_check {

namespace {

// Columns a byte takes in the rendering: a printable ASCII byte one, a C
// escape two ("\t"), any other byte four ("\xNN").
size_t renderedWidth(unsigned char c) {
    // These widths have to match what zelt_text::sourceEscaped writes for the same byte, since the
    // caret is placed by adding them up.
    if (c >= 0x20 && c < 0x7f) return 1;
    return (c >= '\t' && c <= '\r') ? 2 : 4;
}

// The zero byte counts because UTF-16 writes a space as 20 00 or 00 20, and lineHash trims byte by
// byte.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

SourceLines::SourceLines(const FileCheck& check) : text_(check.text.get()), length_(check.length) {
    switch (check.xml.encoding.kind) {
        case XmlEncodingKind::Utf16Le:
            utf16_ = true;
            break;
        case XmlEncodingKind::Utf16Be:
            utf16_ = true;
            bigEndian_ = true;
            break;
        case XmlEncodingKind::SingleByte:
            oneByte_ = true;
            break;
        default:
            break;
    }
}

size_t SourceLines::lineStart(size_t at, const Position& p) const {
    // Offset 120 at column 21 gives line start 100.
    const size_t back = p.column > 0 ? p.column - 1 : 0;
    return at >= back ? at - back : 0;
}

bool SourceLines::lineEndsAt(size_t i) const {
    if (!utf16_) return text_[i] == '\n' || text_[i] == '\r';
    if (i + 1 >= length_) return false;
    const unsigned char hi = static_cast<unsigned char>(text_[bigEndian_ ? i : i + 1]);
    const unsigned char lo = static_cast<unsigned char>(text_[bigEndian_ ? i + 1 : i]);
    // The high byte must be zero: U+010A ends in 0A too, but is a letter.
    return hi == 0 && (lo == '\n' || lo == '\r');
}

void SourceLines::advanceTo(size_t start, size_t at) {
    if (start != countedStart_ || at < countedTo_) {
        countedStart_ = start;
        countedTo_ = start;
        columns_ = 0;
        characters_ = 0;
    }
    for (size_t i = countedTo_; i < at && i < length_; ++i) {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        // Columns go by bytes even in UTF-16, where an A (41 00) takes five: one for the letter
        // and four for the escaped zero byte.
        columns_ += renderedWidth(c);
        if (utf16_) {
            // A unit starts at an even offset from the line's start; a low
            // surrogate continues the character before it.
            if ((i - start) % 2 == 0 && i + 1 < length_) {
                const unsigned char hi = static_cast<unsigned char>(text_[bigEndian_ ? i : i + 1]);
                if (hi < 0xDC || hi > 0xDF) ++characters_;
            }
        } else if (oneByte_ || (c & 0xC0) != 0x80) {
            ++characters_;
        }
    }
    countedTo_ = at;
}

size_t SourceLines::characterColumn(size_t at, const Position& p) {
    advanceTo(lineStart(at, p), at);
    return characters_ + 1;
}

std::string SourceLines::sourceAndCaret(size_t at, const Position& p) {
    if (text_ == nullptr) return std::string();
    if (at > length_) at = length_;
    const size_t start = lineStart(at, p);
    advanceTo(start, at);
    const size_t half = kShownLineColumns / 2;
    // From the line's start when the caret is near it, else from half the
    // shown width before the caret.
    size_t from = start;
    size_t before = columns_;
    if (columns_ > half) {
        from = at;
        before = 0;
        while (from > start && before + renderedWidth(static_cast<unsigned char>(text_[from - 1])) <= half) {
            --from;
            before += renderedWidth(static_cast<unsigned char>(text_[from]));
        }
    }
    // Up to the line's end, or as far as the width allows.
    size_t to = at;
    size_t width = before;
    // Line ends are tested only on unit boundaries: in little-endian 41 0A 00 42 the middle bytes
    // look like a line feed but belong to two characters.
    while (to < length_ && !(((to - start) % unitSize() == 0) && lineEndsAt(to))) {
        const size_t w = renderedWidth(static_cast<unsigned char>(text_[to]));
        if (width + w > kShownLineColumns) break;
        width += w;
        ++to;
    }
    const bool cutLeft = from > start;
    const bool cutRight = to < length_ && !(((to - start) % unitSize() == 0) && lineEndsAt(to));
    std::string out = cutLeft ? "..." : "";
    out += zelt_text::sourceEscaped(text_ + from, to - from);
    if (cutRight) out += "...";
    out += '\n';
    // With 250 one-column bytes before the caret, 100 are kept, and the caret stands after 103
    // spaces, three of them under the dots.
    out.append((cutLeft ? 3 : 0) + before, ' ');
    out += "^\n";
    return out;
}

uint64_t SourceLines::lineHash(size_t at, const Position& p) {
    const size_t start = lineStart(at < length_ ? at : length_, p);
    if (start == hashedStart_) return hash_;
    size_t end = start;
    while (end < length_ && !lineEndsAt(end)) end += unitSize();
    // Steps of two can pass the end of a UTF-16 text with an odd number of bytes.
    if (end > length_) end = length_;
    size_t b = start;
    size_t e = end;
    while (b < e && isSpace(text_[b])) ++b;
    while (e > b && isSpace(text_[e - 1])) --e;
    const uint64_t h = fnv1a(kFnvOffset, std::string_view(text_ + b, e - b));
    hashedStart_ = start;
    hash_ = h;
    return h;
}

}  // namespace zelt_settings_check
