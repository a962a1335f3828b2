// zelt-settings-check --fix: the rule every fix keeps, checked here apart
// from the checker's own proof of it, on every fixture and on small files
// made to show each rewrite and each thing never rewritten; the diff as
// patch and git apply take it; --in-place's atomic replacement; and the
// SARIF log's fixes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fault_env.h"
#include "checker_run.h"
#include "device_under_test.h"
#include "json_value.h"
#include "zelt_settingsComparison.h"
#include "zelt_settingsFix.h"

namespace {

using namespace zelt_settings_check;
using zelt_checker_test::lines;
using zelt_checker_test::runChecker;

class SettingsFix : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(initialise()); }
};

FileCheck checkString(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    return checkText("t.xml", std::move(copy), text.size());
}

std::string fixedText(const FileFix& fix) {
    const FileCheck& c = fix.changed() ? fix.left : fix.check;
    return std::string(c.text.get(), c.length);
}

std::vector<std::string> xmlItems(const FileCheck& c) {
    std::vector<std::string> out;
    for (const XmlItem& item : c.xml.items) {
        if (!item.empty()) out.emplace_back(c.textOf(item));
    }
    return out;
}

// Where a place of the fixed text stood in the file as read, by a walk of
// the rewrites (the checker maps it its own way).
size_t placeBefore(const FileFix& fix, size_t at) {
    size_t shift = 0;  // what the rewrites before `at` added, as a signed difference
    for (const Rewrite& r : fix.rewrites) {
        if (at < r.newAt) break;
        if (at < static_cast<size_t>(r.newAt) + r.newLength) return r.at;
        shift = (static_cast<size_t>(r.newAt) + r.newLength) - (static_cast<size_t>(r.at) + r.length);
    }
    return at - shift;
}

// The rule, for one file and its fix: every byte outside the rewrites kept,
// the XML's reading the same, no finding new, fewer findings, the rewritten
// elements' own findings gone, agreement where none is left, and nothing for
// a second --fix to do.
void expectTheRule(const std::string& name, const std::string& original, const FileFix& fix) {
    SCOPED_TRACE(name);
    if (!fix.changed()) {
        EXPECT_TRUE(fix.fixed.empty());
        return;
    }
    const std::string fixed = fixedText(fix);
    size_t from = 0, to = 0;
    for (const Rewrite& r : fix.rewrites) {
        ASSERT_GE(r.at, from) << "rewrites out of order or overlapping";
        ASSERT_EQ(r.newAt - to, r.at - from);
        EXPECT_EQ(fixed.compare(to, r.newAt - to, original, from, r.at - from), 0)
            << "bytes between rewrites changed before " << r.at;
        to = r.newAt + r.newLength;
        from = r.at + r.length;
    }
    EXPECT_EQ(fixed.substr(to), original.substr(from)) << "bytes after the last rewrite changed";

    const FileCheck before = checkString(original);
    const FileCheck after = checkString(fixed);
    EXPECT_EQ(after.xml.wellFormed, before.xml.wellFormed);
    EXPECT_EQ(after.xml.arrays.size(), before.xml.arrays.size());
    EXPECT_EQ(xmlItems(after), xmlItems(before)) << "the XML's item texts changed";

    std::multimap<std::pair<FindingKind, size_t>, bool> was;
    for (const Finding& f : before.findings) was.emplace(std::make_pair(f.kind, f.at), true);
    for (const Finding& f : after.findings) {
        auto it = was.find(std::make_pair(f.kind, placeBefore(fix, f.at)));
        EXPECT_NE(it, was.end()) << "a new finding: " << f.message << " [" << kindName(f.kind) << "]";
        if (it != was.end()) was.erase(it);
    }
    EXPECT_LT(after.findingCount(), before.findingCount());
    for (const Finding& f : after.findings) {
        const size_t at = placeBefore(fix, f.at);
        for (const Rewrite& r : fix.rewrites) {
            const bool arrayKind =
                f.kind == FindingKind::ArrayNotRecognised || f.kind == FindingKind::BlockRunsOn;
            const bool itemKind = f.kind == FindingKind::ItemIgnored || f.kind == FindingKind::ItemDiffers;
            EXPECT_FALSE((arrayKind && r.element == fix.arrayAt &&
                          (f.kind == FindingKind::BlockRunsOn || at == fix.arrayAt)) ||
                         (itemKind && r.element == at))
                << "a rewritten element keeps its finding: " << f.message;
        }
    }
    if (after.findingCount() == 0) {
        EXPECT_TRUE(after.agree);
    }
    EXPECT_EQ(fix.leftCount(), after.findingCount());

    const FileFix again = fixText(name, fixed.data(), fixed.size());
    EXPECT_FALSE(again.changed()) << "a second --fix rewrote it again";
}

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    DIR* dir = opendir(ZELT_SETTINGS_CHECK_FIXTURES);
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) names.push_back(n);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SettingsFix, EveryFixtureKeepsTheRule) {
    const std::vector<std::string> names = fixtureNames();
    ASSERT_FALSE(names.empty());
    size_t changed = 0;
    for (const std::string& n : names) {
        const std::string path = std::string(ZELT_SETTINGS_CHECK_FIXTURES) + "/" + n;
        const std::string original = zelt_test::readFile(path);
        const FileFix fix = fixFile(path);
        ASSERT_TRUE(fix.check.readable) << n;
        expectTheRule(n, original, fix);
        changed += fix.changed() ? 1 : 0;
    }
    // The fixtures that show the rewrites are among them.
    EXPECT_NE(changed, 0u);
}

