// Reference recogniser for the sharedCameraInfo items: the two ECMAScript
// expressions and the trimming the settings format was defined by, run on
// std::regex. Test, fuzz and benchmark code only; the library never uses a
// regex engine (it overflows the stack or gives up on ordinary-sized input).
//
// Only feed it small inputs: libstdc++'s engine recurses per byte.
#ifndef ZELT_TESTS_REGEX_REFERENCE_H
#define ZELT_TESTS_REGEX_REFERENCE_H

#include <regex>
#include <string>
#include <vector>

// Positions are byte offsets of the matches' first bytes: the opening tag,
// the closing tag the block match ends with, and each kept item's match.
struct RegexReferenceScan {
    bool blockFound = false;
    std::vector<std::string> items;
    size_t arrayAt = 0;
    size_t arrayCloseAt = 0;
    std::vector<size_t> itemAt;
};

inline RegexReferenceScan regexReferenceScan(const std::string& text) {
    static const std::regex block(
        R"(<string-array\s+name\s*=\s*"sharedCameraInfo"\s*>([\s\S]*?)</string-array>)",
        std::regex::ECMAScript);
    static const std::regex item(R"(<item>\s*([^<]+)\s*</item>)", std::regex::ECMAScript);
    static const char kTrim[] = " \t\n\r";

    RegexReferenceScan out;
    std::smatch blockMatch;
    if (!std::regex_search(text, blockMatch, block)) return out;
    out.blockFound = true;
    out.arrayAt = static_cast<size_t>(blockMatch.position(0));
    out.arrayCloseAt = static_cast<size_t>(blockMatch.position(1) + blockMatch.length(1));
    const size_t bodyAt = static_cast<size_t>(blockMatch.position(1));
    const std::string body = blockMatch[1].str();
    for (std::sregex_iterator it(body.begin(), body.end(), item), end; it != end; ++it) {
        std::string value = (*it)[1].str();
        const size_t first = value.find_first_not_of(kTrim);
        if (first == std::string::npos) {
            value.clear();
        } else {
            value.erase(0, first);
        }
        const size_t last = value.find_last_not_of(kTrim);
        value.erase(last == std::string::npos ? 0 : last + 1);
        if (!value.empty()) {
            out.items.push_back(value);
            out.itemAt.push_back(bodyAt + static_cast<size_t>(it->position(0)));
        }
    }
    return out;
}

#endif  // ZELT_TESTS_REGEX_REFERENCE_H
