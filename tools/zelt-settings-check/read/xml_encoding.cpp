#include "read/xml_encoding.h"

#include "text/case_fold.h"
#include "text/xml_space.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>

namespace zelt_settings_check {

namespace {

bool startsWith(const char* text, size_t length, const char* bytes, size_t n) {
    return length >= n && std::memcmp(text, bytes, n) == 0;
}

// ISO-8859-1 to -16 in the spellings libxml2 accepts for them.
bool isIso8859(const std::string& name) {
    std::string n;
    for (char c : name) n += static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    const char* rest = nullptr;
    if (n.rfind("iso-8859-", 0) == 0 || n.rfind("iso_8859-", 0) == 0) {
        rest = n.c_str() + 9;
    } else if (n.rfind("iso8859-", 0) == 0) {
        rest = n.c_str() + 8;
    } else {
        return n == "iso-latin-1" || n == "latin1";
    }
    if (*rest < '1' || *rest > '9') return false;
    const int number =
        rest[1] == '\0' ? rest[0] - '0' : (rest[2] == '\0' ? (rest[0] - '0') * 10 + rest[1] - '0' : 0);
    return number >= 1 && number <= 16 && number != 12;  // there is no ISO-8859-12
}

// The value of encoding="..." in an XML declaration at the start, or empty.
std::string declaredEncoding(const char* text, size_t length) {
    if (!startsWith(text, length, "<?xml", 5)) return std::string();
    const size_t limit = std::min<size_t>(length, 1024);
    const std::string decl(text, limit);
    const size_t end = decl.find("?>");
    const size_t at = decl.find("encoding");
    if (at == std::string::npos || (end != std::string::npos && at > end)) return std::string();
    size_t p = skipXmlSpace(decl, at + 8);
    if (p >= decl.size() || decl[p] != '=') return std::string();
    p = skipXmlSpace(decl, p + 1);
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::string();
    const size_t close = decl.find(decl[p], p + 1);
    if (close == std::string::npos) return std::string();
    return decl.substr(p + 1, close - p - 1);
}

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// The first bytes are read here rather than by xmlDetectCharEncoding: that
// one (libxml2 2.9.14) takes FF FE 00 00 for UTF-16LE and does not know
// 00 00 FE FF, both UCS-4 with a byte order mark, and says UTF-8 alike for a
// byte order mark and for a plain "<?xm", where only the mark outranks the
// declaration.
XmlEncoding detectXmlEncoding(const char* text, size_t length) {
    XmlEncoding e;
    if (startsWith(text, length, "\xEF\xBB\xBF", 3)) {
        e.name = "UTF-8";
        // The byte order mark wins, as the XML recommendation's detection
        // and newer libxml2 have it; the declaration of another encoding is
        // kept to be reported (libxml2 2.9.14 follows it instead).
        const std::string declared = declaredEncoding(text + 3, length - 3);
        if (!declared.empty() && !equalsNoCase(declared, "UTF-8") && !equalsNoCase(declared, "UTF8"))
            e.contradicted = declared;
        return e;
    }
    if (startsWith(text, length, "\0\0\0<", 4) || startsWith(text, length, "<\0\0\0", 4) ||
        startsWith(text, length, "\0\0\xFE\xFF", 4) || startsWith(text, length, "\xFF\xFE\0\0", 4)) {
        e.kind = XmlEncodingKind::Other;
        e.name = "UCS-4";
        return e;
    }
    if (startsWith(text, length, "\xFE\xFF", 2) || startsWith(text, length, "\0<\0?", 4)) {
        e.kind = XmlEncodingKind::Utf16Be;
        e.name = "UTF-16BE";
        return e;
    }
    if (startsWith(text, length, "\xFF\xFE", 2) || startsWith(text, length, "<\0?\0", 4)) {
        e.kind = XmlEncodingKind::Utf16Le;
        e.name = "UTF-16LE";
        return e;
    }
    if (startsWith(text, length, "\x4C\x6F\xA7\x94", 4)) {
        e.kind = XmlEncodingKind::Other;
        e.name = "EBCDIC";
        return e;
    }
    const std::string declared = declaredEncoding(text, length);
    if (declared.empty()) {
        e.name = "UTF-8";
    } else if (equalsNoCase(declared, "UTF-8") || equalsNoCase(declared, "UTF8") ||
               equalsNoCase(declared, "US-ASCII") || equalsNoCase(declared, "ASCII")) {
        e.name = declared;
    } else if (isIso8859(declared)) {
        e.kind = XmlEncodingKind::SingleByte;
        e.name = declared;
    } else {
        e.kind = XmlEncodingKind::Other;
        e.name = declared;
    }
    return e;
}

void DecodedText::append(const char* utf8, size_t n, size_t originalAfter) {
    utf8_.append(utf8, n);
    if (utf8_.size() >= nextMark_) {
        marks_.push_back({utf8_.size(), originalAfter});
        nextMark_ = utf8_.size() + kMarkStep;
    }
}

bool DecodedText::decodeSingleByte(const char* text, size_t length, const std::string& name) {
    // Every ISO-8859 part keeps ASCII as it is; the upper half comes from
    // libxml2's converter for the encoding, one byte at a time, once.
    std::string upper[128];
    bool defined[128] = {};
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
    if (handler == nullptr) return false;
    for (int b = 0x80; b <= 0xFF; ++b) {
        xmlBufferPtr in = xmlBufferCreate();
        xmlBufferPtr out = xmlBufferCreate();
        if (in == nullptr || out == nullptr) outOfMemory_ = true;
        const xmlChar byte = static_cast<xmlChar>(b);
        if (in != nullptr && out != nullptr && xmlBufferAdd(in, &byte, 1) == 0 &&
            xmlCharEncInFunc(handler, out, in) > 0 && xmlBufferLength(in) == 0) {
            upper[b - 0x80].assign(reinterpret_cast<const char*>(xmlBufferContent(out)),
                                   static_cast<size_t>(xmlBufferLength(out)));
            defined[b - 0x80] = true;
        }
        if (in != nullptr) xmlBufferFree(in);
        if (out != nullptr) xmlBufferFree(out);
    }
    xmlCharEncCloseFunc(handler);
    if (outOfMemory_) return false;
    // Decoded into exactly what it takes, counted first: a string that grew
    // as it went would hold up to twice the text, and copy it on the way.
    size_t size = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++size;
        } else if (defined[c - 0x80]) {
            size += upper[c - 0x80].size();
        } else {
            return false;
        }
    }
    utf8_.reserve(size);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            append(text + i, 1, i + 1);
        } else if (defined[c - 0x80]) {
            append(upper[c - 0x80].data(), upper[c - 0x80].size(), i + 1);
        } else {
            return false;
        }
    }
    return true;
}

