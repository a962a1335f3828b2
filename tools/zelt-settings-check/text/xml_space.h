// XML's white space (space, tab, CR and LF), the one set the checker trims
// and skips wherever it reads XML: item texts, attribute values, the
// encoding declaration.
#ifndef ZELT_SETTINGS_XML_SPACE_H
#define ZELT_SETTINGS_XML_SPACE_H

#include <cstddef>
#include <string_view>

namespace zelt_settings_check {

inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `s` without XML white space at either end.
inline std::string_view trimXmlSpace(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isXmlSpace(s[b])) ++b;
    while (e > b && isXmlSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The first offset at or after `from` that is not XML white space, or s.size().
inline size_t skipXmlSpace(std::string_view s, size_t from) {
    while (from < s.size() && isXmlSpace(s[from])) ++from;
    return from;
}

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_XML_SPACE_H
