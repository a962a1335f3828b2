// Helpers shared by the scanner tests: printable escapes of raw settings text
// and a side-by-side run of the scanner and the std::regex reference.
#ifndef ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H
#define ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H

#include <cstdio>
#include <string>
#include <vector>

#include "regex_reference.h"
#include "zelt_settingsScanner.h"

// C-style escape of every byte that is not printable ASCII, so inputs with
// \v, \f, NUL or high bytes can be pasted back into a test as a literal.
inline std::string escapeBytes(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    // Three octal digits never run on into a following digit.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\%03o", c);
                    out += buf;
                }
        }
    }
    return out;
}

inline std::string describe(bool blockFound, const std::vector<std::string>& items) {
    std::string out = blockFound ? "block found, items [" : "no block, items [";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + escapeBytes(items[i]) + "\"";
    }
    return out + "]";
}

inline SharedCameraInfoScan scanString(const std::string& text) {
    return scanSharedCameraInfo(text.data(), text.size());
}

inline bool agreesWithReference(const SharedCameraInfoScan& scan, const RegexReferenceScan& ref) {
    return scan.blockFound == ref.blockFound && scan.items == ref.items;
}

#endif  // ZELT_TESTS_SCANNER_SCAN_TEST_UTIL_H