bool DecodedText::decodeUtf16(const char* text, size_t length, bool bigEndian) {
    utf16_ = true;
    if (length % 2 != 0) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    auto unit = [b, bigEndian](size_t i) -> unsigned long {
        return bigEndian ? (static_cast<unsigned long>(b[i]) << 8) | b[i + 1]
                         : (static_cast<unsigned long>(b[i + 1]) << 8) | b[i];
    };
    const size_t first = length >= 2 && unit(0) == 0xFEFF ? 2 : 0;
    // Each character in turn, to `each(codePoint, offsetAfter)`; false at a
    // unit that is no character.
    const auto characters = [&](auto each) {
        size_t i = first;
        while (i < length) {
            unsigned long cp = unit(i);
            size_t width = 2;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (length - i < 4) return false;
                const unsigned long low = unit(i + 2);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                width = 4;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return false;
            }
            i += width;
            each(cp, i);
        }
        return true;
    };
    // Counted first, then decoded into exactly what it takes.
    size_t size = 0;
    if (!characters([&size](unsigned long cp, size_t) {
            size += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        }))
        return false;
    marks_.clear();
    marks_.push_back({0, first});
    utf8_.reserve(size);
    std::string one;
    characters([this, &one](unsigned long cp, size_t after) {
        one.clear();
        appendUtf8(one, cp);
        append(one.data(), one.size(), after);
    });
    return true;
}

bool DecodedText::decode(const char* text, size_t length, const XmlEncoding& encoding) {
    utf8_.clear();
    marks_.assign(1, Mark{0, 0});
    nextMark_ = kMarkStep;
    switch (encoding.kind) {
        case XmlEncodingKind::SingleByte:
            return decodeSingleByte(text, length, encoding.name);
        case XmlEncodingKind::Utf16Le:
            return decodeUtf16(text, length, false);
        case XmlEncodingKind::Utf16Be:
            return decodeUtf16(text, length, true);
        default:
            return false;
    }
}

size_t DecodedText::originalOffset(size_t utf8Offset) const {
    const size_t off = std::min(utf8Offset, utf8_.size());
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), off,
                                     [](size_t v, const Mark& m) { return v < m.utf8; });
    const Mark& m = *std::prev(it);
    size_t original = m.original;
    for (size_t i = m.utf8; i < off; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8_[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation: counted with its lead byte
        original += !utf16_ ? 1 : (c >= 0xF0 ? 4 : 2);
    }
    return original;
}

}  // namespace zelt_settings_check
