/*
 * Turns byte offsets in a file's text into what reports need: line and column, the bytes of a
 * range, and the kind of markup around an offset, looked up in the XML reading's spans.
 */
#include "read/file_view.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "text/text_forms.h"

namespace zelt_settings_check {

namespace {

bool insideSpan(const std::vector<XmlSpan>& spans, size_t at) {
    // Needs spans sorted and not overlapping: with [10, 20) and [30, 40), offset 25 finds the
    // second, steps back to the first and fails, as 25 is past its end.
    const auto it =
        std::upper_bound(spans.begin(), spans.end(), at, [](size_t v, const XmlSpan& s) { return v < s.at; });
    return it != spans.begin() && at < std::prev(it)->end;
}

}  // namespace

std::string FileView::where(size_t at) const { return lineColumn(position(at)); }

std::string FileView::raw(size_t from, size_t to) const { return std::string(view(from, to)); }

std::string_view FileView::view(size_t from, size_t to) const {
    // A `to` of kNoOffset reads to the end of the text; a `from` of kNoOffset gives an empty view.
    if (from >= length_ || to <= from) return std::string_view();
    return std::string_view(text_ + from, std::min(to, length_) - from);
}

bool FileView::rawIs(size_t at, const char* lit) const {
    const size_t n = std::strlen(lit);
    // Testing `at` first keeps the unsigned subtraction from wrapping.
    return at <= length_ && length_ - at >= n && std::memcmp(text_ + at, lit, n) == 0;
}

Markup FileView::markupAround(const XmlReading& xml, size_t at) const {
    if (insideSpan(xml.comments, at)) return Markup::Comment;
    if (insideSpan(xml.cdata, at)) return Markup::Cdata;
    if (insideSpan(xml.instructions, at)) return Markup::Instruction;
    return Markup::None;
}

const char* markupName(Markup markup) {
    switch (markup) {
        case Markup::Comment:
            return "a comment";
        case Markup::Cdata:
            return "a CDATA section";
        case Markup::Instruction:
            return "a processing instruction";
        case Markup::None:
            break;
    }
    return "";
}

}  // namespace zelt_settings_check
