/*
 * Renders bytes of the file for messages, escaped and cut, as new strings or straight into a
 * ReportOutput, and positions as text.
 */
#include "text/text_forms.h"

#include "text/report_output.h"
#include "zelt_textEscaping.h"

namespace zelt_settings_check {

std::string shown(std::string_view bytes) { return shown(bytes, bytes.size()); }

std::string shown(std::string_view head, size_t size) {
    if (size <= kShownBytes) return zelt_text::cEscaped(head.data(), head.size());
    // Cut before escaping, so no escape is split: 121 bytes give the first 120, then "... (121
    // bytes)".
    return zelt_text::cEscaped(head.data(), kShownBytes) + "... (" + std::to_string(size) + " bytes)";
}

std::string quoted(std::string_view bytes) { return "\"" + shown(bytes) + "\""; }

void putQuoted(ReportOutput& out, std::string_view bytes) {
    // Only uncut printable ASCII without a quote or backslash may bypass shown(); an empty text
    // passes too and gives two quotes.
    bool plain = bytes.size() <= kShownBytes;
    for (size_t i = 0; plain && i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    }
    if (!plain) {
        out << quoted(bytes);
        return;
    }
    out << '"';
    out.put(bytes.data(), bytes.size());
    out << '"';
}

std::string lineColumn(const Position& p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

}  // namespace zelt_settings_check
