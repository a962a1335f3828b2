// zelt-settings-check as an integrator runs it: the built program on fixture
// settings files, one for each kind of finding and a clean one. Checked: the
// exit status, each finding's kind, line and column in the text output and in
// the --json line (which must say the same), the shape of the JSON, escaping,
// hostile XML, and, in the device sandbox, that the checker's library reading
// is what the real built library's registry answers for the same file at
// /odm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "alloc_fault_env.h"
#include "checker_run.h"
#include "device_under_test.h"
#include "json_value.h"

namespace {

using zelt_checker_test::addressSpaceLimitUnavailable;
using zelt_checker_test::Diagnostic;
using zelt_checker_test::fixturePath;
using zelt_checker_test::kPrlimit;
using zelt_checker_test::lines;
using zelt_checker_test::parseJsonLine;
using zelt_checker_test::runChecker;
using zelt_checker_test::textDiagnostics;
using zelt_checker_test::underAddressSanitizer;
using zelt_checker_test::withinCheckBound;

struct Expected {
    const char* kind;
    size_t line;
    size_t column;
    const char* mentions;  // a part of the message that says why
};

struct FixtureCase {
    const char* file;
    std::vector<Expected> findings;  // in output order
    bool agree;
    std::vector<int> types;  // the registry's types, in order
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

const std::vector<FixtureCase>& fixtures() {
    static const std::vector<FixtureCase> cases = {
        {"clean.xml", {}, true, {0, 3}},
        {"not_well_formed.xml", {{"not-well-formed", 3, 40, "xmlParseEntityRef"}}, true, {0}},
        {"array_single_quotes.xml", {{"array-not-recognised", 3, 5, "single quotes"}}, false, {}},
        {"array_other_attribute.xml",
         {{"array-not-recognised", 3, 5, "another attribute (translatable)"}},
         false,
         {}},
        {"array_name_case.xml",
         {{"array-not-recognised", 4, 3, "case: the name is \"SharedCameraInfo\""}},
         true,
         {}},
        {"array_name_spacing.xml", {{"array-not-recognised", 3, 5, "spacing"}}, true, {}},
        // One edit from the name: at the misspelt tag, not array-missing at
        // the root.
        {"array_name_misspelt.xml",
         {{"array-not-recognised", 4, 5,
           "spelling: the name is \"sharedCamerInfo\", not \"sharedCameraInfo\"; did you mean "
           "sharedCameraInfo?"}},
         true,
         {}},
        {"array_in_comment.xml",
         {{"array-in-comment", 4, 5, "in this comment"},
          {"array-not-recognised", 8, 5, "the array at 4:5 (in a comment)"}},
         false,
         {2}},
        {"block_runs_on.xml",
         {{"item-extra", 7, 9, "after the array's end at 5:5, in <string-array name=\"frontCameraModes\">"},
          {"block-runs-on", 8, 5, "\"</string-array >\""}},
         false,
         {0, 3}},
        // The closing tag misspelt: the library's block never closes, so it
        // takes nothing, not even the items it met before the end.
        {"block_never_closes.xml",
         {{"array-not-recognised", 3, 5, "the library finds no closing </string-array> after it"},
          {"not-well-formed", 6, 19, "string-aray"}},
         false,
         {}},
        // ... unless a later string-array closes it: then it takes that
        // array's items too.
        {"block_never_closes_runs_on.xml",
         {{"not-well-formed", 5, 19, "string-aray"}, {"item-unknown", 8, 9, "\"FRONT_MAIN\""}},
         false,
         {0, 3}},
        {"second_array.xml", {{"second-array", 7, 5, "only the first it recognises (at 3:5)"}}, true, {3}},
        // REAR_TELE written after the array's end: neither reading shares
        // it. A resource declaration (an item with attributes) is no finding.
        {"item_outside_array.xml",
         {{"item-outside-array", 6, 5,
           "inside <resources> opened at 2:1), so neither the library nor an XML "
           "reader takes it as an item; the sharedCameraInfo array ends at 5:5"}},
         true,
         {0}},
        {"item_ignored.xml",
         {{"item-ignored", 4, 9, "attributes (tools:ignore)"},
          {"item-ignored", 5, 9, "a comment inside"},
          {"item-ignored", 6, 9, "a CDATA section inside"},
          {"item-ignored", 7, 9, "an element inside"},
          {"item-ignored", 8, 9, "\"<item >\""}},
         false,
         {}},
        {"item_extra.xml", {{"item-extra", 5, 14, "inside a comment"}}, false, {0, 3}},
        // Markup an entity's replacement text brings counts where the
        // reference stands: an item of the array, a whole array (whose text
        // the library reads inside the declaration, or does not take at
        // all), and a name the internal subset's <!ATTLIST> gives.
        {"item_from_entity.xml",
         {{"item-from-entity", 7, 9,
           "reads as \"REAR_TELE\" from the replacement text of the entity \"tele\" (declared at 3:3)"}},
         false,
         {0}},
        {"array_from_entity.xml",
         {{"array-from-entity", 8, 5,
           "comes from this reference to the entity \"shared\" (declared at 5:3), which the library does not "
           "expand: it reads the array's text inside the declaration instead, at 5:20"}},
         true,
         {0, 3}},
        {"array_from_entity_unread.xml",
         {{"array-from-entity", 7, 5, "it finds no array of its own, and shares no rear camera"}},
         false,
         {}},
        {"name_from_dtd.xml",
         {{"array-not-recognised", 6, 5,
           "its name is not written in the tag but is the default the DTD's <!ATTLIST> at 3:3 gives"}},
         false,
         {}},
        // Nothing outside the file is read (the files named are beside the
        // fixtures): the readings say so where they depend on it.
        {"external_entity.xml",
         {{"item-differs", 9, 9, "the XML reader \"REAR_TELE\""},
          {"item-unknown", 9, 9, "\"&prefix;REAR_TELE\""},
          {"external-entity", 9, 15, "depends on the external entity \"prefix\" (declared at 5:3)"}},
         false,
         {}},
        {"external_dtd.xml",
         {{"item-differs", 8, 9, "the XML reader an empty item"},
          {"item-unknown", 8, 9, "\"&tele;\""},
          {"external-entity", 8, 15,
           "the entity \"tele\", declared nowhere in the file but perhaps in the external DTD "
           "\"external_dtd.dtd\""}},
         false,
         {0}},
        {"item_differs.xml",
         {{"item-differs", 4, 9, "does not decode references"},
          {"item-unknown", 4, 9, "\"REAR&#95;TELE\" names no rear camera"}},
         false,
         {0}},
        {"item_unknown.xml",
         {{"item-unknown", 4, 9, "did you mean REAR_MASTER?"},
          {"item-unknown", 5, 9, "did you mean REAR_TELE?"},
          {"item-unknown", 6, 9, "\"FRONT_MAIN\" names no rear camera, so the registry ignores it"}},
         true,
         {2}},
        // A form feed kept after the name (not even allowed in XML), and a
        // no-break space: both escaped in the output.
        {"item_bytes.xml",
         {{"item-differs", 4, 9, "\"REAR_TELE\\f\", the XML reader \"REAR_TELE\""},
          {"item-unknown", 4, 9, "did you mean REAR_TELE?"},
          {"not-well-formed", 4, 24, "invalid Char value 12"},
          {"item-unknown", 5, 9, "\"REAR_MASTER\\xc2\\xa0\" names no rear camera"}},
         false,
         {}},
        // Ten levels of ten references: libxml2 stops at its amplification
        // bound instead of expanding 10^10 copies.
        {"entity_bomb.xml",
         {{"item-differs", 17, 9, "an empty item"},
          {"item-unknown", 17, 9, "\"&j;\""},
          {"not-well-formed", 17, 18, "entity reference loop"}},
         false,
         {0}},
        // Look-alikes of <item> inside the array: each one reported, a hint
        // where the name is item by case or a couple of edits (a prefix is
        // two), none where it is something else.
        {"element_unexpected.xml",
         {{"element-unexpected", 5, 9,
           "<Item>, which neither the library nor an XML reader takes as an item"},
          {"element-unexpected", 6, 9, "<itme>"},
          {"element-unexpected", 7, 9, "<x:item>"},
          {"element-unexpected", 8, 9, "<description>, which neither"}},
         true,
         {0}},
        {"array_misplaced.xml",
         {{"array-misplaced", 5, 9,
           "inside <string-array name=\"frontCameraInfo\"> opened at 3:5, not a child of the root element "
           "<resources>"}},
         true,
         {0}},
        {"array_missing.xml",
         {{"array-missing", 2, 1, "\"sharedCameraInfo string-array not found"}},
         true,
         {}},
        // An empty array is how a product says that nothing is shared.
        {"array_empty.xml", {}, true, {}},
        // The library misses the array: its unknown item is named in the same
        // run, not only after the quotes are fixed.
        {"unknown_in_unread_array.xml",
         {{"array-not-recognised", 3, 5, "single quotes"},
          {"item-unknown", 5, 9, "even once the library reads this array; did you mean REAR_TELE?"}},
         false,
         {}},
        {"library_reads_other_array.xml",
         {{"array-not-recognised", 3, 5, "the library reads the array at 7:5 instead"},
          {"item-unknown", 5, 9, "did you mean REAR_ULTRAWIDE?"}},
         false,
         {3}},
        {"array_in_cdata.xml",
         {{"array-in-comment", 4, 5, "in this CDATA section"},
          {"array-not-recognised", 5, 5, "the array at 4:5 (in a CDATA section) instead"}},
         false,
         {2}},
        {"array_in_instruction.xml",
         {{"array-in-comment", 3, 5, "in this processing instruction"},
          {"array-not-recognised", 5, 5, "the array at 3:5 (in a processing instruction) instead"}},
         false,
         {2}},
        // Lines ended by CR alone; then a lone CR inside an attribute value
        // and inside text in a file of LF line ends: each is a line end.
        {"cr_line_ends.xml", {{"item-unknown", 5, 9, "\"REAR_TELEE\""}}, true, {0}},
        {"lone_cr.xml", {{"item-unknown", 7, 9, "\"REAR_TELEE\""}}, true, {}},
        // Two ID attributes for one element and a default that is no
        // NMTOKEN: validity errors, not well-formedness errors, so the array
        // in the comment is still found.
        {"validity_error.xml",
         {{"array-in-comment", 7, 10, "in this comment"},
          {"array-not-recognised", 8, 5, "the array at 7:10 (in a comment) instead"}},
         false,
         {2}},
        // A default namespace changes no name: the items are items.
        {"default_namespace.xml", {}, true, {0, 3}},
        // Latin-1 letters before the first array and 38 KB of them between
        // the two arrays: positions are the file's own.
        {"iso_8859_1.xml", {{"second-array", 607, 5, "only the first it recognises (at 4:5)"}}, true, {0}},
        // UTF-16 with a byte order mark and characters beyond the BMP:
        // columns count the file's bytes.
        {"utf16le.xml",
         {{"array-not-recognised", 4, 9, "encoded in UTF-16LE, and the library reads its bytes as ASCII"},
          {"item-unknown", 5, 17, "did you mean REAR_TELE?"}},
         false,
         {}},
        // A reference to a reference: each use expands to 1 MB, and the
        // second one runs past the budget of a small file.
        {"entity_expansion.xml",
         {{"item-differs", 11, 9, "does not decode references"},
          {"item-unknown", 11, 9, "\"&b;\" names no rear camera"},
          {"item-differs", 12, 9, "(48549 bytes)"},
          {"item-unknown", 12, 9, "\"&b;\" names no rear camera"},
          {"entity-expansion", 12, 15, "more than 1048576 bytes of text"}},
         false,
         {0}},
        // A byte order mark against the declaration: the check reads UTF-8.
        {"bom_contradicts.xml",
         {{"bom-contradicts", 1, 4, "the check shows the UTF-8 reading, the byte order mark's"}},
         true,
         {3}},
        {"ebcdic.xml",
         {{"encoding-unsupported", 1, 1,
           "encoded in EBCDIC, which the checker does not compare (it reads UTF-8, UTF-16 and ISO-8859); the "
           "library reads its bytes as ASCII and finds no sharedCameraInfo array in them"}},
         true,
         {}},
    };
    return cases;
}

using Keys = std::vector<std::string>;

// The shape the JSON line promises, key for key and type for type.
void expectJsonShape(const zelt_json::Value& v) {
    using K = zelt_json::Value::Kind;
    EXPECT_EQ(v.keys(), (Keys{"file", "library", "xml", "findings", "findingsNotKept", "agree"}));
    const zelt_json::Value* lib = v.get("library");
    const zelt_json::Value* xml = v.get("xml");
    ASSERT_NE(lib, nullptr);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(lib->keys(), (Keys{"found", "line", "column", "items", "types"}));
    EXPECT_EQ(xml->keys(), (Keys{"wellFormed", "error", "found", "items"}));
    const bool found = lib->get("found")->boolean;
    EXPECT_EQ(lib->get("line")->kind, found ? K::Number : K::Null);
    EXPECT_EQ(lib->get("column")->kind, found ? K::Number : K::Null);
    for (const zelt_json::Value& item : lib->get("items")->array) {
        EXPECT_EQ(item.keys(), (Keys{"text", "line", "column", "type"}));
    }
    for (const zelt_json::Value& item : xml->get("items")->array)
        EXPECT_EQ(item.keys(), (Keys{"text", "line"}));
    EXPECT_EQ(xml->get("error")->kind, xml->get("wellFormed")->boolean ? K::Null : K::String);
    for (const zelt_json::Value& f : v.get("findings")->array) {
        EXPECT_EQ(f.keys(), (Keys{"kind", "line", "column", "message"}));
    }
    EXPECT_EQ(v.get("agree")->kind, K::Bool);
}

std::vector<int> numbers(const zelt_json::Value* array) {
    std::vector<int> out;
    if (array == nullptr) return out;
    for (const zelt_json::Value& n : array->array) out.push_back(static_cast<int>(n.number));
    return out;
}

class SettingsCheckFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(SettingsCheckFixture, TextReportNamesEachFindingWhereItIs) {
    const FixtureCase& c = GetParam();
    const std::string path = fixturePath(c.file);
    const zelt_test::CapturedRun run = runChecker({path});
    EXPECT_EQ(run.exitCode, c.findings.empty() ? 0 : 1) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<Diagnostic> got = textDiagnostics(run.out, path);
    ASSERT_EQ(got.size(), c.findings.size()) << run.out;
    for (size_t i = 0; i < got.size(); ++i) {
        const Expected& e = c.findings[i];
        EXPECT_EQ(got[i].kind, e.kind) << "finding " << i << "\n" << run.out;
        EXPECT_EQ(got[i].line, e.line) << "finding " << i << "\n" << run.out;
        EXPECT_EQ(got[i].column, e.column) << "finding " << i << "\n" << run.out;
        EXPECT_NE(got[i].message.find(e.mentions), std::string::npos)
            << "finding " << i << " should mention " << e.mentions << ": " << got[i].message;
    }
    // Both readings follow the diagnostics, with the verdict last.
    const std::vector<std::string> all = lines(run.out);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), path + ": " + std::to_string(c.findings.size()) + " finding(s); the item lists " +
                              (c.agree ? "agree" : "differ"));
    EXPECT_NE(run.out.find(path + ": library: registry: "), std::string::npos);
    EXPECT_NE(run.out.find(path + ": xml: "), std::string::npos);
}

