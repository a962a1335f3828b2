// The lines of a checked file as the reports show them around a finding:
// the line and a caret under the column, the column in characters (as SARIF
// counts it), and a hash of the line's text. Asked in file order, as the
// findings are kept, each costs what lies between it and the one before on
// the same line, so a file of one long line with thousands of findings on
// it is shown in time linear in its size.
#ifndef ZELT_SETTINGS_SOURCE_LINES_H
#define ZELT_SETTINGS_SOURCE_LINES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zelt_fileCheck.h"

namespace zelt_settings_check {

// The most of a line shown around a caret, in columns of its rendering.
constexpr size_t kShownLineColumns = 200;

class SourceLines {
public:
    explicit SourceLines(const FileCheck& check);

    // The line that holds `at` (at line and byte column `p`) as clang shows
    // it under a diagnostic: its bytes through the escaping module, at most
    // kShownLineColumns columns of them around `at` ("..." where cut), and
    // on the next line a caret under the column of that rendering. Two
    // lines, each with its newline.
    std::string sourceAndCaret(size_t at, const Position& p);
    // The 1-based column of `at` in characters: code points of UTF-8 (each
    // byte that is not valid UTF-8 one), of UTF-16, or bytes of a one-byte
    // encoding.
    size_t characterColumn(size_t at, const Position& p);
    // A hash of the line's text without the white space around it: what a
    // finding's fingerprint keeps of where it stands.
    uint64_t lineHash(size_t at, const Position& p);

private:
    size_t lineStart(size_t at, const Position& p) const;
    // Whether a line ends at `i` (a line end's first byte or unit).
    bool lineEndsAt(size_t i) const;
    size_t unitSize() const { return utf16_ ? 2 : 1; }
    // The counts from the line's start up to `at`, carried on from the last
    // question on the same line.
    void advanceTo(size_t start, size_t at);

    const char* text_;
    size_t length_;
    bool utf16_ = false;
    bool bigEndian_ = false;
    bool oneByte_ = false;  // ISO-8859: a byte a character
    size_t countedStart_ = static_cast<size_t>(-1);
    size_t countedTo_ = 0;
    size_t columns_ = 0;     // rendered columns from the line's start
    size_t characters_ = 0;  // characters from the line's start
    size_t hashedStart_ = static_cast<size_t>(-1);
    uint64_t hash_ = 0;
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_SOURCE_LINES_H
