// A settings file in another encoding than UTF-8, decoded for libxml2, with
// the way back from an offset in the decoded text to the file's bytes.
#ifndef ZELT_SETTINGS_XML_ENCODING_H
#define ZELT_SETTINGS_XML_ENCODING_H

#include <cstddef>
#include <string>
#include <vector>

#include "zelt_xmlReading.h"

namespace zelt_settings_check {

class DecodedText {
public:
    // Decodes a file of kind SingleByte or Utf16Le/Be. False when some of its
    // bytes are not a character of that encoding (libxml2 then reads the
    // bytes itself and reports the error).
    bool decode(const char* text, size_t length, const XmlEncoding& encoding);
    const std::string& utf8() const { return utf8_; }
    // Whether decode() failed for want of memory (libxml2's converter could
    // not be set up), not for the file's bytes.
    bool outOfMemory() const { return outOfMemory_; }
    // The file's offset of the character that starts at `utf8Offset` (or of
    // the end, for the decoded text's size).
    size_t originalOffset(size_t utf8Offset) const;

private:
    // Every kMarkStep bytes of UTF-8, the offsets of one character in both:
    // an offset is found from the mark before it and the widths of the
    // characters in between, so the way back costs no memory per byte.
    struct Mark {
        size_t utf8;
        size_t original;
    };
    static constexpr size_t kMarkStep = 256;
    void append(const char* utf8, size_t n, size_t originalAfter);
    bool decodeSingleByte(const char* text, size_t length, const std::string& name);
    bool decodeUtf16(const char* text, size_t length, bool bigEndian);

    std::string utf8_;
    std::vector<Mark> marks_;
    size_t nextMark_ = 0;
    bool utf16_ = false;
    bool outOfMemory_ = false;
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_XML_ENCODING_H
