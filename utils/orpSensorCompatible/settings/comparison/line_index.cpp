#include "line_index.h"

#include <algorithm>
#include <cstring>

namespace zelt_settings_check {

LineIndex::LineIndex(const char* text, size_t length, LineUnits units) {
    starts_.push_back(0);
    if (units != LineUnits::Bytes) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
        const size_t low = units == LineUnits::Utf16Le ? 0 : 1;
        for (size_t i = 0; i + 1 < length; i += 2) {
            if (b[i + 1 - low] != 0) continue;
            const unsigned char c = b[i + low];
            const bool crLf = c == '\r' && i + 3 < length && b[i + 3 - low] == 0 && b[i + 2 + low] == '\n';
            if (c == '\n' || (c == '\r' && !crLf)) starts_.push_back(i + 2);
        }
        return;
    }
    if (text != nullptr && std::memchr(text, '\r', length) != nullptr) {
        for (size_t i = 0; i < length; ++i) {
            const char c = text[i];
            if (c == '\n' || (c == '\r' && (i + 1 == length || text[i + 1] != '\n')))
                starts_.push_back(i + 1);
        }
        return;
    }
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
