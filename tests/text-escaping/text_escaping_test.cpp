// What both tools write for device bytes: valid UTF-8 stays as it is in JSON,
// anything a reader could misread becomes an escape of that one byte.
#include "zelt_textEscaping.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::string json;  // without the quotes
    std::string text;
};

// The case's name: GoogleTest would otherwise print the struct's raw bytes,
// pointers included, into every test's name, different in every build.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The boundaries of each UTF-8 rule: a sequence one step outside a rule is
// escaped byte by byte, one step inside it is kept whole.
const Case kCases[] = {
    {"PrintableAscii", "REAR_TELE 1~", "REAR_TELE 1~", "REAR_TELE 1~"},
    {"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
    {"ControlBytes", std::string("\x01\t\n\x1f\x7f", 5), "\\u0001\\u0009\\u000a\\u001f\\u007f",
     "\\x01\\t\\n\\x1f\\x7f"},
    {"Nul", std::string("a\0b", 3), "a\\u0000b", "a\\x00b"},
    // After printable bytes, where a text is mostly passed on as it is.
    {"DelAfterPrintable", "REAR_TELE\x7f", "REAR_TELE\\u007f", "REAR_TELE\\x7f"},
    {"VerticalTabAndFormFeed", "a\v\fb", "a\\u000b\\u000cb", "a\\v\\fb"},
    {"TwoByteSequence", "\xc2\xa0\xdf\xbf", "\xc2\xa0\xdf\xbf", "\\xc2\\xa0\\xdf\\xbf"},
    {"ThreeByteSequence", "\xe0\xa0\x80\xef\xbf\xbd", "\xe0\xa0\x80\xef\xbf\xbd",
     "\\xe0\\xa0\\x80\\xef\\xbf\\xbd"},
    {"FourByteSequence", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
     "\\xf0\\x90\\x80\\x80\\xf4\\x8f\\xbf\\xbf"},
    {"OverlongTwoByte", "\xc0\x80\xc1\xbf", "\\u00c0\\u0080\\u00c1\\u00bf", "\\xc0\\x80\\xc1\\xbf"},
    {"OverlongThreeByte", "\xe0\x9f\xbf", "\\u00e0\\u009f\\u00bf", "\\xe0\\x9f\\xbf"},
    {"Surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080", "\\xed\\xa0\\x80"},
    {"AboveU10FFFF", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080", "\\xf4\\x90\\x80\\x80"},
    {"LeadByteAboveF4", "\xf5\x80\x80\x80", "\\u00f5\\u0080\\u0080\\u0080", "\\xf5\\x80\\x80\\x80"},
    {"LoneContinuationByte", "a\x80z", "a\\u0080z", "a\\x80z"},
    {"TruncatedAtTheEnd", "ok\xe2\x82", "ok\\u00e2\\u0082", "ok\\xe2\\x82"},
    {"BrokenThenValid", "\xe2\x28\xc3\xa9", "\\u00e2(\xc3\xa9", "\\xe2(\\xc3\\xa9"},
};

// Whether a JSON form keeps every byte from 0x80 as it is: escapes none of
// them as \u0080 to \u00ff, which only a byte outside valid UTF-8 becomes.
bool keepsEveryHighByte(const std::string& json) {
    for (size_t at = json.find("\\u00"); at != std::string::npos; at = json.find("\\u00", at + 1)) {
        if (at + 4 < json.size() && std::strchr("89abcdef", json[at + 4]) != nullptr) return false;
    }
    return true;
}

class TextEscaping : public ::testing::TestWithParam<Case> {};

TEST_P(TextEscaping, JsonAndTextForms) {
    const Case& c = GetParam();
    EXPECT_EQ(zelt_text::jsonString(c.bytes), "\"" + c.json + "\"");
    EXPECT_EQ(zelt_text::cEscaped(c.bytes), c.text);
    // Valid UTF-8 where, and only where, the JSON form keeps every byte.
    EXPECT_EQ(zelt_text::validUtf8(c.bytes.data(), c.bytes.size()), keepsEveryHighByte(c.json));
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextEscaping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A text that ends inside a UTF-8 sequence, at the very end of readable
// memory: the page after it is inaccessible, so a read past the text's last
// byte faults here in any build, not only under AddressSanitizer.
TEST(TextEscapingAtTheEnd, NothingIsReadPastTheText) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    const struct {
        std::string bytes;
        std::string json;  // without the quotes
        std::string text;
    } cases[] = {
        {"ok\xc3", "ok\\u00c3", "ok\\xc3"},
        {"ok\xe2", "ok\\u00e2", "ok\\xe2"},
        {"ok\xe2\x82", "ok\\u00e2\\u0082", "ok\\xe2\\x82"},
        {"ok\xed\x9f", "ok\\u00ed\\u009f", "ok\\xed\\x9f"},
        {"ok\xf0", "ok\\u00f0", "ok\\xf0"},
        {"ok\xf0\x9f", "ok\\u00f0\\u009f", "ok\\xf0\\x9f"},
        {"ok\xf0\x9f\x98", "ok\\u00f0\\u009f\\u0098", "ok\\xf0\\x9f\\x98"},
        {"ok\xf4\x8f\xbf", "ok\\u00f4\\u008f\\u00bf", "ok\\xf4\\x8f\\xbf"},
        // A whole sequence that ends exactly at the end is kept.
        {"ok\xc3\xa9", "ok\xc3\xa9", "ok\\xc3\\xa9"},
        {"ok\xf0\x9f\x98\x80", "ok\xf0\x9f\x98\x80", "ok\\xf0\\x9f\\x98\\x80"},
    };
    for (const auto& c : cases) {
        char* at = base + page - c.bytes.size();
        std::memcpy(at, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(zelt_text::jsonString(at, c.bytes.size()), "\"" + c.json + "\"") << c.json;
        EXPECT_EQ(zelt_text::cEscaped(at, c.bytes.size()), c.text) << c.text;
        EXPECT_EQ(zelt_text::validUtf8(at, c.bytes.size()), keepsEveryHighByte(c.json)) << c.json;
    }
    munmap(map, 2 * page);
}

}  // namespace