TEST_P(SettingsCheckFixture, JsonLineSaysWhatTheTextSays) {
    const FixtureCase& c = GetParam();
    const std::string path = fixturePath(c.file);
    const zelt_test::CapturedRun text = runChecker({path});
    const zelt_test::CapturedRun run = runChecker({"--json", path});
    EXPECT_EQ(run.exitCode, c.findings.empty() ? 0 : 1) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 1u) << run.out;
    const zelt_json::Value v = parseJsonLine(out[0]);
    expectJsonShape(v);
    if (HasFailure()) return;
    EXPECT_EQ(v.get("file")->string, path);
    EXPECT_EQ(v.get("agree")->boolean, c.agree);
    EXPECT_EQ(numbers(v.get("library")->get("types")), c.types);

    const std::vector<Diagnostic> fromText = textDiagnostics(text.out, path);
    const std::vector<zelt_json::Value>& findings = v.get("findings")->array;
    ASSERT_EQ(findings.size(), fromText.size()) << run.out;
    for (size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].get("kind")->string, fromText[i].kind);
        EXPECT_EQ(static_cast<size_t>(findings[i].get("line")->number), fromText[i].line);
        EXPECT_EQ(static_cast<size_t>(findings[i].get("column")->number), fromText[i].column);
        EXPECT_EQ(findings[i].get("message")->string, fromText[i].message);
    }
    // Every library item's type is what the registry records for it.
    std::vector<int> typed;
    for (const zelt_json::Value& item : v.get("library")->get("items")->array) {
        if (item.get("type")->kind == zelt_json::Value::Kind::Number)
            typed.push_back(static_cast<int>(item.get("type")->number));
    }
    EXPECT_EQ(typed, c.types);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SettingsCheckFixture, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

// The settings files the tree hands out as examples: the sample product's,
// which its build step checks before installing it (a finding there would fail
// the product build an integrator copied), and the demo device's. Each must be
// clean, in both output forms, with the cameras it says it shares.
TEST(SettingsCheckExampleFiles, PassWithoutAFinding) {
    const struct {
        const char* path;
        std::vector<int> types;
    } cases[] = {
        {ZELT_SAMPLE_PRODUCT_SETTINGS, {0, 3}},
        {ZELT_DEMO_PRODUCT_SETTINGS, {0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const zelt_test::CapturedRun text = runChecker({c.path});
        EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_TRUE(textDiagnostics(text.out, c.path).empty()) << text.out;
        const std::vector<std::string> all = lines(text.out);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), std::string(c.path) + ": 0 finding(s); the item lists agree");

        const zelt_test::CapturedRun run = runChecker({"--json", c.path});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> out = lines(run.out);
        ASSERT_EQ(out.size(), 1u) << run.out;
        const zelt_json::Value v = parseJsonLine(out[0]);
        expectJsonShape(v);
        if (HasFailure()) return;
        EXPECT_TRUE(v.get("findings")->array.empty()) << run.out;
        EXPECT_EQ(v.get("findingsNotKept")->number, 0);
        EXPECT_TRUE(v.get("agree")->boolean);
        EXPECT_TRUE(v.get("xml")->get("wellFormed")->boolean);
        EXPECT_EQ(numbers(v.get("library")->get("types")), c.types);
    }
}

// Items as each side reads them, bytes and positions, on a file where they
// differ in several ways.
TEST(SettingsCheckReadings, JsonCarriesBothItemListsWithPositionsAndBytes) {
    const zelt_test::CapturedRun run = runChecker({"--json", fixturePath("item_bytes.xml")});
    const zelt_json::Value v = parseJsonLine(lines(run.out).at(0));
    const zelt_json::Value& lib = *v.get("library");
    EXPECT_TRUE(lib.get("found")->boolean);
    EXPECT_EQ(lib.get("line")->number, 3);
    EXPECT_EQ(lib.get("column")->number, 5);
    const std::vector<zelt_json::Value>& items = lib.get("items")->array;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].get("text")->string, "REAR_TELE\f");
    EXPECT_EQ(items[1].get("text")->string, "REAR_MASTER\xc2\xa0");
    EXPECT_EQ(items[1].get("line")->number, 5);
    EXPECT_EQ(items[1].get("column")->number, 9);
    EXPECT_EQ(items[1].get("type")->kind, zelt_json::Value::Kind::Null);
    // Valid UTF-8 travels as it is, a control byte as one \u00XX escape.
    EXPECT_NE(run.out.find("\"REAR_MASTER\xc2\xa0\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"REAR_TELE\\u000c\""), std::string::npos) << run.out;

    const zelt_json::Value& xml = *v.get("xml");
    EXPECT_FALSE(xml.get("wellFormed")->boolean);
    EXPECT_NE(xml.get("error")->string.find("invalid Char"), std::string::npos);
    const std::vector<zelt_json::Value>& xitems = xml.get("items")->array;
    ASSERT_EQ(xitems.size(), 2u);
    EXPECT_EQ(xitems[0].get("text")->string, "REAR_TELE");
    EXPECT_EQ(xitems[0].get("line")->number, 4);
    EXPECT_EQ(xitems[1].get("text")->string, "REAR_MASTER\xc2\xa0");
}

