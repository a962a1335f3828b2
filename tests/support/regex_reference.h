// Reference recogniser for the sharedCameraInfo items: the two ECMAScript
// expressions and the trimming the settings format was defined by, run on
// std::regex. Test, fuzz and benchmark code only; the library never uses a
// regex engine (it overflows the stack or gives up on ordinary-sized input).
//
// Only feed it small inputs. The engines fail differently past their limits:
// libstdc++'s recurses per byte and overflows the stack (a crash nothing can
// catch) on items of tens of kilobytes; libc++'s counts its steps and throws
// std::regex_error (error_complexity, or error_stack) on much smaller texts,
// such as 71 whitespace bytes inside an item before a closing string-array
// tag. The second is reported as giving up, not as an answer.
#ifndef ZELT_TESTS_REGEX_REFERENCE_H
#define ZELT_TESTS_REGEX_REFERENCE_H

#if !defined(__cpp_exceptions)
#error "the regex reference needs exceptions: it catches std::regex_error"
#endif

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
    // The engine gave up on this text instead of answering: blockFound,
    // items and the positions mean nothing then. gaveUpWith says why
    // (error_complexity or error_stack).
    bool gaveUp = false;
    std::regex_constants::error_type gaveUpWith{};
};

inline RegexReferenceScan regexReferenceScan(const std::string& text) {
    static const std::regex block(
        R"(<string-array\s+name\s*=\s*"sharedCameraInfo"\s*>([\s\S]*?)</string-array>)",
        std::regex::ECMAScript);
    static const std::regex item(R"(<item>\s*([^<]+)\s*</item>)", std::regex::ECMAScript);
    static const char kTrim[] = " \t\n\r";

    RegexReferenceScan out;
    try {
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
    } catch (const std::regex_error& e) {
        // Only the engine's limits are a refusal to answer; anything else
        // (a broken expression) is a fault of this code and must show.
        if (e.code() != std::regex_constants::error_complexity &&
            e.code() != std::regex_constants::error_stack) {
            throw;
        }
        RegexReferenceScan refused;
        refused.gaveUp = true;
        refused.gaveUpWith = e.code();
        return refused;
    }
    return out;
}

#endif  // ZELT_TESTS_REGEX_REFERENCE_H
