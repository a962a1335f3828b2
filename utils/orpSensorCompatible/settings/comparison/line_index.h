// Byte offsets of a text as line and column, for the findings.
#ifndef ZELT_SETTINGS_LINE_INDEX_H
#define ZELT_SETTINGS_LINE_INDEX_H

#include <cstddef>
#include <vector>

#include "zelt_settingsComparison.h"

namespace zelt_settings_check {

// Kept per line of the text (one offset each), built once per file.
class LineIndex {
public:
    LineIndex(const char* text, size_t length);
    Position at(size_t offset) const;

private:
    std::vector<size_t> starts_;
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_LINE_INDEX_H