TEST(SettingsCheckReadings, XmlReaderDecodesReferencesAndCdata) {
    const zelt_test::ScratchDir dir;
    const std::string path = dir.write(
        "s.xml",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [ <!ENTITY tele \"REAR_TELE\"> ]>\n"
        "<resources><string-array name=\"sharedCameraInfo\">\n"
        "<item>REAR&#95;MASTER</item>\n<item>&tele;</item>\n<item><![CDATA[ REAR_ULTRAWIDE ]]></item>\n"
        "<item>\t&#32;</item>\n</string-array></resources>\n");
    const zelt_test::CapturedRun run = runChecker({"--json", path});
    const zelt_json::Value v = parseJsonLine(lines(run.out).at(0));
    std::vector<std::string> xmlTexts, libTexts;
    for (const zelt_json::Value& i : v.get("xml")->get("items")->array)
        xmlTexts.push_back(i.get("text")->string);
    for (const zelt_json::Value& i : v.get("library")->get("items")->array)
        libTexts.push_back(i.get("text")->string);
    EXPECT_EQ(xmlTexts, (std::vector<std::string>{"REAR_MASTER", "REAR_TELE", "REAR_ULTRAWIDE"}));
    EXPECT_EQ(libTexts, (std::vector<std::string>{"REAR&#95;MASTER", "&tele;", "&#32;"}));
    EXPECT_FALSE(v.get("agree")->boolean);
}

// Where an <item> stands decides whether it is an item of some array, or one
// that neither reading takes while whoever wrote it believes it counts.
TEST(SettingsCheckReadings, ItemOutsideAnyArrayIsAFinding) {
    const zelt_test::ScratchDir dir;
    const std::string head = "<?xml version=\"1.0\"?>\n<resources>\n";
    const std::string array =
        "<string-array name=\"sharedCameraInfo\">\n<item>REAR_MASTER</item>\n</string-array>\n";
    const struct {
        const char* name;
        std::string content;
        std::vector<Expected> findings;
    } cases[] = {
        {"root",
         "<item>REAR_TELE</item>\n",
         {{"array-missing", 1, 1, "no sharedCameraInfo array"},
          {"item-outside-array", 1, 1,
           "(it is the root element), so neither the library nor an XML reader takes "
           "it as an item; the file has no sharedCameraInfo array"}}},
        {"in another element",
         head + array + "<bool name=\"x\"><item>REAR_TELE</item></bool>\n</resources>\n",
         {{"item-outside-array", 6, 16, "(inside <bool name=\"x\"> opened at 6:1)"}}},
        {"before the array",
         head + "<item>REAR_TELE</item>\n" + array + "</resources>\n",
         {{"item-outside-array", 3, 1, "the sharedCameraInfo array ends at 6:1"}}},
        {"array never closed",
         head + "<item>REAR_TELE</item>\n<string-array name=\"sharedCameraInfo\">\n",
         {{"item-outside-array", 3, 1, "the sharedCameraInfo array opened at 4:1 has no end tag"},
          {"array-not-recognised", 4, 1, "no closing </string-array>"},
          {"not-well-formed", 5, 1, "Premature end of data"}}},
        // Items of other arrays, plurals and styles (with an attribute or
        // without one, like an item of the array), a resource declaration
        // and a prefixed element are none.
        {"where items belong",
         head + array +
             "<integer-array name=\"a\"><item>1</item></integer-array>\n<array "
             "name=\"b\"><item>c</item></array>\n"
             "<plurals name=\"p\"><item quantity=\"one\">x</item></plurals>\n"
             "<plurals name=\"q\"><item>x</item></plurals>\n"
             "<style name=\"s\"><item>x</item></style>\n<item type=\"bool\" name=\"f\">false</item>\n"
             "<x:item xmlns:x=\"urn:x\">REAR_TELE</x:item>\n</resources>\n",
         {}},
        // The library's block runs on and takes it: item-extra says so.
        {"taken by the library",
         head + "<string-array name=\"sharedCameraInfo\">\n</string-array >\n<item>REAR_TELE</item>\n"
                "<string-array name=\"other\"></string-array>\n</resources>\n",
         {{"item-extra", 5, 1, "after the array's end at 4:1"},
          {"block-runs-on", 6, 28, "<string-array name=\"other\">"}}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("stray.xml", c.content);
        const zelt_test::CapturedRun run = runChecker({path});
        EXPECT_EQ(run.exitCode, c.findings.empty() ? 0 : 1) << c.name << "\n" << run.err;
        const std::vector<Diagnostic> got = textDiagnostics(run.out, path);
        ASSERT_EQ(got.size(), c.findings.size()) << c.name << "\n" << run.out;
        for (size_t i = 0; i < got.size(); ++i) {
            const Expected& e = c.findings[i];
            EXPECT_EQ(got[i].kind, e.kind) << c.name << ", finding " << i << "\n" << run.out;
            EXPECT_EQ(got[i].line, e.line) << c.name << ", finding " << i << "\n" << run.out;
            EXPECT_EQ(got[i].column, e.column) << c.name << ", finding " << i << "\n" << run.out;
            EXPECT_NE(got[i].message.find(e.mentions), std::string::npos)
                << c.name << ", finding " << i << " should mention " << e.mentions << ": " << got[i].message;
        }
    }
}

// ------------------------------------------------------------ command line

TEST(SettingsCheckCommandLine, ExitStatusAcrossFiles) {
    const std::string clean = fixturePath("clean.xml");
    const std::string finding = fixturePath("second_array.xml");
    const std::string absent = fixturePath("no-such-file.xml");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        size_t jsonLines;
        size_t errLines;
    } cases[] = {
        {{"--json", clean}, 0, 1, 0},
        {{"--json", clean, clean}, 0, 2, 0},
        {{"--json", clean, finding}, 1, 2, 0},
        {{"--json", finding, clean}, 1, 2, 0},
        // A file that cannot be read: one line on stderr and one JSON line,
        // the others still checked.
        {{"--json", absent, finding}, 2, 2, 1},
        {{"--json", finding, absent, clean}, 2, 3, 1},
        {{"--json", fixturePath("")}, 2, 1, 1},  // a folder
        {{absent, clean}, 2, 0, 1},              // text: the clean file's report only
        {{"--bogus", clean}, 2, 0, 1},
        {{"--", "--json"}, 2, 0, 1},  // after --, a file named --json
    };
    for (const auto& c : cases) {
        const zelt_test::CapturedRun run = runChecker(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.err;
        const bool json = c.args.front() == "--json";
        if (json) {
            EXPECT_EQ(lines(run.out).size(), c.jsonLines) << shown << "\n" << run.out;
        }
        EXPECT_EQ(lines(run.err).size(), c.errLines) << shown << "\n" << run.err;
        for (const std::string& l : json ? lines(run.out) : std::vector<std::string>()) {
            zelt_json::Value v;
            zelt_json::Parser p(l);
            EXPECT_TRUE(p.parse(v)) << shown << ": " << l;
        }
        for (const std::string& l : lines(run.err)) EXPECT_EQ(l.rfind("zelt-settings-check: ", 0), 0u) << l;
    }
}

// Why a file cannot be read, on stderr and in its JSON line, for each kind of
// path the library's reader refuses.
TEST(SettingsCheckCommandLine, UnreadableFileGivesTheSystemsReason) {
    const zelt_test::ScratchDir dir;
    const std::string fifo = dir.path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string locked = dir.write("locked.xml", "<resources/>\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const bool root = geteuid() == 0;  // root opens it all the same
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fixturePath("no-such-file.xml"), "No such file or directory"},
        {fixturePath("clean.xml/settings.xml"), "Not a directory"},
        {fixturePath(""), "Is a directory"},
        {fifo, "not a regular file (a FIFO)"},
        {"/dev/null", "not a regular file (a device)"},
        {locked, root ? nullptr : "Permission denied"},
    };
    for (const auto& c : cases) {
        if (c.reason == nullptr) continue;
        const zelt_test::CapturedRun run = runChecker({"--json", c.path});
        EXPECT_EQ(run.exitCode, 2) << c.path;
        EXPECT_EQ(run.err, "zelt-settings-check: " + c.path + ": cannot be read: " + c.reason + "\n");
        const std::vector<std::string> out = lines(run.out);
        ASSERT_EQ(out.size(), 1u) << run.out;
        const zelt_json::Value v = parseJsonLine(out[0]);
        EXPECT_EQ(v.keys(), (Keys{"file", "readable", "reason"})) << out[0];
        if (v.get("reason") == nullptr) continue;
        EXPECT_EQ(v.get("file")->string, c.path);
        EXPECT_FALSE(v.get("readable")->boolean);
        EXPECT_EQ(v.get("reason")->string, c.reason);
    }
}

// --help says what no FILE and "-" mean, the output forms and the exit codes.
TEST(SettingsCheckCommandLine, HelpSaysWhatTheProgramDoes) {
    const zelt_test::CapturedRun run = runChecker({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(
        run.out.rfind(
            "usage: zelt-settings-check [--json | --fix [--in-place]] [--quiet] [--sarif FILE] [FILE...]\n",
            0),
        0u)
        << run.out;
    for (const char* part :
         {"No FILE: the file the library reads on the device, /odm/etc/krt/product_settings.xml",
          "A FILE of - is standard input", "FILE:LINE:COL: warning: MESSAGE [KIND]", "--json", "--quiet",
          "--sarif FILE", "SARIF 2.1.0", "--version", "--fix", "unified diff", "--in-place",
          "Exit status: 0 no findings in any file; 1 findings; 2", "With --fix:"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    EXPECT_EQ(runChecker({"-h"}).out, run.out);
}

// The README shows --help as the program prints it.
TEST(SettingsCheckCommandLine, TheReadmeShowsTheProgramsOwnHelp) {
    const std::string help = runChecker({"--help"}).out;
    ASSERT_EQ(help.rfind("usage: ", 0), 0u) << help;
    const std::string readme = zelt_test::readFile(ZELT_SETTINGS_CHECK_README);
    EXPECT_NE(readme.find("```\n" + help + "```\n"), std::string::npos)
        << ZELT_SETTINGS_CHECK_README << " does not show --help as it is:\n"
        << help;
}

// Every finding kind is listed by --help with what it says, has its row in
// the table of kinds in the tool's README, and is produced by a fixture; no
// fixture or README row names a kind --help does not list; and the README's
// steps for a new kind name the files that hold what they say.
TEST(SettingsCheckCommandLine, EveryKindIsInTheHelpTheReadmeAndAFixture) {
    const zelt_test::CapturedRun run = runChecker({"--help"});
    ASSERT_EQ(run.exitCode, 0);
    std::set<std::string> listed;
    bool inKinds = false;
    for (const std::string& l : lines(run.out)) {
        if (l == "Finding kinds:") {
            inKinds = true;
        } else if (inKinds && l.empty()) {
            break;
        } else if (inKinds) {
            const size_t begin = l.find_first_not_of(' ');
            const size_t end = l.find(' ', begin);
            ASSERT_NE(end, std::string::npos) << "a kind without a summary: " << l;
            EXPECT_NE(l.find_first_not_of(' ', end), std::string::npos) << "a kind without a summary: " << l;
            listed.insert(l.substr(begin, end - begin));
        }
    }
    ASSERT_GE(listed.size(), 2u) << run.out;

    std::set<std::string> fixtured;
    for (const FixtureCase& c : fixtures()) {
        for (const Expected& e : c.findings) fixtured.insert(e.kind);
    }
    // The README's table rows read "| pitfall | `kind` | what it says |".
    const std::string readme = zelt_test::readFile(ZELT_SETTINGS_CHECK_README);
    std::set<std::string> documented;
    for (const std::string& l : lines(readme)) {
        if (l.rfind("| ", 0) != 0) continue;
        // The second cell; the first never holds a '|'.
        const size_t open = l.find(" | ", 1);
        const size_t close = open == std::string::npos ? open : l.find(" | ", open + 3);
        if (close == std::string::npos) continue;
        const std::string cell = l.substr(open + 3, close - open - 3);
        if (cell.size() > 2 && cell.front() == '`' && cell.back() == '`' &&
            cell.find('`', 1) == cell.size() - 1)
            documented.insert(cell.substr(1, cell.size() - 2));
    }
    EXPECT_EQ(fixtured, listed) << "each kind --help lists needs a fixture that produces it, and back";
    EXPECT_EQ(documented, listed) << "each kind --help lists needs its row in " << ZELT_SETTINGS_CHECK_README;

    // The README's "Adding a finding kind" names the files a new kind goes
    // in: each exists (tests/... in the tree, the rest in the checker's
    // folder), and among them are those that hold the enumerators, the table's
    // rows and the list of rules, so that a move leaves the list untrue here.
    const size_t section = readme.find("\n### Adding a finding kind\n");
    ASSERT_NE(section, std::string::npos)
        << ZELT_SETTINGS_CHECK_README << " has no \"Adding a finding kind\"";
    const size_t sectionEnd = readme.find("\n#", section + 1);
    const std::string steps = readme.substr(section, sectionEnd - section);
    const std::string checkerDir = std::string(ZELT_SETTINGS_CHECK_README)
                                       .substr(0, std::string(ZELT_SETTINGS_CHECK_README).rfind('/') + 1);
    const std::string treeDir = checkerDir + "../../";
    std::string named;  // the named files' texts, together
    size_t files = 0;
    for (size_t open = steps.find('`'); open != std::string::npos; open = steps.find('`', open + 1)) {
        const size_t close = steps.find('`', open + 1);
        ASSERT_NE(close, std::string::npos) << steps;
        const std::string path = steps.substr(open + 1, close - open - 1);
        open = close;
        if (path.find('/') == std::string::npos || path.find(' ') != std::string::npos) continue;
        const std::string full = (path.rfind("tests/", 0) == 0 ? treeDir : checkerDir) + path;
        struct stat st;
        EXPECT_EQ(stat(full.c_str(), &st), 0)
            << "\"Adding a finding kind\" names " << path << ", not in the tree";
        if (S_ISREG(st.st_mode)) {
            named += zelt_test::readFile(full);
            ++files;
        }
    }
    EXPECT_GE(files, 3u) << steps;
    // (Each in two parts, so that this file, which is among them, does not
    // hold it.)
    for (const char* holds : {"enum class "
                              "FindingKind ",
                              "FindingKindInfo "
                              "kFindingKinds[kFindingKindCount] = {",
                              "Rule "
                              "kRules[]",
                              "fixtures"
                              "() {"})
        EXPECT_NE(named.find(holds), std::string::npos)
            << "\"Adding a finding kind\" names no file that holds " << holds;
}

// "-" is standard input, as for xmllint: from a file or a pipe, reported
// under the name "-" exactly as the file is under its own.
TEST(SettingsCheckCommandLine, DashReadsStandardInput) {
    const std::string path = fixturePath("item_unknown.xml");
    const zelt_test::CapturedRun byPath = runChecker({path});
    std::string expected;
    for (const std::string& l : lines(byPath.out))
        expected += (l.rfind(path, 0) == 0 ? "-" + l.substr(path.size()) : l) + "\n";
    const std::vector<std::string> checker = zelt_test::behindEmulator({ZELT_SETTINGS_CHECK, "-"});
    for (const char* how : {"exec \"$@\" <\"$0\"", "cat \"$0\" | \"$@\""}) {
        std::vector<std::string> argv{"/bin/sh", "-c", how, path};
        argv.insert(argv.end(), checker.begin(), checker.end());
        const zelt_test::CapturedRun run = zelt_test::runCommand(argv, zelt_test::testEnvironment());
        EXPECT_EQ(run.exitCode, 1) << how << "\n" << run.err;
        EXPECT_EQ(run.err, "") << how;
        EXPECT_EQ(run.out, expected) << how;
    }
    // Among other files, in the JSON form too.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" <\"$0\"", path};
    for (const std::string& a :
         zelt_test::behindEmulator({ZELT_SETTINGS_CHECK, "--json", fixturePath("clean.xml"), "-"}))
        argv.push_back(a);
    const zelt_test::CapturedRun run = zelt_test::runCommand(argv, zelt_test::testEnvironment());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out;
    const zelt_json::Value v = parseJsonLine(out[1]);
    expectJsonShape(v);
    if (HasFailure()) return;
    EXPECT_EQ(v.get("file")->string, "-");
    EXPECT_EQ(v.get("findings")->array.size(), 3u) << out[1];
}

// ------------------------------------------------------------ hostile XML

// Entities and a DTD that point outside the file: nothing may be opened,
// nothing fetched. inotify sees any open of the two files; a listening socket
// sees any connection attempt.
TEST(SettingsCheckHostile, ExternalEntitiesAndDtdAreNeitherReadNorFetched) {
    const zelt_test::ScratchDir dir;
    const std::string secret = dir.write("secret.txt", "SECRET-MARKER-ENTITY");
    const std::string dtd = dir.write("defs.dtd", "<!ENTITY fromDtd \"SECRET-MARKER-DTD\">\n");

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";

    const std::string path =
        dir.write("settings.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE resources SYSTEM \"file://" + dtd +
                                      "\" [\n"
                                      "  <!ENTITY file SYSTEM \"file://" +
                                      secret +
                                      "\">\n"
                                      "  <!ENTITY net SYSTEM \"" +
                                      url +
                                      "\">\n"
                                      "  <!ENTITY % remote SYSTEM \"" +
                                      url +
                                      "\"> %remote;\n]>\n"
                                      "<resources>\n<string-array name=\"sharedCameraInfo\">\n"
                                      "<item>&file;</item>\n<item>&net;</item>\n<item>&fromDtd;</item>\n"
                                      "<item>REAR_TELE</item>\n</string-array>\n</resources>\n");

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
    ASSERT_GE(inotify_add_watch(watch, dtd.c_str(), IN_OPEN | IN_ACCESS), 0);

    const zelt_test::CapturedRun run = runChecker({"--json", path});
    char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    EXPECT_EQ(n, -1) << "the checker opened or read " << secret << " or " << dtd;
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the checker connected to " << url;
    close(watch);
    close(listener);

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out.find("SECRET-MARKER"), std::string::npos) << run.out;
    const zelt_json::Value v = parseJsonLine(lines(run.out).at(0));
    std::vector<std::string> xmlTexts;
    for (const zelt_json::Value& i : v.get("xml")->get("items")->array)
        xmlTexts.push_back(i.get("text")->string);
    EXPECT_EQ(xmlTexts, std::vector<std::string>{"REAR_TELE"});
    EXPECT_EQ(numbers(v.get("library")->get("types")), std::vector<int>{3});

    // The fixtures that name a DTD and an entity beside them: neither file
    // is opened, in a check or a --fix of them.
    const int fixtureWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fixtureWatch, 0);
    for (const char* beside : {"external_dtd.dtd", "external_entity.txt"})
        ASSERT_GE(inotify_add_watch(fixtureWatch, fixturePath(beside).c_str(), IN_OPEN | IN_ACCESS), 0)
            << beside;
    for (const char* fixture : {"external_dtd.xml", "external_entity.xml"}) {
        const zelt_test::CapturedRun checked = runChecker({"--json", fixturePath(fixture)});
        EXPECT_EQ(checked.exitCode, 1) << fixture << "\n" << checked.err;
        EXPECT_NE(checked.out.find("\"kind\":\"external-entity\""), std::string::npos) << checked.out;
        // Nothing to rewrite: the item refers to what the check does not read.
        const zelt_test::CapturedRun fixed = runChecker({"--fix", fixturePath(fixture)});
        EXPECT_EQ(fixed.exitCode, 1) << fixture << "\n" << fixed.err;
        EXPECT_EQ(fixed.out, "") << fixture;
        EXPECT_NE(fixed.err.find("[external-entity]"), std::string::npos) << fixed.err;
    }
    EXPECT_EQ(read(fixtureWatch, events, sizeof events), -1)
        << "the checker opened a file beside the fixtures";
    EXPECT_EQ(errno, EAGAIN);
    close(fixtureWatch);
}

// Inputs that break naive readers: none may crash or hang the checker, and
// each still gets a report.
TEST(SettingsCheckHostile, BrokenAndDeepInputsStillGetAReport) {
    const zelt_test::ScratchDir dir;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"nul_bytes",
         std::string("<resources>\0<string-array name=\"sharedCameraInfo\"><item>REAR_TELE</item>"
                     "</string-array></resources>",
                     100)},
        {"deep_nesting", std::string(100000, '\0')},  // filled below
        {"unclosed_item_at_end", "<resources><string-array name=\"sharedCameraInfo\"><item>REAR_TELE"},
        {"whitespace_before_stray_lt", "<resources><string-array name=\"sharedCameraInfo\"><item>" +
                                           std::string(300000, ' ') +
                                           "<b/></item><item>REAR_MASTER</item></string-array></resources>"},
        {"quadratic_attributes", "<resources " + std::string(200000, 'a') + "=\"1\"></resources>"},
        // UTF-16 of an odd length, which does not decode: libxml2 reads the
        // bytes, and an end tag is looked for where there is none.
        {"odd_length_utf16", std::string("\xff\xfe<\0i\0t\0e\0m\0>\0R\0<\0/\0i\0", 23)},
    };
    for (const auto& c : cases) {
        std::string content = c.content;
        if (std::string(c.name) == "deep_nesting") {
            content.clear();
            for (int i = 0; i < 20000; ++i) content += "<string-array name=\"sharedCameraInfo\">";
            content += "<item>REAR_TELE</item>";
        }
        const std::string path = dir.write(std::string(c.name) + ".xml", content);
        const zelt_test::CapturedRun run = runChecker({"--json", path});
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << c.name << ": exit " << run.exitCode << "\n"
                                                            << run.err;
        ASSERT_EQ(lines(run.out).size(), 1u) << c.name;
        const zelt_json::Value v = parseJsonLine(lines(run.out)[0]);
        expectJsonShape(v);
    }
}

// Entities that libxml2's own limits let through, but that expand to
// gigabytes when every item repeats them: the check of each stays within an
// address space of 4 times the file's size plus 64 MiB, reports
// entity-expansion at the reference where its budget for expanded text (twice
// the file's size, at least 1 MiB) ran out, and exits normally.
TEST(SettingsCheckHostile, EntityExpansionStaysWithinItsBudget) {
    if (underAddressSanitizer())
        GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
    // Behind an emulator the limit would hold the emulator (its translation
    // buffer alone is larger), not the checker: there the check runs without
    // it, and the limit is held on native builds.
    const bool emulated = !zelt_test::behindEmulator({}).empty();
    if (!emulated) {
        ASSERT_EQ(access(kPrlimit, X_OK), 0) << kPrlimit << " (util-linux) is needed";
    }
    const zelt_test::ScratchDir dir;
    auto repeated = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        const char* name;
        std::string content;
        size_t line;  // of the reference where the budget runs out
        size_t column;
    } cases[] = {
        // 1,000 bytes referenced 1,000 times by a second entity, used in
        // 5,000 items: 5 GB expanded; the second item's reference exhausts
        // the 1 MiB budget.
        {"nested",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY a \"" + std::string(1000, 'x') +
             "\">\n<!ENTITY b \"" + repeated("&a;", 1000) +
             "\">\n]>\n<resources>\n<string-array name=\"sharedCameraInfo\">\n" +
             repeated("<item>&b;</item>\n", 5000) + "</string-array>\n</resources>\n",
         9, 7},
        // One entity of 100 KB in 4,000 items: 400 MB expanded; the
        // eleventh item's reference exhausts the budget.
        {"large",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY big \"" + std::string(100000, 'y') +
             "\">\n]>\n<resources>\n  <string-array name=\"sharedCameraInfo\">\n" +
             repeated("    <item>&big;</item>\n", 4000) + "  </string-array>\n</resources>\n",
         17, 11},
        // The same budget holds for attribute values: the 100 KB entity as
        // the name of 4,000 look-alike arrays, whose names are read.
        {"attributes",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY big \"" + std::string(100000, 'y') +
             "\">\n]>\n<resources>\n" + repeated("<String-Array name=\"&big;\"></String-Array>\n", 4000) +
             "</resources>\n",
         16, 21},
        // A file of about 725 KB, between 512 KiB and 1 MiB: its budget is
        // twice its size, above the floor, so fourteen copies of the 100 KB
        // entity fit and the fifteenth item's reference exhausts it (with
        // the floor alone it would be the eleventh).
        {"twice_the_size",
         [&repeated] {
             const std::string head = "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY big \"" +
                                      std::string(100000, 'y') + "\">\n]>\n<resources>\n<!-- ";
             const std::string tail = " -->\n  <string-array name=\"sharedCameraInfo\">\n" +
                                      repeated("    <item>&big;</item>\n", 40) +
                                      "  </string-array>\n</resources>\n";
             return head + std::string(725000 - head.size() - tail.size(), 'z') + tail;
         }(),
         22, 11},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(std::string(c.name) + ".xml", c.content);
        const size_t budget = std::max<size_t>(2 * c.content.size(), 1u << 20);
        for (const bool json : {false, true}) {
            std::vector<std::string> argv{ZELT_SETTINGS_CHECK};
            if (json) argv.push_back("--json");
            argv.push_back(path);
            argv = emulated ? zelt_test::behindEmulator(argv) : withinCheckBound(c.content.size(), argv);
            const zelt_test::CapturedRun run = zelt_test::runCommand(argv, zelt_test::testEnvironment());
            EXPECT_EQ(run.exitCode, 1) << c.name << (json ? " --json" : "") << "\n" << run.err;
            EXPECT_EQ(run.err, "") << c.name;
            // What is printed comes from the texts within the budget, not
            // from what the entities would expand to.
            EXPECT_LT(run.out.size(), 4 * budget) << c.name;
            std::vector<Diagnostic> expansion;
            if (json) {
                ASSERT_EQ(lines(run.out).size(), 1u) << c.name;
                const zelt_json::Value v = parseJsonLine(lines(run.out)[0]);
                expectJsonShape(v);
                if (HasFailure()) return;
                for (const zelt_json::Value& f : v.get("findings")->array) {
                    if (f.get("kind")->string == "entity-expansion")
                        expansion.push_back(
                            {f.get("kind")->string, static_cast<size_t>(f.get("line")->number),
                             static_cast<size_t>(f.get("column")->number), f.get("message")->string});
                }
            } else {
                for (const Diagnostic& d : textDiagnostics(run.out, path))
                    if (d.kind == "entity-expansion") expansion.push_back(d);
            }
            ASSERT_EQ(expansion.size(), 1u) << c.name << (json ? " --json" : "");
            EXPECT_EQ(expansion[0].line, c.line) << c.name;
            EXPECT_EQ(expansion[0].column, c.column) << c.name;
            EXPECT_NE(expansion[0].message.find(std::to_string(budget) + " bytes"), std::string::npos)
                << expansion[0].message;
        }
    }
}

