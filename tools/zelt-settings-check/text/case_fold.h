// The checker's one case fold: ASCII letters only, whatever the locale, as
// names in XML and in the library's scanner are matched byte for byte.
#ifndef ZELT_SETTINGS_CASE_FOLD_H
#define ZELT_SETTINGS_CASE_FOLD_H

#include <string_view>

namespace zelt_settings_check {

inline unsigned char asciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The same bytes, case aside.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(a[i])) != asciiLower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_CASE_FOLD_H
