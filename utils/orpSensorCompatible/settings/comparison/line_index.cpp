/*
 * Finds line and column, both counted from 1, by counting newlines from a known point before the
 * offset instead of from the start of the text. The constructor stores one such point per kStride
 * bytes, and at() resumes from its previous answer when that lies closer.
 */
#include "line_index.h"

#include <string.h>  // memrchr

namespace zelt_settings_check {

namespace {

// Line ends in [from, to), and the offset after the last of them (or
// `lineStart` when there is none).
size_t countLines(const char* text, size_t from, size_t to, size_t& lineStart) {
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += text[i] == '\n';
    if (n > 0) {
        const void* nl = memrchr(text + from, '\n', to - from);
        lineStart = static_cast<size_t>(static_cast<const char*>(nl) - text) + 1;
    }
    return n;
}

}  // namespace

LineIndex::LineIndex(const char* text, size_t length) : text_(text), length_(length) {
    checkpoints_.reserve(length / kStride + 1);
    size_t line = 1;
    size_t lineStart = 0;
    // With `<=`, a text of exactly 2 * kStride bytes gets a third checkpoint, which at(length)
    // reads.
    for (size_t block = 0; block <= length; block += kStride) {
        checkpoints_.push_back({line, lineStart});
        const size_t end = length - block < kStride ? length : block + kStride;
        line += countLines(text, block, end, lineStart);
    }
}

Position LineIndex::at(size_t offset) const {
    if (offset > length_) offset = length_;
    size_t from = offset / kStride * kStride;
    Checkpoint c = checkpoints_[offset / kStride];
    if (lastOffset_ <= offset && lastOffset_ > from) {
        from = lastOffset_;
        c = last_;
    }
    c.line += countLines(text_, from, offset, c.lineStart);
    lastOffset_ = offset;
    last_ = c;
    // In "ab\ncd", offset 4 has lineStart 3 and gives 2:2.
    return {c.line, offset - c.lineStart + 1};
}

}  // namespace zelt_settings_check