// Whatever a file holds, and however densely (a finding, an item, an array or
// an element in every few bytes), its check stays within an address space of
// 4 times its size plus 64 MiB: the first 10,000 findings in file order are
// kept and the others counted, and the JSON line says how many.
TEST(SettingsCheckHostile, EveryKindOfContentStaysWithinTheBound) {
    if (const char* why = addressSpaceLimitUnavailable()) GTEST_SKIP() << why;
    ASSERT_EQ(access(kPrlimit, X_OK), 0) << kPrlimit << " (util-linux) is needed";
    const zelt_test::ScratchDir dir;
    constexpr size_t kSize = 16u << 20;
    const std::string head = "<?xml version=\"1.0\"?>\n<resources>\n";
    const std::string array = "<string-array name=\"sharedCameraInfo\">\n";
    const std::string arrayEnd = "</string-array>\n</resources>\n";
    const std::string tele = array + "<item>REAR_TELE</item></string-array>\n</resources>\n";
    // UTF-16LE with a byte order mark, of text given as UTF-16.
    const auto utf16 = [](const std::u16string& s, bool bom) {
        std::string out = bom ? "\xff\xfe" : "";
        for (char16_t c : s) {
            out += static_cast<char>(c & 0xff);
            out += static_cast<char>(c >> 8);
        }
        return out;
    };
    std::string namespaceDefaults = "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ATTLIST c";
    for (int i = 0; i < 600; ++i)
        namespaceDefaults += " xmlns:p" + std::to_string(i) + " CDATA \"urn:p" + std::to_string(i) + "\"";
    namespaceDefaults += ">\n]>\n<resources>\n" + array;
    const struct {
        const char* name;
        std::string prefix, unit, suffix;
        size_t findingsPerUnit;
        size_t extraFindings;
        size_t units;  // 0: as many as make the file 16 MiB
    } cases[] = {
        {"unknown items", head + array, "<item>X</item>\n", arrayEnd, 1, 0, 0},  // item-unknown
        {"references", head + array, "<item>&amp;</item>", arrayEnd, 2, 0, 0},   // item-differs, item-unknown
        {"attributes", head + array, "<item a=\"\">REAR_TELE</item>", arrayEnd, 1, 0, 0},  // item-ignored
        {"items in a comment", head + "<!--" + array, "<item>A</item>", "</string-array>-->\n</resources>\n",
         1, 1, 0},                                                    // item-extra, array-in-comment
        {"stray children", head + array, "<x/>", arrayEnd, 1, 0, 0},  // element-unexpected
        {"arrays", head, "<string-array name=\"sharedCameraInfo\"/>", "</resources>\n", 1, 0,
         0},  // second-array
        {"look-alikes", head, "<String-Array name=\"sharedCameraInfo\"/>", "</resources>\n", 1, 0, 0},
        {"empty items", head + array, "<item/>", arrayEnd, 0, 0, 0},
        {"tiny elements", head, "<a/>", tele, 0, 0, 0},
        {"comments", head, "<!---->", tele, 0, 0, 0},
        // Inside one item, whose text the XML reader reads: item-ignored.
        {"tiny elements in an item", head + array + "<item>", "<a/>", "REAR_TELE</item>" + arrayEnd, 0, 1, 0},
        {"comments in an item", head + array + "<item>", "<!---->", "REAR_TELE</item>" + arrayEnd, 0, 1, 0},
        {"items holding an element", head + array, "<item><b>x</b></item>", arrayEnd, 1, 0,
         0},  // item-ignored
        // A DTD that gives each of 10,000 children of the array 600
        // namespace declarations: element-unexpected, from 54 KB.
        {"namespace defaults", namespaceDefaults, "<c/>", arrayEnd, 1, 0, 10000},
        // Every character two bytes in UTF-8 (from one in ISO-8859-1) or three
        // (from two in UTF-16): decoded into exactly that.
        {"ISO-8859 high bytes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<resources>\n",
         "<s>" + std::string(1000, '\xe9') + "</s>\n", tele, 0, 0, 0},
        {"UTF-16 high characters", utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<resources>\n", true),
         utf16(u"<s>" + std::u16string(1000, u'\u20ac') + u"</s>\n", false),
         utf16(u"<string-array "
               u"name=\"sharedCameraInfo\">\n<item>REAR_TELE</item></string-array>\n</resources>\n",
               false),
         0, 1, 0},  // array-not-recognised: the library sees no tag in UTF-16
        // A reference to 40 bytes in each item: item-differs and item-unknown,
        // and entity-expansion once the budget is spent.
        {"references to an entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY e \"" + std::string(40, 'y') +
             "\">\n]>\n<resources>\n" + array,
         "<item>&e;</item>\n", arrayEnd, 2, 1, 0},
        // A reference to an entity that brings an item, in every 16 bytes
        // of the array: an item of the XML's reading each, item-from-entity.
        {"references to an entity that brings an item",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY i \"<item>X</item>\">\n]>\n<resources>\n" +
             array,
         "&i;" + std::string(12, ' ') + "\n", arrayEnd, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const size_t units =
            c.units != 0 ? c.units : (kSize - c.prefix.size() - c.suffix.size()) / c.unit.size();
        std::string content = c.prefix;
        content.reserve(kSize);
        for (size_t i = 0; i < units; ++i) content += c.unit;
        content += c.suffix;
        const std::string path = dir.write("dense.xml", content);
        const std::string sarif = dir.path() + "/dense.sarif";  // written too, within the same bound
        const size_t total = units * c.findingsPerUnit + c.extraFindings;
        const zelt_test::CapturedRun run = zelt_test::runCommand(
            withinCheckBound(content.size(), {ZELT_SETTINGS_CHECK, "--json", "--sarif", sarif, path}),
            zelt_test::testEnvironment());
        EXPECT_EQ(run.exitCode, total == 0 ? 0 : 1) << c.name << "\n" << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        const std::vector<std::string> out = lines(run.out);
        ASSERT_EQ(out.size(), 1u) << c.name;
        const zelt_json::Value v = parseJsonLine(out[0]);
        const zelt_json::Value* findings = v.get("findings");
        const zelt_json::Value* notKept = v.get("findingsNotKept");
        ASSERT_NE(findings, nullptr) << c.name;
        ASSERT_NE(notKept, nullptr) << c.name;
        const size_t kept = findings->array.size();
        EXPECT_EQ(kept, std::min<size_t>(total, 10000)) << c.name;
        EXPECT_EQ(static_cast<size_t>(notKept->number), total - std::min<size_t>(total, 10000)) << c.name;
        // The ones kept are the first in file order.
        size_t previous = 0;
        for (const zelt_json::Value& f : findings->array) {
            const size_t line = static_cast<size_t>(f.get("line")->number);
            EXPECT_GE(line, previous) << c.name;
            previous = line;
        }
        // The SARIF log holds the same findings kept.
        zelt_json::Value log;
        const std::string logText = zelt_test::readFile(sarif);
        zelt_json::Parser parser(logText);
        ASSERT_TRUE(parser.parse(log)) << c.name << ": the SARIF log is not one JSON document";
        EXPECT_EQ(log.get("runs")->array.at(0).get("results")->array.size(), kept) << c.name;
    }
}

// The text report says how many findings it does not show, and counts them
// in its last line.
TEST(SettingsCheckHostile, TextReportCountsTheFindingsItDoesNotShow) {
    const zelt_test::ScratchDir dir;
    std::string content = "<resources>\n<string-array name=\"sharedCameraInfo\">\n";
    for (int i = 0; i < 10003; ++i) content += "<item>X</item>\n";
    content += "</string-array>\n</resources>\n";
    const std::string path = dir.write("many.xml", content);
    const zelt_test::CapturedRun run = runChecker({path});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Diagnostic> shown = textDiagnostics(run.out, path);
    ASSERT_EQ(shown.size(), 10000u);
    EXPECT_EQ(shown.front().line, 3u);
    EXPECT_EQ(shown.back().line, 10002u);
    EXPECT_NE(
        run.out.find(path + ": 3 more finding(s) after these, not shown: the check keeps the first 10000 in "
                            "file order\n"),
        std::string::npos)
        << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
    EXPECT_NE(run.out.find(path + ": 10003 finding(s); the item lists agree\n"), std::string::npos);
}

// ------------------------------------------------------------ details

// A file's findings as the JSON line gives them.
std::vector<Diagnostic> jsonDiagnostics(const zelt_json::Value& v) {
    std::vector<Diagnostic> out;
    const zelt_json::Value* findings = v.get("findings");
    if (findings == nullptr) return out;
    for (const zelt_json::Value& f : findings->array)
        out.push_back({f.get("kind")->string, static_cast<size_t>(f.get("line")->number),
                       static_cast<size_t>(f.get("column")->number), f.get("message")->string});
    return out;
}

// The failures the running test has had: a case of a table whose JSON line
// does not have the shape is skipped, and the later cases still checked.
size_t failuresSoFar() {
    return static_cast<size_t>(
        testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count());
}

// The one finding of `kind` at line:column, failing the test unless there is
// exactly one.
Diagnostic findingAt(const std::vector<Diagnostic>& all, const std::string& kind, size_t line,
                     size_t column) {
    std::vector<Diagnostic> found;
    for (const Diagnostic& d : all)
        if (d.kind == kind && d.line == line && d.column == column) found.push_back(d);
    EXPECT_EQ(found.size(), 1u) << kind << " at " << line << ":" << column;
    return found.empty() ? Diagnostic() : found[0];
}

// "Did you mean" for an item within two edits of a rear camera's name (case
// aside), and for an element within two edits of <item>: an insertion, two
// deletions, two substitutions, a prefix; none three edits away or for an
// unrelated name.
TEST(SettingsCheckHints, DidYouMeanOnlyWithinTwoEdits) {
    const struct {
        const char* line;  // inside the array
        const char* kind;
        const char* hint;  // the message's end, or nullptr for none
    } cases[] = {
        {"<item>REAR_TEL</item>", "item-unknown", "; did you mean REAR_TELE?"},     // an insertion
        {"<item>REAR_TELEEE</item>", "item-unknown", "; did you mean REAR_TELE?"},  // two deletions
        {"<item>REAR_TEEL</item>", "item-unknown", "; did you mean REAR_TELE?"},    // two substitutions
        {"<item>REAR_TELEEEE</item>", "item-unknown", nullptr},                     // three
        {"<item>Rear_UltraWid</item>", "item-unknown", "; did you mean REAR_ULTRAWIDE?"},
        {"<item>FRONT_MAIN</item>", "item-unknown", nullptr},
        {"<itm>REAR_TELE</itm>", "element-unexpected", "; did you mean <item>?"},
        {"<ITEM>REAR_TELE</ITEM>", "element-unexpected", "; did you mean <item>?"},
        {"<x:item>REAR_TELE</x:item>", "element-unexpected", "; did you mean <item>?"},
        {"<itemss>REAR_TELE</itemss>", "element-unexpected", "; did you mean <item>?"},
        {"<x:items>REAR_TELE</x:items>", "element-unexpected", nullptr},
        {"<description>REAR_TELE</description>", "element-unexpected", nullptr},
    };
    std::string content =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources xmlns:x=\"urn:example:overlay\">\n"
        "    <string-array name=\"sharedCameraInfo\">\n";
    for (const auto& c : cases) content += std::string("        ") + c.line + "\n";
    content += "    </string-array>\n</resources>\n";
    const zelt_test::ScratchDir dir;
    const std::string path = dir.write("hints.xml", content);
    const zelt_test::CapturedRun run = runChecker({path});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Diagnostic> got = textDiagnostics(run.out, path);
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]) << run.out;
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(got[i].kind, c.kind) << c.line;
        EXPECT_EQ(got[i].line, 4 + i) << c.line;
        const std::string& m = got[i].message;
        if (c.hint != nullptr) {
            const std::string hint = c.hint;
            EXPECT_TRUE(m.size() > hint.size() && m.compare(m.size() - hint.size(), hint.size(), hint) == 0)
                << c.line << ": " << m;
        } else {
            EXPECT_EQ(m.find("did you mean"), std::string::npos) << c.line << ": " << m;
        }
    }
}

