// Byte offsets of a text as line and column, for the findings.
#ifndef ZELT_SETTINGS_LINE_INDEX_H
#define ZELT_SETTINGS_LINE_INDEX_H

#include <cstddef>
#include <vector>

#include "zelt_fileCheck.h"

namespace zelt_settings_check {

// How lines end in a text: in 1-byte code units, or in the 2-byte units of
// UTF-16 (where a byte 0x0A or 0x0D may be half of another character).
enum class LineUnits { Bytes, Utf16Le, Utf16Be };
// The units of a text in `encoding`: UTF-16's for UTF-16, bytes for the rest.
LineUnits lineUnitsOf(const XmlEncoding& encoding);

// CR, LF and CR LF each end one line, as libxml2 and editors count them.
//
// Sparse: one checkpoint per kStride bytes of the text (the line and the
// line's start there), 16 bytes per 4 KiB whatever the text holds. A lookup
// counts line ends from the checkpoint before it (at most kStride bytes), or
// from the previous lookup when that is nearer: the findings and the items
// are looked up mostly in file order, and then the counting adds up to one
// pass over the text.
class LineIndex {
public:
    static constexpr size_t kStride = 4096;  // even: UTF-16 units never straddle it

    LineIndex(const char* text, size_t length, LineUnits units = LineUnits::Bytes);
    Position at(size_t offset) const;

private:
    struct Checkpoint {
        size_t line;       // 1-based line at the checkpoint's offset
        size_t lineStart;  // offset of that line's first byte
    };
    // Line ends in [from, to); moves c to the line at `to`.
    void count(size_t from, size_t to, Checkpoint& c) const;

    const char* text_;
    size_t length_;
    LineUnits units_;
    bool hasCr_ = false;                   // without a CR, counting LFs is all there is
    std::vector<Checkpoint> checkpoints_;  // [k] for offset k * kStride
    mutable size_t lastOffset_ = 0;
    mutable Checkpoint last_{1, 0};  // at lastOffset_
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_LINE_INDEX_H
