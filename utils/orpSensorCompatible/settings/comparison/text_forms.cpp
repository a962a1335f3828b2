/*
 * Renders bytes and positions as report text, cutting long input before it is escaped, so
 * kShownBytes and the noted total both count raw bytes.
 */
#include "text_forms.h"

#include "zelt_textEscaping.h"

namespace zelt_settings_check {

std::string shown(const std::string& bytes) {
    if (bytes.size() <= kShownBytes) return zelt_text::cEscaped(bytes);
    return zelt_text::cEscaped(bytes.data(), kShownBytes) + "... (" + std::to_string(bytes.size()) +
           " bytes)";
}

std::string quoted(const std::string& bytes) { return "\"" + shown(bytes) + "\""; }

std::string lineColumn(const Position& p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

}  // namespace zelt_settings_check