// What looks meant as the array where there is none: a name within two
// edits of sharedCameraInfo (case aside), also on a miscased element; not
// three edits away. "Did you mean sharedCameraInfo?" only where the name is
// what is wrong, never where it is right and the element miscased.
TEST(SettingsCheckHints, ArrayLookAlikesWithinTwoEditsOfTheName) {
    const struct {
        const char* line;  // a child of the root
        const char* says;  // a part of the array-not-recognised message, or nullptr for no finding
        bool hint;         // the message ends "; did you mean sharedCameraInfo?"
    } cases[] = {
        {"<string-array name=\"sharedCamraInf\"></string-array>", "spelling: the name is \"sharedCamraInf\"",
         true},                                                                    // two deletions
        {"<string-array name=\"sharedCamrInf\"></string-array>", nullptr, false},  // three
        {"<String-array name=\"sharedCameraInfo\"></String-array>",
         "the element is <String-array>, and names are case-sensitive", false},
        {"<String-array name=\"sharedCamraInf\"></String-array>", "spelling: the name is \"sharedCamraInf\"",
         true},
    };
    std::string content = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
    for (const auto& c : cases) content += std::string("    ") + c.line + "\n";
    content += "</resources>\n";
    const zelt_test::ScratchDir dir;
    const std::string path = dir.write("look-alikes.xml", content);
    const zelt_test::CapturedRun run = runChecker({path});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Diagnostic> got = textDiagnostics(run.out, path);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        std::vector<Diagnostic> onLine;
        for (const Diagnostic& d : got) {
            if (d.line == 3 + i) onLine.push_back(d);
        }
        if (c.says == nullptr) {
            EXPECT_TRUE(onLine.empty()) << c.line << ":\n" << run.out;
            continue;
        }
        ASSERT_EQ(onLine.size(), 1u) << c.line << ":\n" << run.out;
        EXPECT_EQ(onLine[0].kind, "array-not-recognised") << c.line;
        EXPECT_EQ(onLine[0].column, 5u) << c.line;
        const std::string& m = onLine[0].message;
        EXPECT_NE(m.find(c.says), std::string::npos) << c.line << ": " << m;
        const std::string hint = "; did you mean sharedCameraInfo?";
        if (c.hint) {
            EXPECT_TRUE(m.size() > hint.size() && m.compare(m.size() - hint.size(), hint.size(), hint) == 0)
                << c.line << ": " << m;
        } else {
            EXPECT_EQ(m.find("did you mean"), std::string::npos) << c.line << ": " << m;
        }
    }
    size_t lookAlikes = 0;
    for (const auto& c : cases) lookAlikes += c.says != nullptr;
    EXPECT_EQ(got.size(), lookAlikes) << run.out;  // nothing but the look-alikes, not array-missing
}