std::vector<std::string> kindsLeft(const FileFix& fix) {
    std::vector<std::string> kinds;
    if (fix.changed()) {
        for (const Finding& f : fix.left.findings) kinds.push_back(kindName(f.kind));
    } else {
        for (const Finding& f : fix.check.findings) kinds.push_back(kindName(f.kind));
    }
    return kinds;
}

std::string notesOf(const FileFix& fix) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    writeFixNotes(fix, f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
const std::string kArray = "  <string-array name=\"sharedCameraInfo\">\n";
const std::string kEnd = "  </string-array>\n</resources>\n";

// What is rewritten, what stays, and the note that names a deleted
// attribute. `out` empty: the file stays as it is.
TEST_F(SettingsFix, RewritesOnlyWhatTheLibraryMisreads) {
    const struct {
        const char* name;
        std::string in, out;
        std::vector<std::string> left;
        const char* note;
    } cases[] = {
        {"single quotes",
         kHead + "  <string-array name='sharedCameraInfo'>\n    <item>REAR_TELE</item>\n" + kEnd,
         kHead + kArray + "    <item>REAR_TELE</item>\n" + kEnd,
         {},
         ""},
        {"another attribute first",
         kHead +
             "  <string-array translatable=\"false\"\n      name=\"sharedCameraInfo\">\n    "
             "<item>REAR_TELE</item>\n" +
             kEnd,
         kHead + kArray + "    <item>REAR_TELE</item>\n" + kEnd,
         {},
         "deletes the attribute(s) translatable"},
        {"a namespace declaration on the array is never dropped",
         kHead +
             "  <string-array xmlns:t=\"urn:t\" name=\"sharedCameraInfo\">\n    <item>REAR_TELE</item>\n" +
             kEnd,
         "",
         {"array-not-recognised"},
         ""},
        {"an empty array written self-closing",
         kHead + "  <string-array name='sharedCameraInfo'/>\n</resources>\n",
         kHead + "  <string-array name=\"sharedCameraInfo\"></string-array>\n</resources>\n",
         {},
         ""},
        {"a closing tag with a space, and another array after it",
         kHead + kArray +
             "    <item>REAR_TELE</item>\n  </string-array >\n  <string-array name=\"x\">\n"
             "    <item>REAR_MASTER</item>\n  </string-array>\n</resources>\n",
         kHead + kArray +
             "    <item>REAR_TELE</item>\n  </string-array>\n  <string-array name=\"x\">\n"
             "    <item>REAR_MASTER</item>\n  </string-array>\n</resources>\n",
         {},
         ""},
        {"an item's attribute, spaces in its tags and a reference in its text",
         kHead + kArray + "    <item a=\"1\" >REAR&#95;TELE</item >\n" + kEnd,
         kHead + kArray + "    <item>REAR_TELE</item>\n" + kEnd,
         {},
         "deletes the attribute(s) a"},
        {"a reference between the spaces around the text",
         kHead + kArray + "    <item>\n      &#82;EAR_TELE\n    </item>\n" + kEnd,
         kHead + kArray + "    <item>\n      REAR_TELE\n    </item>\n" + kEnd,
         {},
         ""},
        {"CDATA",
         kHead + kArray + "    <item><![CDATA[REAR_MASTER]]></item>\n" + kEnd,
         kHead + kArray + "    <item>REAR_MASTER</item>\n" + kEnd,
         {},
         ""},
        {"an internal entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY t \"REAR_TELE\">\n]>\n<resources>\n" +
             kArray + "    <item>&t;</item>\n" + kEnd,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY t \"REAR_TELE\">\n]>\n<resources>\n" +
             kArray + "    <item>REAR_TELE</item>\n" + kEnd,
         {},
         ""},
        // What an entity's text brings into an item is the item's as if
        // written in it: writing the item's text would drop it.
        {"an element an entity brings into an item",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY b "
         "\"<b>REAR_TELE</b>\">\n]>\n<resources>\n" +
             kArray + "    <item>&b;</item>\n" + kEnd,
         "",
         {"item-differs", "item-unknown"},
         ""},
        {"a comment an entity brings into an item",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY c \"REAR_<!-- x "
         "-->TELE\">\n]>\n<resources>\n" +
             kArray + "    <item>&c;</item>\n" + kEnd,
         "",
         {"item-differs", "item-unknown"},
         ""},
        {"an instruction an entity brings, through another entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY p \"REAR_TELE<?keep this?>\">\n"
         "<!ENTITY q \"&p;\">\n]>\n<resources>\n" +
             kArray + "    <item>&q;</item>\n" + kEnd,
         "",
         {"item-differs", "item-unknown"},
         ""},
        // The check never reads an external entity, so it does not know the
        // item's text: the reference is never rewritten away.
        {"a reference to an external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY x SYSTEM \"/etc/hostname\">\n]>\n"
         "<resources>\n" +
             kArray + "    <item>&x;REAR_TELE</item>\n" + kEnd,
         "",
         {"item-differs", "item-unknown", "external-entity"},
         ""},
        {"an item an entity brings",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY t \"<item>REAR_TELE</item>\">\n]>\n"
         "<resources>\n" +
             kArray + "    &t;\n    <item>REAR_MASTER</item>\n" + kEnd,
         "",
         {"item-from-entity"},
         ""},
        {"an array named by the internal subset's default",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ATTLIST string-array name CDATA "
         "\"sharedCameraInfo\">\n]>\n<resources>\n  <string-array>\n    <item>REAR_TELE</item>\n" +
             kEnd,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ATTLIST string-array name CDATA "
         "\"sharedCameraInfo\">\n]>\n<resources>\n" +
             kArray + "    <item>REAR_TELE</item>\n" + kEnd,
         {},
         ""},
        {"an item's namespace declaration is never dropped",
         kHead + kArray + "    <item xmlns:t=\"urn:t\">REAR_TELE</item>\n" + kEnd,
         "",
         {"item-ignored"},
         ""},
        {"<Item> is another element",
         kHead + kArray + "    <Item>REAR_TELE</Item>\n" + kEnd,
         "",
         {"element-unexpected"},
         ""},
        {"a misspelt camera is left, the array fixed",
         kHead + "  <string-array name='sharedCameraInfo'>\n    <item>REAR_TELEE</item>\n" + kEnd,
         kHead + kArray + "    <item>REAR_TELEE</item>\n" + kEnd,
         {"item-unknown"},
         ""},
        {"a text that is not plain",
         kHead + kArray + "    <item>REAR&amp;TELE</item>\n" + kEnd,
         "",
         {"item-differs", "item-unknown"},
         ""},
        {"a comment inside an item",
         kHead + kArray + "    <item a=\"1\">REAR_<!-- x -->TELE</item>\n" + kEnd,
         "",
         {"item-ignored"},
         ""},
        {"an item that needs rewriting only once the array is read",
         kHead + "  <string-array name='sharedCameraInfo'>\n    <item >REAR_TELE</item>\n" + kEnd,
         kHead + kArray + "    <item>REAR_TELE</item>\n" + kEnd,
         {},
         ""},
        {"a character outside ASCII in ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<resources>\n" + kArray +
             "    <item>REAR_T&#233;LE</item>\n" + kEnd,
         "",
         {"item-differs", "item-unknown"},
         ""},
        {"a reference to ASCII in ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<resources>\n" + kArray +
             "    <item>REAR&#95;TELE</item>\n" + kEnd,
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<resources>\n" + kArray +
             "    <item>REAR_TELE</item>\n" + kEnd,
         {},
         ""},
        {"CR LF line ends stay",
         "<?xml version=\"1.0\"?>\r\n<resources>\r\n  <string-array name='sharedCameraInfo'>\r\n    "
         "<item>REAR_TELE</item>\r\n"
         "  </string-array>\r\n</resources>\r\n",
         "<?xml version=\"1.0\"?>\r\n<resources>\r\n  <string-array name=\"sharedCameraInfo\">\r\n    "
         "<item>REAR_TELE</item>\r\n"
         "  </string-array>\r\n</resources>\r\n",
         {},
         ""},
        {"fixing the first array would make the library drop the second",
         kHead + "  <string-array name='sharedCameraInfo'>\n    <item>REAR_TELE</item>\n  </string-array>\n" +
             kArray + "    <item>REAR_MASTER</item>\n" + kEnd,
         "",
         {"array-not-recognised"},
         "a finding would appear"},
        {"texts cut short where references expand past the file's budget",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY a \"" + std::string(1000, 'x') +
             "\">\n<!ENTITY b \"" +
             [] {
                 std::string b;
                 for (int i = 0; i < 1000; ++i) b += "&a;";
                 return b;
             }() +
             "\">\n]>\n<resources>\n" + kArray + "    <item>&b;</item>\n    <item>&b;</item>\n" + kEnd,
         "",
         {"item-differs", "item-unknown", "item-differs", "item-unknown", "entity-expansion"},
         ""},
        {"not well-formed",
         kHead + "  <string-array name='sharedCameraInfo'>\n    <item>REAR_TELE</item>\n</resources>\n",
         "",
         {"array-not-recognised", "not-well-formed"},
         "not well-formed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileFix fix = fixText("t.xml", c.in.data(), c.in.size());
        EXPECT_EQ(fixedText(fix), c.out.empty() ? c.in : c.out);
        EXPECT_EQ(fix.changed(), !c.out.empty());
        std::vector<std::string> left = kindsLeft(fix);
        std::vector<std::string> expected = c.left;
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        const std::string notes = notesOf(fix);
        if (*c.note != '\0') {
            EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        } else {
            EXPECT_EQ(notes, "");
        }
        expectTheRule(c.name, c.in, fix);
    }
}

// A reference to a character a reviewer cannot see in the diff stays a
// reference: written raw, the rewrite would hide it (the library's reading
// of the item would still differ from the name it looks like). In XML 1.1
// U+0085 and U+2028 are line ends too. A character that shows is written.
TEST_F(SettingsFix, ReferencesToCharactersNoReviewerSeesStay) {
    const char* const hidden[] = {"&#x80;",   "&#x85;",   "&#x9F;",   "&#xA0;",   "&#x200B;", "&#x200F;",
                                  "&#x2028;", "&#x202A;", "&#x202E;", "&#x2066;", "&#x2069;", "&#xFEFF;"};
    for (const char* version : {"1.0", "1.1"}) {
        const std::string head =
            "<?xml version=\"" + std::string(version) + "\" encoding=\"utf-8\"?>\n<resources>\n";
        for (const char* reference : hidden) {
            SCOPED_TRACE(std::string(version) + " " + reference);
            const std::string in = head + kArray + "    <item>REAR" + reference + "_TELE</item>\n" + kEnd;
            const FileFix fix = fixText("t.xml", in.data(), in.size());
            EXPECT_FALSE(fix.changed()) << fixedText(fix);
            EXPECT_EQ(kindsLeft(fix), (std::vector<std::string>{"item-differs", "item-unknown"}));
        }
    }
    for (const char* shown : {"&#xA1;", "&#x2010;", "&#x2030;", "&#x2070;"}) {
        SCOPED_TRACE(shown);
        const std::string in = kHead + kArray + "    <item>REAR" + shown + "_TELE</item>\n" + kEnd;
        const FileFix fix = fixText("t.xml", in.data(), in.size());
        EXPECT_TRUE(fix.changed());
        EXPECT_EQ(kindsLeft(fix), std::vector<std::string>{"item-unknown"});
        expectTheRule(shown, in, fix);
    }
}

// Past the 10,000 findings the check keeps, the findings are only counted:
// a rewrite that would add one there (the library, reading the first array
// at last, ignores a second one at the end) is still not made.
TEST_F(SettingsFix, NoFindingAppearsPastTheFindingsKept) {
    std::string in = kHead + "  <string-array name='sharedCameraInfo'>\n";
    for (int i = 0; i < 10001; ++i) in += "    <item>X</item>\n";
    in += "  </string-array>\n" + kArray + "    <item>REAR_TELE</item>\n" + kEnd;
    const FileFix fix = fixText("t.xml", in.data(), in.size());
    ASSERT_GT(fix.check.findingsNotKept, 0u);
    EXPECT_FALSE(fix.changed());
    EXPECT_NE(notesOf(fix).find("a finding would appear [second-array]"), std::string::npos) << notesOf(fix);
}

// The diff's form, byte for byte: three lines of context, the hunk's counts,
// rewrites close together in one hunk.
TEST_F(SettingsFix, TheDiffHasThreeLinesOfContext) {
    std::string in = kHead;
    for (int i = 0; i < 6; ++i) in += "  <string name=\"s" + std::to_string(i) + "\">x</string>\n";
    in += "  <string-array name='sharedCameraInfo'>\n    <item >REAR_TELE</item>\n";
    for (int i = 0; i < 6; ++i) in += "  <!-- " + std::to_string(i) + " -->\n";
    in += kEnd;
    const FileFix fix = fixText("./t.xml", in.data(), in.size());
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    ASSERT_TRUE(writeUnifiedDiff(fix, f));
    std::fclose(f);
    const std::string diff(text, size);
    std::free(text);
    EXPECT_EQ(diff,
              "--- a/t.xml\n+++ b/t.xml\n@@ -6,8 +6,8 @@\n"
              "   <string name=\"s3\">x</string>\n   <string name=\"s4\">x</string>\n   <string "
              "name=\"s5\">x</string>\n"
              "-  <string-array name='sharedCameraInfo'>\n-    <item >REAR_TELE</item>\n"
              "+  <string-array name=\"sharedCameraInfo\">\n+    <item>REAR_TELE</item>\n"
              "   <!-- 0 -->\n   <!-- 1 -->\n   <!-- 2 -->\n");
}

// --fix of 16 MiB of dense fixable content stays within the bound of a
// check of it (4 times its size plus 64 MiB), the SARIF log with its fixes
// written too: each item rewritten, riding with the array's fix or with its
// own finding, on one line or one a line.
TEST_F(SettingsFix, DenseFixableContentStaysWithinTheChecksBound) {
    if (const char* why = zelt_checker_test::addressSpaceLimitUnavailable()) GTEST_SKIP() << why;
    using zelt_checker_test::kPrlimit;
    ASSERT_EQ(access(kPrlimit, X_OK), 0) << kPrlimit << " (util-linux) is needed";
    const zelt_test::ScratchDir dir;
    constexpr size_t kSize = 16u << 20;
    const std::string quoted = kHead + "<string-array name='sharedCameraInfo'>\n";
    const struct {
        const char* name;
        std::string prefix, unit;
        int exit;
    } cases[] = {
        {"item tags, the array's fix", quoted, "<item >X</item >", 1},  // item-unknown left
        {"item tags, one a line", quoted, "<item >REAR_TELE</item>\n", 0},
        {"item attributes, each its own finding", kHead + kArray, "<item a=\"\">REAR_TELE</item>", 0},
        {"references", kHead + kArray, "<item>&#82;EAR_TELE</item>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = c.prefix;
        content.reserve(kSize);
        while (content.size() + c.unit.size() + kEnd.size() <= kSize) content += c.unit;
        content += kEnd;
        const std::string path = dir.write("dense.xml", content);
        std::vector<std::string> diff = zelt_checker_test::withinCheckBound(
            content.size(),
            {ZELT_SETTINGS_CHECK, "--fix", "--quiet", "--sarif", dir.path() + "/dense.sarif", path});
        diff.insert(diff.begin(), {"/bin/sh", "-c", "exec \"$@\" >\"$0\"", dir.path() + "/dense.diff"});
        const zelt_test::CapturedRun run = zelt_test::runCommand(diff, zelt_test::testEnvironment());
        EXPECT_EQ(run.exitCode, c.exit) << run.err.substr(0, 2000);
        EXPECT_EQ(run.err.find("out of memory"), std::string::npos);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/dense.diff").compare(0, 6, "--- a/"), 0);
        const zelt_test::CapturedRun inPlace = zelt_test::runCommand(
            zelt_checker_test::withinCheckBound(
                content.size(), {ZELT_SETTINGS_CHECK, "--fix", "--in-place", "--quiet", path}),
            zelt_test::testEnvironment());
        EXPECT_EQ(inPlace.exitCode, c.exit) << inPlace.err.substr(0, 2000);
        EXPECT_NE(zelt_test::readFile(path), content);
    }
}

// A folder of files to fix, and the checker run in it.
zelt_test::CapturedRun runIn(const std::string& folder, std::vector<std::string> args) {
    std::vector<std::string> command{ZELT_SETTINGS_CHECK};
    command.insert(command.end(), args.begin(), args.end());
    command = zelt_test::behindEmulator(command);
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
    argv.insert(argv.end(), command.begin(), command.end());
    return zelt_test::runCommand(argv, zelt_test::testEnvironment());
}

zelt_test::CapturedRun shell(const std::string& folder, const std::string& script) {
    return zelt_test::runCommand({"/bin/sh", "-c", "cd \"$0\" && " + script, folder},
                                 zelt_test::testEnvironment());
}

// The fixable files, each with the text --fix makes of it: one with its last
// line unended, one with CR LF line ends, one in a folder.
struct Fixable {
    std::string name, in;
};
std::vector<Fixable> fixables() {
    return {
        {"quotes.xml",
         kHead + "  <string-array name='sharedCameraInfo'>\n    <item>REAR_TELE</item>\n" + kEnd},
        {"no-newline.xml", kHead + kArray +
                               "    <item>REAR_TELE</item>\n  </string-array >\n  <string-array name=\"x\">"
                               "<item>A</item></string-array></resources>"},
        {"crlf.xml",
         "<resources>\r\n  <string-array name='sharedCameraInfo'>\r\n    <item >REAR_MASTER</item >\r\n"
         "  </string-array>\r\n</resources>\r\n"},
        {"sub/dir/left.xml",
         kHead + "  <string-array name='sharedCameraInfo'>\n    <item>REAR_TELEE</item>\n" + kEnd},
    };
}

TEST_F(SettingsFix, TheDiffIsWhatPatchAndGitApplyTake) {
    const zelt_test::ScratchDir dir;
    std::vector<std::string> args{"--fix"};
    for (const Fixable& f : fixables()) {
        dir.write("a/" + f.name, f.in);
        dir.write("patched/" + f.name, f.in);
        dir.write("applied/" + f.name, f.in);
        args.push_back(f.name);
    }
    const zelt_test::CapturedRun run = runIn(dir.path() + "/a", args);
    EXPECT_EQ(run.exitCode, 1) << run.err;  // the misspelt camera is left
    ASSERT_EQ(run.out.compare(0, 6, "--- a/"), 0) << "stdout is the diff alone:\n" << run.out;
    EXPECT_NE(run.err.find("sub/dir/left.xml:4:5: warning: \"REAR_TELEE\" names no rear camera"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\\ No newline at end of file\n"), std::string::npos);
    dir.write("fix.diff", run.out);
    const zelt_test::CapturedRun patched = shell(dir.path() + "/patched", "patch -p1 --quiet <../fix.diff");
    EXPECT_EQ(patched.exitCode, 0) << patched.out << patched.err;
    const zelt_test::CapturedRun applied = shell(dir.path() + "/applied", "git apply ../fix.diff");
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    for (const Fixable& f : fixables()) {
        SCOPED_TRACE(f.name);
        const std::string expected = fixedText(fixText(f.name, f.in.data(), f.in.size()));
        EXPECT_NE(expected, f.in);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/patched/" + f.name), expected);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/applied/" + f.name), expected);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/a/" + f.name), f.in) << "the diff form wrote the file";
    }
}

TEST_F(SettingsFix, ExitStatusAndWhatGoesWhere) {
    const zelt_test::ScratchDir dir;
    dir.write("clean.xml", kHead + kArray + "    <item>REAR_TELE</item>\n" + kEnd);
    dir.write("fixable.xml", fixables()[0].in);
    dir.write("left.xml", kHead + kArray + "    <Item>REAR_TELE</Item>\n" + kEnd);
    const struct {
        std::vector<std::string> args;
        int exit;
        bool diff;
        const char* err;  // a part of stderr, or "" for none at all
    } cases[] = {
        {{"--fix", "clean.xml"}, 0, false, ""},
        {{"--fix", "fixable.xml"}, 0, true, ""},
        {{"--fix", "--quiet", "left.xml"}, 1, false, "left.xml:4:5: warning: the array holds <Item>"},
        {{"--fix", "fixable.xml", "absent.xml"},
         2,
         true,
         "absent.xml: cannot be read: No such file or directory"},
        {{"--fix", "--in-place", "-"}, 2, false, "--in-place cannot write standard input back"},
        {{"--in-place", "fixable.xml"}, 2, false, "--in-place is for --fix"},
        {{"--fix", "--json", "fixable.xml"}, 2, false, "--fix writes a diff, not --json"},
        {{"--fix", "--sarif", "-", "fixable.xml"}, 2, false, "both write to standard output"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const zelt_test::CapturedRun run = runIn(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, c.exit) << run.err;
        EXPECT_EQ(!run.out.empty(), c.diff) << run.out;
        if (c.diff) {
            EXPECT_EQ(run.out.compare(0, 6, "--- a/"), 0) << run.out;
        }
        if (*c.err == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
    EXPECT_EQ(zelt_test::readFile(dir.path() + "/fixable.xml"), fixables()[0].in);
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --in-place: the link's target rewritten and the link kept, the mode and
// (where this user may give it) the owner kept, no temporary file left, and
// nothing for a second --fix to do.
TEST_F(SettingsFix, InPlaceReplacesTheTargetAndKeepsItsModeAndOwner) {
    const zelt_test::ScratchDir dir;
    const Fixable f = fixables()[0];
    const std::string real = dir.write("real.xml", f.in);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(real.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(symlink("real.xml", (dir.path() + "/link.xml").c_str()), 0);
    const zelt_test::CapturedRun run = runIn(dir.path(), {"--fix", "--in-place", "link.xml"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    struct stat link = {}, target = {};
    ASSERT_EQ(lstat((dir.path() + "/link.xml").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat(real.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(target.st_uid, 4321u);
        EXPECT_EQ(target.st_gid, 4322u);
    }
    EXPECT_EQ(zelt_test::readFile(real), fixedText(fixText(f.name, f.in.data(), f.in.size())));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"link.xml", "real.xml"}));
    const zelt_test::CapturedRun again = runIn(dir.path(), {"--fix", "link.xml"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "");
}

// A file that changes between the read and the rename is left as it now is,
// whether it grew or kept its size and modification time with other bytes.
TEST_F(SettingsFix, InPlaceChangesNothingWhenTheFileChangedMeanwhile) {
    const Fixable f = fixables()[0];
    enum Change { Grown, OtherBytes, Touched };
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"grown", Grown}, {"same size and time, other bytes", OtherBytes}, {"same bytes, touched", Touched}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zelt_test::ScratchDir dir;
        const std::string path = dir.write("s.xml", f.in);
        const FileFix fix = fixFile(path);
        ASSERT_TRUE(fix.changed());
        std::string meanwhile = f.in;
        if (c.change == OtherBytes) meanwhile[meanwhile.find("REAR_TELE")] = 'X';
        if (c.change == Grown) meanwhile += "<!-- -->\n";
        std::string reason;
        const bool replaced = replaceInPlace(path, fix, reason, [&] {
            struct stat st = {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            dir.write("s.xml", meanwhile);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (c.change == Touched) times[1].tv_sec -= 10;
            if (c.change != Grown) {
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
        });
        EXPECT_FALSE(replaced);
        EXPECT_NE(reason.find("changed after it was read"), std::string::npos) << reason;
        EXPECT_EQ(zelt_test::readFile(path), meanwhile);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"s.xml"});
    }
}

// --fix does not hold the file's bytes while it checks the fixed text, and
// reads them again after: if they are no longer those first read (the file
// grew between the two reads, or kept its size with other bytes), nothing is
// written, diff or file, and the run exits 2.
TEST_F(SettingsFix, AFileThatChangesWhileItIsFixedIsLeftAlone) {
    const zelt_test::ScratchDir dir;
    const Fixable f = fixables()[0];
    const struct {
        bool inPlace;
        const char* change;
    } cases[] = {{false, "grow"}, {true, "grow"}, {false, "rewrite"}, {true, "rewrite"}};
    for (const auto& c : cases) {
        const bool inPlace = c.inPlace;
        SCOPED_TRACE(std::string(inPlace ? "--in-place, " : "diff, ") + c.change);
        const std::string path = dir.write("s.xml", f.in);
        std::vector<std::string> args{ZELT_SETTINGS_CHECK, "--fix"};
        if (inPlace) args.push_back("--in-place");
        args.push_back(path);
        // The second open of the file is the read after the check.
        const zelt_test::AllocFaultLaunch launch = zelt_test::withPreload(
            args, ZELT_IO_FAULT_PRELOAD,
            {"ZELT_IO_FAULT_PATH=" + path, "ZELT_IO_FAULT_OPEN_AT=2",
             std::string("ZELT_IO_FAULT_READ=") + c.change, "ZELT_IO_FAULT_GROWTH=<!-- appended -->\n"});
        std::vector<std::string> env = zelt_test::testEnvironment();
        env.insert(env.end(), launch.env.begin(), launch.env.end());
        const zelt_test::CapturedRun run =
            zelt_test::runCommand(zelt_test::behindEmulator(launch.command), env);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(path + ": cannot be read: it changed while it was being fixed"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("zelt-io-fault: injected 1"), std::string::npos) << run.err;
        EXPECT_EQ(zelt_test::readFile(path), f.in);
    }
}

const zelt_json::Value& member(const zelt_json::Value& v, const char* key) {
    static const zelt_json::Value kNone;
    const zelt_json::Value* m = v.get(key);
    EXPECT_NE(m, nullptr) << key;
    return m != nullptr ? *m : kNone;
}

// The SARIF log under --fix: the rewrites as fixes (bytes deleted, text put
// there), which applied to the file as read make the fixed file, whether an
// item's rewrites go with its own finding or (where the library read no
// array, so the item had none) with the array's; each file's SHA-256 in its
// artifact; and without --fix neither.
TEST_F(SettingsFix, SarifFixesApplyToTheBytesTheHashNames) {
    const zelt_test::ScratchDir dir;
    const struct {
        Fixable file;
        size_t resultsWithFixes;
    } cases[] = {
        {{"with-the-array.xml", kHead +
                                    "  <string-array name='sharedCameraInfo' a=\"1\">\n"
                                    "    <item b=\"2\">REAR&#95;TELE</item >\n    <item>REAR_TELEE</item>\n" +
                                    kEnd},
         1},
        {{"its-own.xml", kHead + kArray +
                             "    <item b=\"2\">REAR&#95;TELE</item >\n    <item>REAR_TELEE</item>\n"
                             "  </string-array >\n  <string-array name=\"x\"><item>A</item></string-array>\n"
                             "</resources>\n"},
         2},  // block-runs-on and the item's item-ignored
    };
    std::vector<std::string> args{"--fix", "--sarif", "out.sarif"};
    for (const auto& c : cases) {
        dir.write(c.file.name, c.file.in);
        args.push_back(c.file.name);
    }
    const zelt_test::CapturedRun run = runIn(dir.path(), args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    zelt_json::Value log;
    const std::string text = zelt_test::readFile(dir.path() + "/out.sarif");
    zelt_json::Parser parser(text);
    ASSERT_TRUE(parser.parse(log));
    const zelt_json::Value& r = member(log, "runs").array.at(0);
    for (size_t k = 0; k < 2; ++k) {
        const Fixable& f = cases[k].file;
        SCOPED_TRACE(f.name);
        const zelt_json::Value& artifact = member(r, "artifacts").array.at(k);
        EXPECT_EQ(member(member(artifact, "location"), "uri").string, f.name);
        const zelt_test::CapturedRun sum = shell(dir.path(), "sha256sum " + f.name);
        EXPECT_EQ(member(member(artifact, "hashes"), "sha-256").string, sum.out.substr(0, 64));
        std::map<size_t, std::pair<size_t, std::string>> replacements;  // by offset: length, text
        size_t withFixes = 0;
        for (const zelt_json::Value& result : member(r, "results").array) {
            const zelt_json::Value* fixes = result.get("fixes");
            const zelt_json::Value& location = member(result, "locations").array.at(0);
            if (fixes == nullptr ||
                member(member(member(location, "physicalLocation"), "artifactLocation"), "uri").string !=
                    f.name)
                continue;
            ++withFixes;
            for (const zelt_json::Value& fx : fixes->array) {
                for (const zelt_json::Value& change : member(fx, "artifactChanges").array) {
                    EXPECT_EQ(member(member(change, "artifactLocation"), "uri").string, f.name);
                    for (const zelt_json::Value& rep : member(change, "replacements").array) {
                        const zelt_json::Value& region = member(rep, "deletedRegion");
                        const size_t offset = static_cast<size_t>(member(region, "byteOffset").number);
                        EXPECT_EQ(replacements.count(offset), 0u) << "one rewrite in two fixes";
                        replacements[offset] = {static_cast<size_t>(member(region, "byteLength").number),
                                                member(member(rep, "insertedContent"), "text").string};
                    }
                }
            }
        }
        EXPECT_EQ(withFixes, cases[k].resultsWithFixes);
        std::string applied;
        size_t at = 0;
        for (const auto& [offset, rep] : replacements) {
            ASSERT_GE(offset, at);
            applied += f.in.substr(at, offset - at) + rep.second;
            at = offset + rep.first;
        }
        applied += f.in.substr(at);
        EXPECT_EQ(applied, fixedText(fixText(f.name, f.in.data(), f.in.size())));
    }

    runIn(dir.path(), {"--sarif", "plain.sarif", "--quiet", cases[0].file.name});
    const std::string plainLog = zelt_test::readFile(dir.path() + "/plain.sarif");
    EXPECT_NE(plainLog.find("\"results\""), std::string::npos);
    EXPECT_EQ(plainLog.find("\"fixes\""), std::string::npos);
    EXPECT_EQ(plainLog.find("\"hashes\""), std::string::npos);
}

}  // namespace
