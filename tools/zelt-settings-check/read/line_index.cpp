/*
 * Turns byte offsets into 1-based lines and columns without storing every line start. The
 * constructor makes one pass, saving the running line state at each stride, and a lookup resumes
 * from a saved state and counts only the bytes up to its offset. Both use the same counting
 * routine, so they agree on what ends a line. The text is borrowed and must outlive the index, and
 * lookups update a cache, so threads must not share one unlocked.
 */
#include "read/line_index.h"

#include <string.h>  // memrchr

#include <cstring>

namespace zelt_settings_check {

LineIndex::LineIndex(const char* text, size_t length, LineUnits units)
    : text_(text), length_(text != nullptr ? length : 0), units_(units) {
    hasCr_ = units_ != LineUnits::Bytes || (length_ > 0 && std::memchr(text_, '\r', length_) != nullptr);
    checkpoints_.reserve(length_ / kStride + 1);
    Checkpoint c{1, 0};
    // The bound is inclusive so that the end offset has a checkpoint too: 8192 bytes give three,
    // at 0, 4096 and 8192.
    for (size_t block = 0; block <= length_; block += kStride) {
        checkpoints_.push_back(c);
        const size_t end = length_ - block < kStride ? length_ : block + kStride;
        count(block, end, c);
    }
}

void LineIndex::count(size_t from, size_t to, Checkpoint& c) const {
    if (from >= to) return;
    if (!hasCr_) {
        // The common case, kept to a loop the compiler vectorises.
        size_t n = 0;
        for (size_t i = from; i < to; ++i) n += text_[i] == '\n';
        if (n > 0) {
            const void* nl = memrchr(text_ + from, '\n', to - from);
            c.lineStart = static_cast<size_t>(static_cast<const char*>(nl) - text_) + 1;
            c.line += n;
        }
        return;
    }
    if (units_ == LineUnits::Bytes) {
        for (size_t i = from; i < to; ++i) {
            const char ch = text_[i];
            // A CR followed by LF ends its line at the LF.
            if (ch == '\n' || (ch == '\r' && (i + 1 == length_ || text_[i + 1] != '\n'))) {
                ++c.line;
                c.lineStart = i + 1;
            }
        }
        return;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text_);
    const size_t low = units_ == LineUnits::Utf16Le ? 0 : 1;
    for (size_t i = from & ~static_cast<size_t>(1); i < to && i + 1 < length_; i += 2) {
        if (b[i + 1 - low] != 0) continue;
        const unsigned char ch = b[i + low];
        const bool crLf = ch == '\r' && i + 3 < length_ && b[i + 3 - low] == 0 && b[i + 2 + low] == '\n';
        if (ch == '\n' || (ch == '\r' && !crLf)) {
            ++c.line;
            c.lineStart = i + 2;
        }
    }
}

Position LineIndex::at(size_t offset) const {
    if (offset > length_) offset = length_;
    size_t from = offset / kStride * kStride;
    Checkpoint c = checkpoints_[offset / kStride];
    // Continue from the previous lookup when it is nearer (and, in UTF-16,
    // on a unit boundary).
    if (lastOffset_ <= offset && lastOffset_ > from && (units_ == LineUnits::Bytes || lastOffset_ % 2 == 0)) {
        from = lastOffset_;
        c = last_;
    }
    count(from, offset, c);
    lastOffset_ = offset;
    last_ = c;
    // Columns count bytes, also in UTF-16: offset 4100 on a line starting at 4098 is column 3.
    return {c.line, offset - c.lineStart + 1};
}

LineUnits lineUnitsOf(const XmlEncoding& encoding) {
    switch (encoding.kind) {
        case XmlEncodingKind::Utf16Le:
            return LineUnits::Utf16Le;
        case XmlEncodingKind::Utf16Be:
            return LineUnits::Utf16Be;
        default:
            return LineUnits::Bytes;
    }
}

}  // namespace zelt_settings_check