// The array as the root element: the library reads it, but resource tools
// take only the root element's children.
TEST(SettingsCheckPlaces, ArrayThatIsTheRootElementIsMisplaced) {
    const zelt_test::ScratchDir dir;
    const std::string path = dir.write("root.xml",
                                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<string-array name=\"sharedCameraInfo\">\n"
                                       "    <item>REAR_MASTER</item>\n    <item>REAR_TELE</item>\n"
                                       "</string-array>\n");
    const zelt_test::CapturedRun run = runChecker({path});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Diagnostic> got = textDiagnostics(run.out, path);
    ASSERT_EQ(got.size(), 1u) << run.out;
    EXPECT_EQ(got[0].kind, "array-misplaced");
    EXPECT_EQ(got[0].line, 2u);
    EXPECT_EQ(got[0].column, 1u);
    EXPECT_EQ(got[0].message,
              "this sharedCameraInfo array is the root element: resource tools take only the root element's "
              "children");
    EXPECT_NE(run.out.find(path + ": library: registry: rear-master shared, rear-ultrawide not shared, "
                                  "rear-tele shared; types [0, 3]\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(path + ": 1 finding(s); the item lists agree\n"), std::string::npos) << run.out;
}

// An item right after a closing tag written "</string-array >", which the
// library does not take as the array's end: the library takes the item, and
// the finding says where the XML's array ended and what holds the item (the
// root element), whether the item follows at once or on the next line.
TEST(SettingsCheckPlaces, ItemAfterASpacedClosingTagLiesOutsideTheArray) {
    const struct {
        const char* name;
        const char* between;  // between "</string-array >" and the item
        size_t line, column;  // of the item
    } cases[] = {
        {"at once", "", 5, 21},
        {"next line", "\n    ", 6, 5},
    };
    for (const auto& c : cases) {
        const zelt_test::ScratchDir dir;
        const std::string path =
            dir.write("s.xml", std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
                                           "    <string-array name=\"sharedCameraInfo\">\n"
                                           "        <item>REAR_MASTER</item>\n"
                                           "    </string-array >") +
                                   c.between +
                                   "<item>REAR_TELE</item>\n"
                                   "    <string-array name=\"frontCameraModes\">\n"
                                   "        <item>REAR_ULTRAWIDE</item>\n"
                                   "    </string-array>\n</resources>\n");
        const zelt_test::CapturedRun run = runChecker({"--json", path});
        EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.err;
        const zelt_json::Value v = parseJsonLine(lines(run.out).at(0));
        const std::vector<Diagnostic> got = jsonDiagnostics(v);
        EXPECT_EQ(findingAt(got, "item-extra", c.line, c.column).message,
                  "the library takes \"REAR_TELE\" from here, but it lies after the array's end at 5:5, in "
                  "<resources> opened at 2:1")
            << c.name;
        const size_t after = c.line - 5;  // lines the item's line end adds
        EXPECT_EQ(findingAt(got, "item-extra", 7 + after, 9).message,
                  "the library takes \"REAR_ULTRAWIDE\" from here, but it lies after the array's end at 5:5, "
                  "in <string-array name=\"frontCameraModes\"> opened at " +
                      std::to_string(6 + after) + ":5")
            << c.name;
        EXPECT_NE(findingAt(got, "block-runs-on", 8 + after, 5)
                      .message.find("the array's own closing tag at 5:5 is written \"</string-array >\""),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(numbers(v.get("library")->get("types")), (std::vector<int>{0, 3, 2})) << c.name;
    }
}

// CR LF line ends, in UTF-8 and in UTF-16 with and without a byte order
// mark: each ends one line, in every position after the first line; columns
// count the file's bytes. A CR LF straddles the line index's first
// checkpoint (at 4096 bytes).
TEST(SettingsCheckPositions, CrLfLineEndsInEveryEncoding) {
    enum class Form { Utf8, Utf16LeBom, Utf16Le, Utf16BeBom };
    const struct {
        const char* name;
        Form form;
    } cases[] = {
        {"UTF-8", Form::Utf8},
        {"UTF-16LE", Form::Utf16LeBom},
        {"UTF-16LE without a byte order mark", Form::Utf16Le},
        {"UTF-16BE", Form::Utf16BeBom},
    };
    for (const auto& c : cases) {
        const bool utf16 = c.form != Form::Utf8;
        const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") +
                                 (utf16 ? "UTF-16" : "utf-8") + "\"?>\r\n<resources>\r\n    <!-- ";
        // The CR of line 3 at byte 4095 (UTF-8) or in the unit at 4094.
        const size_t bom = c.form == Form::Utf16LeBom || c.form == Form::Utf16BeBom ? 2 : 0;
        const size_t pad = utf16 ? (4094 - bom) / 2 - head.size() : 4095 - head.size();
        const std::string ascii = head + std::string(pad, 'x') +
                                  "\r\n         -->\r\n"
                                  "    <string-array name=\"sharedCameraInfo\">\r\n"
                                  "        <item>REAR_MASTER</item>\r\n"
                                  "        <item>REAR_TELEE</item>\r\n"
                                  "        <Item>REAR_TELE</Item>\r\n"
                                  "    </string-array>\r\n"
                                  "    <string-array name=\"sharedCameraInfo\"></string-array>\r\n"
                                  "</resources>\r\n";
        std::string bytes;
        if (c.form == Form::Utf16LeBom) bytes = "\xff\xfe";
        if (c.form == Form::Utf16BeBom) bytes = "\xfe\xff";
        for (char ch : ascii) {
            if (c.form == Form::Utf8) {
                bytes += ch;
            } else if (c.form == Form::Utf16BeBom) {
                bytes += '\0';
                bytes += ch;
            } else {
                bytes += ch;
                bytes += '\0';
            }
        }
        // Columns in characters; in UTF-16 each is two bytes.
        auto column = [utf16](size_t chars) { return utf16 ? 2 * (chars - 1) + 1 : chars; };
        std::vector<Diagnostic> expected;
        if (utf16) expected.push_back({"array-not-recognised", 5, column(5), ""});
        expected.push_back({"item-unknown", 7, column(9), ""});
        expected.push_back({"element-unexpected", 8, column(9), ""});
        expected.push_back({"second-array", 10, column(5), ""});

        const zelt_test::ScratchDir dir;
        const std::string path = dir.write("crlf.xml", bytes);
        const zelt_test::CapturedRun run = runChecker({"--json", path});
        EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.err;
        const zelt_json::Value v = parseJsonLine(lines(run.out).at(0));
        const size_t failures = failuresSoFar();
        expectJsonShape(v);
        if (failuresSoFar() != failures) continue;
        const std::vector<Diagnostic> got = jsonDiagnostics(v);
        ASSERT_EQ(got.size(), expected.size()) << c.name << "\n" << run.out;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, expected[i].kind) << c.name;
            EXPECT_EQ(got[i].line, expected[i].line) << c.name << ": " << got[i].kind;
            EXPECT_EQ(got[i].column, expected[i].column) << c.name << ": " << got[i].kind;
        }
        std::vector<size_t> xmlLines;
        for (const zelt_json::Value& item : v.get("xml")->get("items")->array)
            xmlLines.push_back(static_cast<size_t>(item.get("line")->number));
        EXPECT_EQ(xmlLines, (std::vector<size_t>{6, 7})) << c.name;
        const zelt_json::Value& lib = *v.get("library");
        EXPECT_EQ(lib.get("found")->boolean, !utf16) << c.name;
        if (!utf16) {
            EXPECT_EQ(lib.get("line")->number, 5);
            EXPECT_EQ(lib.get("column")->number, 5);
            const std::vector<zelt_json::Value>& items = lib.get("items")->array;
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(items[1].get("line")->number, 7);
            EXPECT_EQ(items[1].get("column")->number, 9);
        }
        const zelt_test::CapturedRun text = runChecker({path});
        EXPECT_NE(text.out.find(path + ": xml: sharedCameraInfo array at 5:" + std::to_string(column(5)) +
                                ", 2 item(s)\n"),
                  std::string::npos)
            << c.name << "\n"
            << text.out;
    }
}

