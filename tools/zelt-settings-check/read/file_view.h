// The file as the rules see it: its bytes, the line and column of any
// offset, and which markup, if any, holds a place.
#ifndef ZELT_SETTINGS_FILE_VIEW_H
#define ZELT_SETTINGS_FILE_VIEW_H

#include <cstddef>
#include <string>
#include <string_view>

#include "read/line_index.h"
#include "zelt_fileCheck.h"
#include "zelt_xmlReading.h"

namespace zelt_settings_check {

// What an XML reader takes a place to be inside of, when not an element's
// content: a comment, a CDATA section or a processing instruction.
enum class Markup { None, Comment, Cdata, Instruction };

class FileView {
public:
    FileView(const char* text, size_t length, const LineIndex& lines)
        : text_(text), length_(length), lines_(lines) {}

    const char* text() const { return text_; }
    size_t length() const { return length_; }
    Position position(size_t at) const { return lines_.at(at < length_ ? at : length_); }
    // "LINE:COLUMN" of `at`.
    std::string where(size_t at) const;
    // The bytes [from, to), cut at the file's end.
    std::string raw(size_t from, size_t to) const;
    std::string_view view(size_t from, size_t to) const;
    // Whether the bytes at `at` are `lit`.
    bool rawIs(size_t at, const char* lit) const;

    // The markup that holds `at`, from the spans the XML reading noted (it
    // notes those that hold a place the comparison asks about).
    Markup markupAround(const XmlReading& xml, size_t at) const;

private:
    const char* text_;
    size_t length_;
    const LineIndex& lines_;
};

// "a comment", "a CDATA section", "a processing instruction".
const char* markupName(Markup markup);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_FILE_VIEW_H
