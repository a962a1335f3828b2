// How the findings and reports show bytes of the file.
#ifndef ZELT_SETTINGS_TEXT_FORMS_H
#define ZELT_SETTINGS_TEXT_FORMS_H

#include <cstddef>
#include <string>
#include <string_view>

#include "zelt_fileCheck.h"

namespace zelt_settings_check {

// Item texts in the findings and the text report are cut here; the JSON
// report keeps them whole.
constexpr size_t kShownBytes = 120;

// The bytes C-escaped (zelt_text::cEscaped), at most kShownBytes of them, with the full size when cut.
std::string shown(std::string_view bytes);
// The same for a text of `size` bytes of which only the first, `head`, are
// kept (at least kShownBytes of them, when there are as many).
std::string shown(std::string_view head, size_t size);
static_assert(kShownListBytes >= kShownBytes, "a kept list holds what is shown of it");
// shown() in double quotes.
std::string quoted(std::string_view bytes);
// quoted(), written out: without a copy for the usual text, which needs no
// escape.
class ReportOutput;
void putQuoted(ReportOutput& out, std::string_view bytes);
// "LINE:COLUMN".
std::string lineColumn(const Position& p);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_TEXT_FORMS_H
