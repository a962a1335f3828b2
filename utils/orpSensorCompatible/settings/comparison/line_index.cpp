#include "line_index.h"

#include <algorithm>
#include <cstring>

namespace zelt_settings_check {

LineIndex::LineIndex(const char* text, size_t length) {
    starts_.push_back(0);
    for (const char* p = text; p != nullptr && p < text + length;) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(text + length - p));
        if (nl == nullptr) break;
        p = static_cast<const char*>(nl) + 1;
        starts_.push_back(static_cast<size_t>(p - text));
    }
}

Position LineIndex::at(size_t offset) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const size_t line = static_cast<size_t>(it - starts_.begin());
    return {line, offset - starts_[line - 1] + 1};
}

}  // namespace zelt_settings_check
