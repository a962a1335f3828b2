// What the scanner recognises in a settings text: whole fixture files for the
// layouts met in real resource files, and inline strings for byte-level cases.
// Every case is also run through the std::regex reference, which must agree.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan_test_util.h"

using namespace std::string_literals;

namespace {

struct ScanCase {
    const char* name;  // test name suffix
    std::string input;
    bool blockFound;
    std::vector<std::string> items;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<ScanCase>& info) { return info.param.name; }

// The array as it is usually written; `body` is everything between the tags.
std::string shared(const std::string& body) {
    return "<string-array name=\"sharedCameraInfo\">" + body + "</string-array>";
}

void expectScan(const std::string& input, bool blockFound, const std::vector<std::string>& items) {
    const LocatedSharedCameraInfoScan scan = scanString(input);
    EXPECT_EQ(describe(scan.blockFound, scan.items), describe(blockFound, items))
        << "scanner on \"" << escapeBytes(input) << "\"";

    const RegexReferenceScan ref = regexReferenceScan(input);
    EXPECT_EQ(describe(scan.blockFound, scan.items), describe(ref.blockFound, ref.items))
        << "scanner and regex reference disagree on \"" << escapeBytes(input) << "\"";
    EXPECT_EQ(positionsOf(scan), positionsOf(ref))
        << "scanner and regex reference place the answer differently in \"" << escapeBytes(input) << "\"";
}

// ---------------------------------------------------------------- fixtures

std::string readFixture(const std::string& file) {
    const std::string path = std::string(ZELT_SCANNER_FIXTURES) + "/" + file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open fixture " << path;
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FixtureCase {
    const char* file;
    bool blockFound;
    std::vector<std::string> items;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class ScannerFixtureFile : public testing::TestWithParam<FixtureCase> {};

TEST_P(ScannerFixtureFile, YieldsItsItems) {
    const FixtureCase& c = GetParam();
    const std::string text = readFixture(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    expectScan(text, c.blockFound, c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScannerFixtureFile,
    testing::Values(
        // A full resource file: other elements and arrays, items of other
        // arrays before and after the one that counts.
        FixtureCase{"realistic_product_settings.xml", true, {"REAR_MASTER", "REAR_TELE"}},
        // Comments are plain text: the commented-out block comes first and wins.
        FixtureCase{"commented_out_first_block.xml", true, {"REAR_ULTRAWIDE"}},
        // Only the first sharedCameraInfo array counts.
        FixtureCase{"two_shared_arrays.xml", true, {"REAR_TELE"}},
        // No closing tag of its own: the block runs on to the next array's
        // closing tag and takes that array's items, but no further.
        FixtureCase{"missing_closing_tag.xml", true, {"REAR_MASTER", "PORTRAIT"}},
        FixtureCase{"single_quoted_name.xml", false, {}},
        // The quoted name occurs first in text that is not an opening tag
        // (prose, a self-closing tag, a string value); the tag split over
        // lines further down is the one found.
        FixtureCase{"name_mentioned_before_array.xml", true, {"REAR_ULTRAWIDE"}},
        FixtureCase{"crlf_line_endings.xml", true, {"REAR_MASTER", "REAR_TELE"}},
        // Bytes are matched as they are: UTF-16 text holds no ASCII tag.
        FixtureCase{"utf16_encoded.xml", false, {}}, FixtureCase{"no_shared_array.xml", false, {}}),
    [](const testing::TestParamInfo<FixtureCase>& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

// ---------------------------------------------------------- inline tables

class ScannerText : public testing::TestWithParam<ScanCase> {};

TEST_P(ScannerText, MatchesExpectedAndReference) {
    const ScanCase& c = GetParam();
    expectScan(c.input, c.blockFound, c.items);
}

// Leading and trailing bytes of an item: \s (six bytes) around the capture,
// then trimming of only four (space, \t, \n, \r).
INSTANTIATE_TEST_SUITE_P(
    ItemWhitespace, ScannerText,
    testing::Values(
        ScanCase{"TabAndCrLfAroundTele", shared("<item>\r\n\tREAR_TELE\r\n\t</item>"), true, {"REAR_TELE"}},
        ScanCase{"SpacesOnly", shared("<item>    </item>"), true, {}},
        ScanCase{"TrimmingBytesOnly", shared("<item> \t\r\n</item>"), true, {}},
        ScanCase{"SingleSpace", shared("<item> </item>"), true, {}},
        // A whitespace-only item captures the last byte of its run.
        ScanCase{"WhitespaceEndingInVtab", shared("<item>  \v</item>"), true, {"\v"}},
        ScanCase{"WhitespaceEndingInFormFeed", shared("<item>\t\r\n\f</item>"), true, {"\f"}},
        ScanCase{"FormFeedOnly", shared("<item>\f</item>"), true, {"\f"}},
        ScanCase{"VtabThenFormFeed", shared("<item>\v\f</item>"), true, {"\f"}},
        ScanCase{"VtabFirstThenSpaces", shared("<item>\v\f  </item>"), true, {}},
        ScanCase{"TeleThenFormFeed", shared("<item>REAR_TELE\f</item>"), true, {"REAR_TELE\f"}},
        ScanCase{"TeleThenVtab", shared("<item>REAR_TELE\v</item>"), true, {"REAR_TELE\v"}},
        // Trimming stops at the \f: the space before it stays.
        ScanCase{"TeleSpaceFormFeedSpace", shared("<item> REAR_TELE \f\n</item>"), true, {"REAR_TELE \f"}},
        // Before the text, \v and \f are swallowed by the leading \s*.
        ScanCase{"FormFeedThenTele", shared("<item>\f\vREAR_TELE</item>"), true, {"REAR_TELE"}},
        ScanCase{"InnerSpacesKept", shared("<item>REAR  TELE</item>"), true, {"REAR  TELE"}},
        // Non-breaking space (Latin-1 and UTF-8) is neither \s nor trimmed.
        ScanCase{"NbspAroundTele", shared("<item>\xa0REAR_TELE\xa0</item>"), true, {"\xa0REAR_TELE\xa0"}},
        ScanCase{"Utf8NbspOnly", shared("<item>\xc2\xa0</item>"), true, {"\xc2\xa0"}},
        ScanCase{"NelNotWhitespace", shared("<item>\x85</item>"), true, {"\x85"}}),
    caseName);

// Which item elements contribute at all.
INSTANTIATE_TEST_SUITE_P(
    ItemShape, ScannerText,
    testing::Values(
        ScanCase{"WithAttribute",
                 shared("<item name=\"x\">REAR_TELE</item><item>REAR_MASTER</item>"),
                 true,
                 {"REAR_MASTER"}},
        ScanCase{"SpaceBeforeBracket", shared("<item >REAR_TELE</item>"), true, {}},
        ScanCase{"Empty", shared("<item></item><item>REAR_TELE</item>"), true, {"REAR_TELE"}},
        ScanCase{"UnclosedThenGood", shared("<item>REAR_MASTER<item>REAR_TELE</item>"), true, {"REAR_TELE"}},
        ScanCase{"MisspelledCloseThenGood",
                 shared("<item>REAR_MASTER</itm><item>REAR_TELE</item>"),
                 true,
                 {"REAR_TELE"}},
        ScanCase{
            "CloseWithSpace", shared("<item>REAR_MASTER</item ><item>REAR_TELE</item>"), true, {"REAR_TELE"}},
        ScanCase{"UppercaseTags", shared("<ITEM>REAR_MASTER</ITEM><Item>REAR_TELE</Item>"), true, {}},
        ScanCase{"LessThanInText", shared("<item>REAR<TELE</item>"), true, {}},
        ScanCase{"Comment",
                 shared("<item><!-- main -->REAR_MASTER</item><item>REAR_TELE</item>"),
                 true,
                 {"REAR_TELE"}},
        ScanCase{"CommentAfterText", shared("<item>REAR_MASTER<!-- main --></item>"), true, {}},
        ScanCase{"Cdata", shared("<item><![CDATA[REAR_TELE]]></item>"), true, {}},
        ScanCase{"NestedElement", shared("<item><b>REAR_TELE</b></item>"), true, {}},
        // Whitespace then a '<' that does not begin </item>: the case that
        // sends a backtracking engine into polynomial time.
        ScanCase{"WhitespaceThenStrayLess",
                 shared("<item>  \t \n  <x></item><item>REAR_TELE</item>"),
                 true,
                 {"REAR_TELE"}},
        ScanCase{"ItemOpenedTwice", shared("<item><item>REAR_TELE</item>"), true, {"REAR_TELE"}},
        ScanCase{"ClosedTwice", shared("<item>REAR_TELE</item></item>"), true, {"REAR_TELE"}},
        ScanCase{"GreaterThanInText", shared("<item>REAR>TELE</item>"), true, {"REAR>TELE"}},
        ScanCase{"TruncatedCloseAtBodyEnd", shared("<item>REAR_TELE</item"), true, {}},
        ScanCase{"CloseSplitByArrayEnd", shared("<item>REAR_TELE</it") + "em>", true, {}},
        ScanCase{
            "ItemsOutsideBlockIgnored",
            "<item>REAR_MASTER</item>" + shared("<item>REAR_TELE</item>") + "<item>REAR_ULTRAWIDE</item>",
            true,
            {"REAR_TELE"}}),
    caseName);

// Item text is taken byte for byte.
INSTANTIATE_TEST_SUITE_P(
    ItemBytes, ScannerText,
    testing::Values(
        ScanCase{"EntityReference", shared("<item>REAR&amp;TELE</item>"), true, {"REAR&amp;TELE"}},
        ScanCase{
            "CharacterReference", shared("<item>&#82;EAR_TELE&#x20;</item>"), true, {"&#82;EAR_TELE&#x20;"}},
        ScanCase{"Nul", shared("<item>REAR\0TELE</item><item>\0</item>"s), true, {"REAR\0TELE"s, "\0"s}},
        ScanCase{"HighBytes",
                 shared("<item>\x80\xff"
                        "REAR</item><item>\xe2\x80\x8b</item>"),
                 true,
                 {"\x80\xff"
                  "REAR",
                  "\xe2\x80\x8b"}},
        ScanCase{"SameItemTwice",
                 shared("<item>REAR_TELE</item><item>REAR_TELE</item>"),
                 true,
                 {"REAR_TELE", "REAR_TELE"}},
        ScanCase{"UnknownNamesKept",
                 shared("<item>rear_tele</item><item>FRONT</item>"),
                 true,
                 {"rear_tele", "FRONT"}},
        ScanCase{"NoItems", shared("\n    \n"), true, {}},
        ScanCase{"TextWithoutItems", shared("REAR_TELE"), true, {}}),
    caseName);

// The opening tag.
INSTANTIATE_TEST_SUITE_P(
    OpeningTag, ScannerText,
    testing::Values(
        ScanCase{
            "Plain", "<string-array name=\"sharedCameraInfo\"><item>A</item></string-array>", true, {"A"}},
        ScanCase{"SpacesAroundEquals",
                 "<string-array  name = \"sharedCameraInfo\" ><item>A</item></string-array>",
                 true,
                 {"A"}},
        ScanCase{"VtabAndFormFeedInside",
                 "<string-array\vname\f=\v\"sharedCameraInfo\"\f><item>A</item></string-array>",
                 true,
                 {"A"}},
        ScanCase{"AllSixWhitespaceBytes",
                 "<string-array \t\n\v\f\rname \t\n\v\f\r= \t\n\v\f\r\"sharedCameraInfo\" \t\n\v\f\r>"
                 "<item>A</item></string-array>",
                 true,
                 {"A"}},
        ScanCase{"NoSpaceBeforeName",
                 "<string-arrayname=\"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{"NbspBeforeName",
                 "<string-array\xa0name=\"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{"NulBeforeName",
                 "<string-array\0name=\"sharedCameraInfo\"><item>A</item></string-array>"s,
                 false,
                 {}},
        ScanCase{
            "AttributeBeforeName",
            "<string-array translatable=\"false\" name=\"sharedCameraInfo\"><item>A</item></string-array>",
            false,
            {}},
        ScanCase{
            "AttributeAfterName",
            "<string-array name=\"sharedCameraInfo\" translatable=\"false\"><item>A</item></string-array>",
            false,
            {}},
        ScanCase{
            "SingleQuotes", "<string-array name='sharedCameraInfo'><item>A</item></string-array>", false, {}},
        ScanCase{
            "UnquotedName", "<string-array name=sharedCameraInfo><item>A</item></string-array>", false, {}},
        ScanCase{
            "NameCasing", "<string-array name=\"SharedCameraInfo\"><item>A</item></string-array>", false, {}},
        ScanCase{"AttributeCasing",
                 "<string-array NAME=\"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{
            "TagCasing", "<String-Array name=\"sharedCameraInfo\"><item>A</item></String-Array>", false, {}},
        ScanCase{"SpaceAfterLess",
                 "< string-array name=\"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{"SpaceInsideValue",
                 "<string-array name=\" sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{"MissingEquals",
                 "<string-array name \"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{"DoubleEquals",
                 "<string-array name==\"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{"SelfClosing",
                 "<string-array name=\"sharedCameraInfo\"/><item>A</item></string-array>",
                 false,
                 {}},
        ScanCase{"PrefixedName",
                 "<string-array xname=\"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}},
        // Prefixes are not anchored: only the tail of each word is required.
        ScanCase{"PrefixedTag",
                 "<x<string-array name=\"sharedCameraInfo\"><item>A</item></string-array>",
                 true,
                 {"A"}},
        ScanCase{"EmptyText", "", false, {}},
        ScanCase{"TagAtVeryEnd", "<string-array name=\"sharedCameraInfo\">", false, {}},
        ScanCase{"TagCutBeforeBracket", "<string-array name=\"sharedCameraInfo\"  ", false, {}},
        // A failed tag followed straight by a good one sharing its quotes.
        ScanCase{"BadTagThenGoodTag",
                 "<string-array name=\"sharedCameraInfo\"sharedCameraInfo\">"
                 "<string-array name=\"sharedCameraInfo\"><item>A</item></string-array>",
                 true,
                 {"A"}},
        ScanCase{"QuotedNameTwiceInTag",
                 "<string-array name=\"sharedCameraInfo\"\"sharedCameraInfo\"><item>A</item></string-array>",
                 false,
                 {}}),
    caseName);

// Where the block starts and ends.
INSTANTIATE_TEST_SUITE_P(
    BlockExtent, ScannerText,
    testing::Values(
        ScanCase{"NoClosingTagAnywhere", "<string-array name=\"sharedCameraInfo\"><item>A</item>", false, {}},
        ScanCase{"ClosingTagOnlyBefore",
                 "</string-array><string-array name=\"sharedCameraInfo\"><item>A</item>",
                 false,
                 {}},
        // The first tag has no closing tag after it; neither has a later one.
        ScanCase{"TwoOpeningTagsNoClose",
                 "<string-array name=\"sharedCameraInfo\"><item>A</item>"
                 "<string-array name=\"sharedCameraInfo\"><item>B</item>",
                 false,
                 {}},
        ScanCase{"NestedArrayEndsBlock",
                 shared("<item>A</item><string-array name=\"x\"><item>B</item></string-array><item>C</item>"),
                 true,
                 {"A", "B"}},
        ScanCase{"CloseWithSpaceRunsOn",
                 "<string-array name=\"sharedCameraInfo\"><item>A</item></string-array >"
                 "<string-array name=\"x\"><item>B</item></string-array><item>C</item>",
                 true,
                 {"A", "B"}},
        ScanCase{"CloseCasingRunsOn",
                 "<string-array "
                 "name=\"sharedCameraInfo\"><item>A</item></String-Array><item>B</item></string-array>",
                 true,
                 {"A", "B"}},
        ScanCase{"EmptyBlock", shared(""), true, {}},
        ScanCase{"FirstArrayEmptySecondFull", shared("") + shared("<item>A</item>"), true, {}},
        ScanCase{"CommentedFirstBlock",
                 "<!-- " + shared("<item>A</item>") + " -->" + shared("<item>B</item>"),
                 true,
                 {"A"}},
        // An unclosed item's text runs up to the array's closing tag, which
        // is still found as the end of the block.
        ScanCase{"UnclosedItemBeforeClose", shared("<item>A</item><item>B"), true, {"A"}}),
    caseName);

}  // namespace

namespace {

// The scanner gets a pointer and a length, not a C string: it must not look
// past the length (the library hands it the bytes one read put into its
// buffer, and the bytes past them are what an earlier read left there) and
// must not stop at NUL.
TEST(ScannerBounds, StopsAtGivenLength) {
    const std::string full = shared("<item>REAR_TELE</item>") + "<item>AFTER</item>";
    const size_t arrayEnd = full.find("<item>AFTER");
    const size_t openBracket = full.find('>');
    const struct {
        size_t length;
        bool blockFound;
        std::vector<std::string> items;
    } cases[] = {
        {arrayEnd, true, {"REAR_TELE"}},
        {arrayEnd - 1, false, {}},  // the array's closing '>' lies past the end
        {openBracket, false, {}},   // so does the opening tag's '>'
        {full.size(), true, {"REAR_TELE"}},
    };
    for (const auto& c : cases) {
        const std::string prefix = full.substr(0, c.length);
        // Hand over the whole buffer's pointer with a shorter length, so the
        // bytes past the length are there to be (wrongly) read.
        const SharedCameraInfoScan scan = scanSharedCameraInfo(full.data(), prefix.size());
        EXPECT_EQ(describe(scan.blockFound, scan.items), describe(c.blockFound, c.items))
            << "length " << prefix.size();
        const RegexReferenceScan ref = regexReferenceScan(prefix);
        EXPECT_EQ(describe(scan.blockFound, scan.items), describe(ref.blockFound, ref.items));
    }
}

TEST(ScannerBounds, NullOrEmptyTextFindsNothing) {
    const SharedCameraInfoScan fromNull = scanSharedCameraInfo(nullptr, 0);
    EXPECT_FALSE(fromNull.blockFound);
    EXPECT_TRUE(fromNull.items.empty());
    const std::string text = shared("<item>A</item>");
    const SharedCameraInfoScan zeroLength = scanSharedCameraInfo(text.data(), 0);
    EXPECT_FALSE(zeroLength.blockFound);
    EXPECT_TRUE(zeroLength.items.empty());
}

// A block with NUL bytes in the opening tag's surroundings and in the body: a
// scanner that used C-string functions would stop at the first NUL.
TEST(ScannerBounds, NulBeforeTheArrayDoesNotEndTheText) {
    const std::string text =
        "\0\0<resources>\0"s + shared("<item>REAR_MASTER</item>\0<item>REAR_TELE</item>"s);
    expectScan(text, true, {"REAR_MASTER", "REAR_TELE"});
}

// An item's leading whitespace run, of every length around the sizes the
// scanner crosses runs in (all six \s bytes in it), ended by each of the 256
// byte values: the run goes on through \s bytes only, so the item begins at
// the first other byte (a control byte, '!', '"', a byte above 0x7f), and
// a '<' there leaves no item.
TEST(ScannerWhitespaceRuns, EveryRunEndsAtTheFirstOtherByte) {
    static const char kSix[] = " \t\n\v\f\r";
    for (size_t length : {0, 1, 15, 16, 17, 127, 128, 129, 200, 255, 256, 300}) {
        std::string run;
        for (size_t i = 0; i < length; ++i) run += kSix[(i * 5 + length) % 6];
        for (int byte = 0; byte < 256; ++byte) {
            const char c = static_cast<char>(byte);
            const bool space = c == ' ' || (byte >= '\t' && byte <= '\r');
            const std::string text = shared("<item>" + run + c + "X</item>");
            const std::vector<std::string> expected =
                c == '<' ? std::vector<std::string>{}
                         : std::vector<std::string>{space ? "X" : std::string{c, 'X'}};
            const SharedCameraInfoScan whole = scanSharedCameraInfo(text.data(), text.size());
            ASSERT_EQ(describe(whole.blockFound, whole.items), describe(true, expected))
                << "run of " << length << " bytes, then byte " << byte;
            const SharedCameraInfoScan fed = scanPlainInPieces(text, 7);
            ASSERT_EQ(describe(fed.blockFound, fed.items), describe(true, expected))
                << "fed in pieces of 7 bytes: run of " << length << " bytes, then byte " << byte;
        }
    }
}

// Positions by hand, besides the reference's: the accepted tag after a
// rejected candidate, no position for an item that is not taken, and none at
// all when the block never closes.
TEST(ScannerPositions, PointAtTheTagsTheAnswerComesFrom) {
    const std::string text =
        "<x name='sharedCameraInfo'/><string-array name=\"sharedCameraInfo\">"
        "<item>A</item> <item></item><item>B</item></string-array>";
    const LocatedSharedCameraInfoScan scan = scanString(text);
    ASSERT_TRUE(scan.blockFound);
    EXPECT_EQ(scan.arrayAt, 28u);
    EXPECT_EQ(text.compare(scan.arrayAt, 13, "<string-array"), 0);
    EXPECT_EQ(scan.itemAt, (std::vector<size_t>{66, 94}));
    EXPECT_EQ(scan.arrayCloseAt, 108u);
    EXPECT_EQ(text.compare(scan.arrayCloseAt, 15, "</string-array>"), 0);

    const std::string unclosed = text.substr(0, text.size() - 1);
    const LocatedSharedCameraInfoScan none = scanString(unclosed);
    EXPECT_FALSE(none.blockFound);
    EXPECT_TRUE(none.itemAt.empty());
    EXPECT_EQ(none.arrayAt, 0u);
}

}  // namespace
