#include "line_index.h"

#include <cstring>

namespace zelt_settings_check {

LineIndex::LineIndex(const char* text, size_t length) : text_(text), length_(length) {
    checkpoints_.reserve(length / kStride + 1);
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t block = 0; block <= length; block += kStride) {
        checkpoints_.push_back({line, lineStart});
        const size_t end = length - block < kStride ? length : block + kStride;
        for (const char* p = text + block; p < text + end;) {
            const void* nl = std::memchr(p, '\n', static_cast<size_t>(text + end - p));
            if (nl == nullptr) break;
            p = static_cast<const char*>(nl) + 1;
            ++line;
            lineStart = static_cast<size_t>(p - text);
        }
    }
}

Position LineIndex::at(size_t offset) const {
    if (offset > length_) offset = length_;
    const Checkpoint& c = checkpoints_[offset / kStride];
    size_t line = c.line;
    size_t lineStart = c.lineStart;
    for (size_t i = offset / kStride * kStride; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, offset - lineStart + 1};
}

}  // namespace zelt_settings_check