// Errors about xml:id (a DTD that declares it other than as an ID, a value
// that is no name, a value given twice) are validity errors, as libxml2
// raises them: the file stays well-formed and is compared whole.
TEST(SettingsCheckWellFormedness, XmlIdErrorsLeaveTheFileWellFormed) {
    const std::string array =
        "    <string-array name=\"sharedCameraInfo\">\n"
        "        <item>REAR_MASTER</item>\n        <item>REAR_TELE</item>\n    </string-array>\n";
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"declared CDATA",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n  <!ATTLIST resources xml:id CDATA #IMPLIED>\n]>\n"
         "<resources>\n" +
             array + "</resources>\n"},
        {"not a name", "<?xml version=\"1.0\"?>\n<resources xml:id=\"1st\">\n" + array + "</resources>\n"},
        {"given twice",
         "<?xml version=\"1.0\"?>\n<resources xml:id=\"cameras\">\n" + array +
             "    <string-array name=\"frontCameraModes\" xml:id=\"cameras\"/>\n</resources>\n"},
    };
    for (const auto& c : cases) {
        const zelt_test::ScratchDir dir;
        const std::string path = dir.write("s.xml", c.content);
        const zelt_test::CapturedRun run = runChecker({"--json", path});
        EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.out;
        const zelt_json::Value v = parseJsonLine(lines(run.out).at(0));
        const size_t failures = failuresSoFar();
        expectJsonShape(v);
        if (failuresSoFar() != failures) continue;
        EXPECT_TRUE(v.get("xml")->get("wellFormed")->boolean) << c.name << ": " << run.out;
        EXPECT_EQ(v.get("findings")->array.size(), 0u) << c.name << ": " << run.out;
        EXPECT_EQ(v.get("xml")->get("items")->array.size(), 2u) << c.name;
        EXPECT_TRUE(v.get("agree")->boolean) << c.name;
        const zelt_test::CapturedRun text = runChecker({path});
        EXPECT_NE(text.out.find(path + ": xml: well-formed\n"), std::string::npos) << c.name << "\n"
                                                                                   << text.out;
    }
}

// An undeclared prefix on a child of the array: a namespace error, which
// makes the file not well-formed from there on, and a child that is no item;
// both reported, the child first since it starts before the error.
TEST(SettingsCheckWellFormedness, UndeclaredPrefixInTheArrayIsAnErrorAndAStrayElement) {
    const zelt_test::ScratchDir dir;
    const std::string path = dir.write("s.xml",
                                       "<?xml version=\"1.0\"?>\n<resources>\n"
                                       "    <string-array name=\"sharedCameraInfo\">\n"
                                       "        <item>REAR_MASTER</item>\n"
                                       "        <y:item>REAR_TELE</y:item>\n"
                                       "    </string-array>\n</resources>\n");
    const zelt_test::CapturedRun run = runChecker({"--json", path});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const zelt_json::Value v = parseJsonLine(lines(run.out).at(0));
    expectJsonShape(v);
    if (HasFailure()) return;
    const std::vector<Diagnostic> got = jsonDiagnostics(v);
    ASSERT_EQ(got.size(), 2u) << run.out;
    EXPECT_EQ(got[0].kind, "element-unexpected");
    EXPECT_EQ(got[0].line, 5u);
    EXPECT_EQ(got[0].column, 9u);
    EXPECT_EQ(
        got[0].message.rfind("the array holds <y:item>, which neither the library nor an XML reader", 0), 0u)
        << got[0].message;
    EXPECT_EQ(got[1].kind, "not-well-formed");
    EXPECT_EQ(got[1].line, 5u);
    EXPECT_EQ(got[1].column, 16u);
    EXPECT_EQ(
        got[1].message,
        "not well-formed XML: Namespace prefix y on item is not defined; the readings are compared only "
        "up to here");
    EXPECT_FALSE(v.get("xml")->get("wellFormed")->boolean);
    EXPECT_EQ(v.get("xml")->get("error")->string, "Namespace prefix y on item is not defined");
}

// Whether each reading found the array, and how many items each has: in
// JSON "found" on both sides, in text the count on the library: and xml:
// lines (the XML's count leaves out the empty items it drops).
TEST(SettingsCheckReadings, BothReadingsSayWhetherTheyFoundTheArrayAndHowManyItems) {
    const zelt_test::ScratchDir dir;
    const struct {
        std::string path;
        bool libraryFound;
        const char* libraryLine;  // after "FILE: library: "
        size_t libraryItems;
        bool xmlFound;
        const char* xmlLine;  // after "FILE: xml: "
        size_t xmlItems;
    } cases[] = {
        {fixturePath("clean.xml"), true, "sharedCameraInfo array at 8:5, 2 item(s)", 2, true,
         "sharedCameraInfo array at 8:5, 2 item(s)", 2},
        {fixturePath("array_single_quotes.xml"), false, "no sharedCameraInfo array", 0, true,
         "sharedCameraInfo array at 3:5, 2 item(s)", 2},
        {fixturePath("array_missing.xml"), false, "no sharedCameraInfo array", 0, false,
         "no sharedCameraInfo array", 0},
        // Found, with no item: how a product says that nothing is shared.
        {fixturePath("array_empty.xml"), true, "sharedCameraInfo array at 4:5, 0 item(s)", 0, true,
         "sharedCameraInfo array at 4:5, 0 item(s)", 0},
        // Four items, one of them typed.
        {fixturePath("item_unknown.xml"), true, "sharedCameraInfo array at 3:5, 4 item(s)", 4, true,
         "sharedCameraInfo array at 3:5, 4 item(s)", 4},
        // Only in a comment: the library reads it, an XML reader does not.
        {dir.write("comment.xml",
                   "<resources>\n<!-- <string-array name=\"sharedCameraInfo\"><item>REAR_TELE</item>"
                   "</string-array> -->\n</resources>\n"),
         true, "sharedCameraInfo array at 2:6, 1 item(s)", 1, false, "no sharedCameraInfo array", 0},
        // An item the XML reader reads as white space only: empty, and not
        // counted, where the library takes "&#32;".
        {dir.write("blank.xml",
                   "<resources>\n<string-array name=\"sharedCameraInfo\">\n<item>REAR_TELE</item>\n"
                   "<item>&#32;</item>\n<item>REAR_MASTER</item>\n</string-array>\n</resources>\n"),
         true, "sharedCameraInfo array at 2:1, 3 item(s)", 3, true,
         "sharedCameraInfo array at 2:1, 2 item(s)", 2},
    };
    for (const auto& c : cases) {
        const zelt_test::CapturedRun text = runChecker({c.path});
        EXPECT_NE(text.out.find(c.path + ": library: " + c.libraryLine + "\n"), std::string::npos)
            << c.path << "\n"
            << text.out;
        EXPECT_NE(text.out.find(c.path + ": xml: " + c.xmlLine + "\n"), std::string::npos) << c.path << "\n"
                                                                                           << text.out;
        const zelt_test::CapturedRun json = runChecker({"--json", c.path});
        const zelt_json::Value v = parseJsonLine(lines(json.out).at(0));
        const size_t failures = failuresSoFar();
        expectJsonShape(v);
        if (failuresSoFar() != failures) continue;
        EXPECT_EQ(v.get("library")->get("found")->boolean, c.libraryFound) << c.path;
        EXPECT_EQ(v.get("xml")->get("found")->boolean, c.xmlFound) << c.path;
        EXPECT_EQ(v.get("library")->get("items")->array.size(), c.libraryItems) << c.path;
        EXPECT_EQ(v.get("xml")->get("items")->array.size(), c.xmlItems) << c.path;
    }
}

