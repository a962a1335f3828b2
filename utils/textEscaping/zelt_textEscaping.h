// How the tools write bytes that came from a device (sensor names, settings
// file text) so that what they print is always valid and unambiguous.
#ifndef ZELT_TEXT_ESCAPING_H
#define ZELT_TEXT_ESCAPING_H

#include <cstddef>
#include <string>

namespace zelt_text {

// A JSON string literal, quotes included: valid UTF-8 as it is; '"' and '\'
// escaped; every control byte (below 0x20, and 0x7f) and every byte that is
// not part of a valid UTF-8 sequence as one \u00XX escape of its value.
std::string jsonString(const char* bytes, size_t size);
inline std::string jsonString(const std::string& bytes) { return jsonString(bytes.data(), bytes.size()); }

// Whether the bytes are valid UTF-8 throughout (as jsonString reads it: no
// overlong form, no surrogate, nothing above U+10FFFF), so that jsonString
// writes each of them as it is or as an escape of the very character.
bool validUtf8(const char* bytes, size_t size);

// For text reports: printable ASCII as it is, \t \n \v \f \r \\ \" as C
// writes them, every other byte as \xNN, so nothing invisible goes unseen.
std::string cEscaped(const char* bytes, size_t size);
inline std::string cEscaped(const std::string& bytes) { return cEscaped(bytes.data(), bytes.size()); }

// A line of a file as a source line is shown under a diagnostic: as
// cEscaped, but '"' and '\' as they are (a line is not quoted). Each byte
// is escaped on its own, so the escape of a piece of a line is that piece of
// the line's escape.
std::string sourceEscaped(const char* bytes, size_t size);

}  // namespace zelt_text

#endif  // ZELT_TEXT_ESCAPING_H
