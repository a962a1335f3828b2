#include "zelt_textEscaping.h"

#include <cstdio>

namespace zelt_text {

namespace {

void appendEscape(std::string& out, const char* format, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, c);
    out += buf;
}

// Length of the valid UTF-8 sequence starting at p (at most `left` bytes), or
// 0 when none starts there: no overlong forms, no surrogates, nothing above
// U+10FFFF.
size_t utf8Sequence(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    if (left < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    }
    return n;
}

// Printable ASCII other than the quote and the backslash: the same in both
// forms.
bool asIs(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// How many leading bytes need no escape: the whole text, as a rule (a report
// of a million items escapes a million texts).
size_t plainPrefix(const char* bytes, size_t size) {
    size_t i = 0;
    while (i < size && asIs(static_cast<unsigned char>(bytes[i]))) ++i;
    return i;
}

}  // namespace

std::string jsonString(const char* bytes, size_t size) {
    std::string out;
    out.reserve(size + 2);
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    const size_t plain = plainPrefix(bytes, size);
    out.append(bytes, plain);
    for (size_t i = plain; i < size;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            appendEscape(out, "\\u%04x", c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = utf8Sequence(p + i, size - i)) {
            out.append(bytes + i, n);
            i += n;
        } else {
            appendEscape(out, "\\u%04x", c);
            ++i;
        }
    }
    out += '"';
    return out;
}

bool validUtf8(const char* bytes, size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size;) {
        if (p[i] < 0x80) {
            ++i;
        } else if (const size_t n = utf8Sequence(p + i, size - i)) {
            i += n;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

// The C form, with quotes and backslashes as they are (`quotesAsTheyAre`)
// or escaped.
std::string escapedAsInC(const char* bytes, size_t size, bool quotesAsTheyAre) {
    const size_t plain = plainPrefix(bytes, size);
    if (plain == size) return std::string(bytes, size);
    std::string out(bytes, plain);
    out.reserve(size + 8);
    for (size_t i = plain; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (quotesAsTheyAre && (c == '"' || c == '\\')) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    appendEscape(out, "\\x%02x", c);
                }
        }
    }
    return out;
}

}  // namespace

std::string cEscaped(const char* bytes, size_t size) { return escapedAsInC(bytes, size, false); }

std::string sourceEscaped(const char* bytes, size_t size) { return escapedAsInC(bytes, size, true); }

}  // namespace zelt_text