// A DEL after printable bytes is a control character: the text report
// writes it escaped in both readings' item lines.
TEST(SettingsCheckReadings, TextReportEscapesADelAfterPrintableBytes) {
    const zelt_test::ScratchDir dir;
    const std::string path = dir.write("s.xml",
                                       "<resources>\n<string-array name=\"sharedCameraInfo\">\n"
                                       "<item>REAR_TELE\x7f</item>\n</string-array>\n</resources>\n");
    const zelt_test::CapturedRun run = runChecker({path});
    EXPECT_NE(run.out.find(path + ": library:   item 3:1 \"REAR_TELE\\x7f\" -> no type\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(path + ": xml:   item line 3 \"REAR_TELE\\x7f\"\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x7f'), std::string::npos) << run.out;
}

// A report that cannot be written (stdout on a full disk) is an error: one
// line on stderr with the failed write's own reason and exit status 2, in
// both forms, for a report that fits in stdio's buffer and for one far
// larger; the same for --help, --version, the SARIF log on standard output
// (where glibc drops the buffer after the failed write, so only the stream's
// error says so at the end) and --fix's diff, and with --in-place, where
// the log is all that goes there.
TEST(SettingsCheckCommandLine, ReportThatCannotBeWrittenIsAnError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    const zelt_test::ScratchDir dir;
    std::string many = "<resources>\n<string-array name=\"sharedCameraInfo\">\n";
    for (int i = 0; i < 20000; ++i) many += "<item>REAR_TELE</item>\n";
    many += "</string-array>\n</resources>\n";
    const std::string large = dir.write("large.xml", many);
    // Fixed whole, with no note: stderr has nothing else to say.
    const std::string fixable =
        dir.write("fixable.xml",
                  "<resources>\n<string-array name='sharedCameraInfo'>\n<item>REAR_TELE</item>\n"
                  "</string-array>\n</resources>\n");
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{fixturePath("clean.xml")}},
        {{"--json", fixturePath("clean.xml")}},
        {{fixturePath("second_array.xml")}},  // findings: exit 1 had it been written
        {{"--json", fixturePath("second_array.xml")}},
        {{large}},
        {{"--json", large}},
        {{"--version"}},
        {{"--help"}},
        {{"--sarif", "-", fixturePath("clean.xml")}},
        {{"--sarif", "-", large}},
        {{"--fix", fixable}},
        {{"--fix", "--in-place", "--sarif", "-", fixable}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ZELT_SETTINGS_CHECK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> full{"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
        for (const std::string& a : zelt_test::behindEmulator(argv)) full.push_back(a);
        const zelt_test::CapturedRun run = zelt_test::runCommand(full, zelt_test::testEnvironment());
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        EXPECT_EQ(run.exitCode, 2) << shown;
        EXPECT_EQ(run.err, "zelt-settings-check: cannot write the report: No space left on device\n")
            << shown;
    }
}

// Memory that runs out at any one allocation, the checker's own (operator
// new) or libxml2's: the run ends with one line and exit 2, and what it
// printed before is the start of its normal report. Never an abort (it is
// built without exceptions), never a finding made from a reading that
// stopped short.
TEST(SettingsCheckOutOfMemory, EveryAllocationFailingEndsTheRunCleanly) {
    const struct {
        const char* file;
        unsigned long stride;  // every allocation, or every stride-th for a file that makes thousands
    } cases[] = {
        {"item_bytes.xml", 1},
        {"block_runs_on.xml", 1},
        {"utf16le.xml", 1},
        {"iso_8859_1.xml", 7},
    };
    constexpr unsigned long kRunaway = 100000;
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> command{ZELT_SETTINGS_CHECK};
            if (json) command.push_back("--json");
            command.push_back(fixturePath(c.file));
            const auto run = [&command](unsigned long nth) {
                zelt_test::AllocFaultLaunch launch =
                    zelt_test::withAllocFault(command, ZELT_SETTINGS_CHECK_ALLOC_FAULT_PRELOAD, nth, false);
                launch.env.push_back("ZELT_ALLOC_FAULT_LIBXML2=1");
                return zelt_test::runCommand(zelt_test::behindEmulator(launch.command),
                                             zelt_test::testEnvironment(launch.env));
            };
            SCOPED_TRACE(std::string(c.file) + (json ? " --json" : ""));
            const zelt_test::CapturedRun normal = run(0);
            ASSERT_EQ(normal.exitCode, 1) << normal.err;
            ASSERT_EQ(normal.err, "");
            unsigned long failures = 0;
            for (unsigned long n = 1;; n += c.stride) {
                ASSERT_LT(n, kRunaway);
                const zelt_test::CapturedRun r = run(n);
                if (r.exitCode == normal.exitCode && r.err.empty()) {
                    // Fewer than n allocations: none failed.
                    EXPECT_EQ(r.out, normal.out);
                    break;
                }
                ++failures;
                EXPECT_EQ(r.exitCode, 2) << "allocation " << n << "\n" << r.err;
                EXPECT_EQ(r.err, "zelt-settings-check: out of memory\n") << "allocation " << n;
                EXPECT_EQ(normal.out.compare(0, r.out.size(), r.out), 0)
                    << "allocation " << n << ": not the start of the normal report:\n"
                    << r.out;
                if (HasFailure()) return;  // one failing allocation is enough to show
            }
            EXPECT_GT(failures, 10u) << "hardly any allocation was made to fail";
        }
    }
}

// ------------------------------------------------------------ in the sandbox

// The library reading the checker prints must be what the real library's
// registry answers for the same file at /odm: the probe is zelt-camera-info,
// the checker runs there too with no FILE (the device path).
class SettingsCheckOnDevice : public zelt_test::SandboxTestWithParam<FixtureCase> {};

TEST_P(SettingsCheckOnDevice, LibraryReadingIsTheRegistrysAnswer) {
    const FixtureCase& c = GetParam();
    zelt_test::Device device;
    device.settings(zelt_test::readFile(fixturePath(c.file)));
    const zelt_test::CapturedRun check = device.run({ZELT_SETTINGS_CHECK, "--json"});
    const zelt_test::CapturedRun registry = device.run({ZELT_CAMERA_INFO, "--json", "shared"});

    ASSERT_EQ(check.exitCode, c.findings.empty() ? 0 : 1) << check.err;
    ASSERT_EQ(registry.exitCode, 0) << registry.err;
    const zelt_json::Value mine = parseJsonLine(lines(check.out).at(0));
    const zelt_json::Value real = parseJsonLine(lines(registry.out).at(0));
    EXPECT_EQ(mine.get("file")->string, zelt_test::kSettingsPath);
    const std::vector<int> types = numbers(mine.get("library")->get("types"));
    EXPECT_EQ(types, numbers(real.get("types")));
    auto has = [&types](int t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    EXPECT_EQ(has(0), real.get("rearMaster")->boolean);
    EXPECT_EQ(has(2), real.get("rearUltraWide")->boolean);
    EXPECT_EQ(has(3), real.get("rearTele")->boolean);
    EXPECT_EQ(types, c.types);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SettingsCheckOnDevice, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// With no FILE the file checked is the device's own: a SARIF log named
// there is refused before anything is read or written, as for any file
// checked, and the settings file stays as it is.
class SettingsCheckDeviceFile : public zelt_test::SandboxTest {};

TEST_F(SettingsCheckDeviceFile, TheLogNeverGoesOverIt) {
    const std::string settings = zelt_test::readFile(fixturePath("clean.xml"));
    zelt_test::Device device;
    device.settings(settings);
    const zelt_test::CapturedRun run = device.run({ZELT_SETTINGS_CHECK, "--sarif", zelt_test::kSettingsPath});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("zelt-settings-check: --sarif ") + zelt_test::kSettingsPath + " is " +
                                zelt_test::kSettingsPath + ", a file to check",
                            0),
              0u)
        << run.err;
    EXPECT_TRUE(zelt_test::readFile(device.hostPath(zelt_test::kSettingsPath)) == settings)
        << "the settings file was written over";
}

// The same device bytes come out of both tools as the same JSON string: a
// sensor name from the configuration library through zelt-camera-info, and
// a settings item through the checker.
class ToolsJson : public zelt_test::SandboxTest {};

TEST_F(ToolsJson, BothToolsWriteTheSameBytesAlike) {
    // Valid UTF-8 (e-acute, a three-byte euro sign), a byte that is not UTF-8
    // and a DEL.
    const std::string bytes = "ZS\xc3\xa9-\xe2\x82\xac\xff\x7f";
    zelt_test::Device device;
    device.configLib(zelt_test::ConfigLib::Complete)
        .moduleTable("3 0x04 " + bytes + "\n")
        .settings(zelt_test::settingsWithItems({bytes}));
    const zelt_test::CapturedRun name = device.run({ZELT_CAMERA_INFO, "--json", "name", "rear-tele"});
    const zelt_test::CapturedRun check = device.run({ZELT_SETTINGS_CHECK, "--json"});
    ASSERT_EQ(name.exitCode, 0) << name.err;
    const std::string written = "\"ZS\xc3\xa9-\xe2\x82\xac\\u00ff\\u007f\"";
    EXPECT_NE(name.out.find("\"name\":" + written), std::string::npos) << name.out;
    EXPECT_NE(check.out.find("\"text\":" + written), std::string::npos) << check.out;
}

}  // namespace
