// What both tools write for device bytes: valid UTF-8 stays as it is in JSON,
// anything a reader could misread becomes an escape of that one byte.
#include "zelt_textEscaping.h"

#include <gtest/gtest.h>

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

class TextEscaping : public ::testing::TestWithParam<Case> {};

TEST_P(TextEscaping, JsonAndTextForms) {
    const Case& c = GetParam();
    EXPECT_EQ(zelt_text::jsonString(c.bytes), "\"" + c.json + "\"");
    EXPECT_EQ(zelt_text::cEscaped(c.bytes), c.text);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextEscaping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
