// Byte offsets of a text as line and column, for the findings.
#ifndef ZELT_SETTINGS_LINE_INDEX_H
#define ZELT_SETTINGS_LINE_INDEX_H

#include <cstddef>
#include <vector>

#include "zelt_settingsComparison.h"

namespace zelt_settings_check {

// How lines end in a text: in 1-byte code units, or in the 2-byte units of
// UTF-16 (where a byte 0x0A or 0x0D may be half of another character).
enum class LineUnits { Bytes, Utf16Le, Utf16Be };

// Kept per line of the text (one offset each), built once per file. CR, LF
// and CR LF each end one line, as libxml2 and editors count them.
class LineIndex {
public:
    LineIndex(const char* text, size_t length, LineUnits units = LineUnits::Bytes);
    Position at(size_t offset) const;

private:
    std::vector<size_t> starts_;
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_LINE_INDEX_H
