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
#include <csignal>
#include <cstdio>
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
using zelt_checker_test::folderEntries;
using zelt_checker_test::lines;
using zelt_checker_test::runChecker;

// Every test below uses this fixture, so initialise() runs once in this process before any of them
// calls checkText, fixText or fixFile. The checker that some tests start as a command is a process
// of its own and gains nothing from it.
class SettingsFix : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(initialise()); }
};

// Checks a text held in memory as if it were the file t.xml. The buffer is one byte longer than
// the text, while the length handed over counts the text alone; the move gives the buffer to
// checkText, so it must not be used here afterwards.
FileCheck checkString(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    return checkText("t.xml", std::move(copy), text.size());
}

// A changed fix carries the check of the rewritten text in `left`; an unchanged one has only
// `check`, the text as read. Reading `left` without asking changed() first would give no text for
// a file that stays as it is. The length is passed on, so a NUL byte would not cut the string
// short.
std::string fixedText(const FileFix& fix) {
    const FileCheck& c = fix.changed() ? fix.left : fix.check;
    return std::string(c.text.get(), c.length);
}

// Collects the texts in document order and leaves out empty items, so comparing two of these lists
// finds a changed text, a lost item and a swapped pair, but not an empty item that came or went.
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
    // With size_t a negative difference wraps round, and the subtraction at the end wraps it back.
    // Say 10 bytes at 20 became 6 bytes at 20: the new text ends at 26, the old at 30, and shift
    // is 4 below zero; place 40 of the fixed text then gives 44 of the original.
    size_t shift = 0;  // what the rewrites before `at` added, as a signed difference
    for (const Rewrite& r : fix.rewrites) {
        // The walk may stop at the first rewrite beyond the place because the rewrites are in
        // ascending order, which expectTheRule asserts before it calls this.
        if (at < r.newAt) break;
        // Inside rewritten text no byte has an exact counterpart, so each such place maps to the
        // start of what was replaced. A finding at the first byte of a rewritten tag therefore
        // keeps the place it had before.
        if (at < static_cast<size_t>(r.newAt) + r.newLength) return r.at;
        // Assigned, not added up: newAt already includes the shift of all earlier rewrites, so the
        // difference between the two ends is the whole shift so far.
        shift = (static_cast<size_t>(r.newAt) + r.newLength) - (static_cast<size_t>(r.at) + r.length);
    }
    return at - shift;
}

// The rule, for one file and its fix: every byte outside the rewrites kept,
// every rewrite changing the bytes it replaces, the XML's reading the same,
// no finding new, fewer findings, the rewritten elements' own findings gone,
// agreement where none is left, and nothing for a second --fix to do.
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
        EXPECT_NE(fixed.substr(r.newAt, r.newLength), original.substr(r.at, r.length))
            << "a rewrite that changes nothing at byte " << r.at;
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

// Lists the fixtures by name. readdir gives no fixed order, so the names are sorted to keep runs
// and their failures comparable; the size test leaves out a file called just .xml.
std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    DIR* dir = opendir(ZELT_SETTINGS_CHECK_FIXTURES);
    // A folder that cannot be opened gives an empty list, which the caller must refuse, or its
    // loop would pass without checking anything.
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
        // The test reads the bytes for itself, apart from the read inside fixFile, so the
        // comparison in expectTheRule does not rest on the text the fix says it started from.
        const std::string original = zelt_test::readFile(path);
        const FileFix fix = fixFile(path);
        ASSERT_TRUE(fix.check.readable) << n;
        expectTheRule(n, original, fix);
        // Counted so that the test cannot pass on fixtures that all stay as they are, for which
        // expectTheRule checks next to nothing.
        changed += fix.changed() ? 1 : 0;
    }
    // The fixtures that show the rewrites are among them.
    EXPECT_NE(changed, 0u);
}

// One name for each finding, repeats included, because the tables below expect the exact number:
// two items that each differ and are unknown need both names twice. As in fixedText, `left` is
// read only for a changed fix.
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
    // open_memstream sets `text` and `size` reliably only at a flush or close, so the stream is
    // closed before the string is built. The buffer then belongs to the caller and is freed here.
    std::FILE* f = open_memstream(&text, &size);
    writeFixNotes(fix, f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
// The opening tag in the form that needs no rewriting. It serves both as the expected result of an
// array fix and as the start of files where only something else is to be fixed.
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
        // The library misses the array for its closing tag alone: the
        // opening tag, already as it must be, is not rewritten.
        {"a closing tag broken over two lines, the opening tag as it must be",
         kHead + kArray + "    <item>REAR_TELE</item>\n  </string-array\n>\n</resources>\n",
         kHead + kArray + "    <item>REAR_TELE</item>\n" + kEnd,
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
        // Written out, a reference may be longer than it was: the fixed
        // text is longer than the file.
        {"an entity longer than its reference",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY x \"" + std::string(300, 'A') +
             "\">\n]>\n<resources>\n" + kArray + "    <item>&x;</item>\n" + kEnd,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY x \"" + std::string(300, 'A') +
             "\">\n]>\n<resources>\n" + kArray + "    <item>" + std::string(300, 'A') + "</item>\n" + kEnd,
         {"item-unknown"},
         ""},
        {"entities of entities and character references, in several items",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY t \"REAR_TELE\">\n<!ENTITY y \"" +
             std::string(200, 'y') + "\">\n<!ENTITY n \"&t;&#95;&y;&y;\">\n]>\n<resources>\n" + kArray +
             "    <item>&n;</item>\n    <item>&y;&#x41;</item>\n    <item a=\"1\">&#82;EAR_MASTER</item>\n"
             "    <item>&n;</item>\n" +
             kEnd,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY t \"REAR_TELE\">\n<!ENTITY y \"" +
             std::string(200, 'y') + "\">\n<!ENTITY n \"&t;&#95;&y;&y;\">\n]>\n<resources>\n" + kArray +
             "    <item>REAR_TELE_" + std::string(400, 'y') + "</item>\n    <item>" + std::string(200, 'y') +
             "A</item>\n    <item>REAR_MASTER</item>\n    <item>REAR_TELE_" + std::string(400, 'y') +
             "</item>\n" + kEnd,
         {"item-unknown", "item-unknown", "item-unknown"},
         "deletes the attribute(s) a"},
        {"an array named by a reference, self-closing",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY n \"sharedCameraInfo\">\n]>\n"
         "<resources>\n  <string-array name=\"&n;\"/>\n</resources>\n",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY n \"sharedCameraInfo\">\n]>\n"
         "<resources>\n  <string-array name=\"sharedCameraInfo\"></string-array>\n</resources>\n",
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

// Written out, the items' references may add 1 MiB to the file in all:
// up to that, every text is written out; a byte more, and none that would
// add bytes is (the item keeps its reference and its findings, a note says
// why, and the rest of the fix is made), so that a second --fix has nothing
// to do either. Each item adds 297 bytes (&e; of 300); a comment makes the
// file's budget for expanded text hold them all.
TEST_F(SettingsFix, ItemTextsAddAtMostWhatAFixMayAdd) {
    const std::string entity(300, 'y');
    const std::string head = "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY e \"" + entity +
                             "\">\n]>\n<resources>\n<!-- " + std::string(600000, '.') + " -->\n" + kArray;
    const size_t fits = (1u << 20) / 297;
    const struct {
        const char* name;
        size_t items;
        bool written;
    } cases[] = {{"166 bytes short of 1 MiB", fits, true}, {"131 bytes past 1 MiB", fits + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = head + "    <item >REAR_TELE</item>\n";
        std::string out = head + "    <item>REAR_TELE</item>\n";
        for (size_t i = 0; i < c.items; ++i) {
            in += "    <item>&e;</item>\n";
            out += c.written ? "    <item>" + entity + "</item>\n" : "    <item>&e;</item>\n";
        }
        in += kEnd;
        out += kEnd;
        const FileFix fix = fixText("t.xml", in.data(), in.size());
        ASSERT_FALSE(fix.check.xml.expansionExhausted);
        EXPECT_TRUE(fixedText(fix) == out)
            << "the fixed text has " << fixedText(fix).size() << " bytes, not " << out.size() << "\n"
            << notesOf(fix);
        // item-unknown for each, and item-differs for each not written out.
        EXPECT_EQ(fix.leftCount(), c.items * (c.written ? 1 : 2));
        EXPECT_EQ(notesOf(fix).find("the item texts that references make longer are not written out") !=
                      std::string::npos,
                  !c.written)
            << notesOf(fix);
        expectTheRule(c.name, in, fix);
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
    // The single-quoted array comes first and is the one that could be fixed. Its 10,001 items X
    // name no camera, one finding more than are kept, so whatever follows them can only be
    // counted.
    std::string in = kHead + "  <string-array name='sharedCameraInfo'>\n";
    for (int i = 0; i < 10001; ++i) in += "    <item>X</item>\n";
    in += "  </string-array>\n" + kArray + "    <item>REAR_TELE</item>\n" + kEnd;
    const FileFix fix = fixText("t.xml", in.data(), in.size());
    // Makes sure that the limit was really passed. If it were raised, the test would otherwise go
    // on passing without touching the case it is for.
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
// own finding, on one line or one a line; and items whose references would
// make the fixed text longer.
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
        // Each &t; would add 6 bytes, 1.6 MiB in all: its text stays, and
        // item-differs with it.
        {"references to an entity, more than a fix writes out",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n<!ENTITY t \"REAR_TELE\">\n]>\n<resources>\n" +
             kArray,
         "<item >REAR_TELE</item><item>&t;</item>", 1},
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
    // Only the checker goes behind the emulator; the shell added next stays outside it and runs
    // directly on the host.
    command = zelt_test::behindEmulator(command);
    // The folder is passed as $0 and the arguments as "$@", so none of them is parsed as shell
    // text. Changing the folder first lets tests name files relative to it, and those names then
    // appear in diffs and messages.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
    argv.insert(argv.end(), command.begin(), command.end());
    return zelt_test::runCommand(argv, zelt_test::testEnvironment());
}

// Unlike in runIn, the script becomes part of the shell's own text, so redirections work in it,
// and names placed in it must need no quoting.
zelt_test::CapturedRun shell(const std::string& folder, const std::string& script) {
    return zelt_test::runCommand({"/bin/sh", "-c", "cd \"$0\" && " + script, folder},
                                 zelt_test::testEnvironment());
}

// The fixable files, each with the text --fix makes of it: one with its last
// line unended, one with CR LF line ends, one in a folder.
struct Fixable {
    std::string name, in;
};
// Other tests take element 0, so it must stay a file that --fix rewrites completely, with no
// finding left and exit status 0. The last one keeps its misspelt camera, which makes a run over
// all of them exit with 1.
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
        // Three equal trees: the checker reads a, and the diff is applied to patched by patch and
        // to applied by git. The arguments are names relative to the tree, so that taking one
        // leading part off the diff's headers leads to the right file in each.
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
    // Comes from no-newline.xml, whose last line has no line end. Without this marker patch and
    // git apply would add one, and the result would differ from the fixed text.
    EXPECT_NE(run.out.find("\\ No newline at end of file\n"), std::string::npos);
    dir.write("fix.diff", run.out);
    const zelt_test::CapturedRun patched = shell(dir.path() + "/patched", "patch -p1 --quiet <../fix.diff");
    EXPECT_EQ(patched.exitCode, 0) << patched.out << patched.err;
    const zelt_test::CapturedRun applied = shell(dir.path() + "/applied", "git apply ../fix.diff");
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    for (const Fixable& f : fixables()) {
        SCOPED_TRACE(f.name);
        // The expected text is made in this process by fixText, so the command's diff is measured
        // against the library call and not against itself.
        const std::string expected = fixedText(fixText(f.name, f.in.data(), f.in.size()));
        // Guards the comparisons that follow: if the file needed no fix, an empty diff would
        // satisfy them.
        EXPECT_NE(expected, f.in);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/patched/" + f.name), expected);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/applied/" + f.name), expected);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/a/" + f.name), f.in) << "the diff form wrote the file";
    }
}

std::string diffOf(const FileFix& fix) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    EXPECT_TRUE(writeUnifiedDiff(fix, f));
    std::fclose(f);
    std::string diff(text, size);
    std::free(text);
    return diff;
}

// `diff` applied by patch -p1 and by git apply to copies of `files` (name,
// text) in `folder`: each file then holds the text --fix makes of it.
void expectPatchAndGitApplyMakeTheFix(const std::string& folder, const std::vector<Fixable>& files,
                                      const std::string& diff) {
    const zelt_test::ScratchDir dir;
    for (const Fixable& f : files) {
        dir.write("patched/" + f.name, f.in);
        dir.write("applied/" + f.name, f.in);
    }
    dir.write("fix.diff", diff);
    const zelt_test::CapturedRun patched = shell(dir.path() + "/patched", "patch -p1 --quiet <../fix.diff");
    EXPECT_EQ(patched.exitCode, 0) << folder << "\n" << patched.out << patched.err << diff;
    const zelt_test::CapturedRun applied = shell(dir.path() + "/applied", "git apply ../fix.diff");
    EXPECT_EQ(applied.exitCode, 0) << folder << "\n" << applied.err << diff;
    for (const Fixable& f : files) {
        SCOPED_TRACE(f.name);
        const std::string expected = fixedText(fixText(f.name, f.in.data(), f.in.size()));
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/patched/" + f.name), expected);
        EXPECT_EQ(zelt_test::readFile(dir.path() + "/applied/" + f.name), expected);
    }
}

size_t hunksIn(const std::string& diff) {
    size_t n = diff.compare(0, 3, "@@ ") == 0 ? 1 : 0;
    for (size_t at = diff.find("\n@@ "); at != std::string::npos; at = diff.find("\n@@ ", at + 1)) ++n;
    return n;
}

// The diff is the line diff diff -u makes of the file and its fix: a line
// the rewrites leave as it was is context, not removed and added again, and
// two changes with at most six unchanged lines between them share a hunk.
// Each case has lines that pair one way only, so that the two diffs can be
// compared byte for byte.
TEST_F(SettingsFix, TheDiffIsTheLineDiffDiffUMakes) {
    const auto filler = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "    <!-- " + std::to_string(i) + " -->\n";
        return s;
    };
    struct Case {
        std::string name, in;
        size_t hunks;
    };
    std::vector<Case> cases = {
        {"an item's tags rewritten around its text's own line",
         kHead + kArray + "    <item >\n      REAR_TELE\n    </item >\n" + kEnd, 1},
        {"a run of items riding with the array's fix: a tag over two lines, a blank line between",
         kHead +
             "  <string-array name='sharedCameraInfo'>\n    <item\n      a=\"1\">REAR_TELE</item >\n\n"
             "    <item >REAR_MASTER</item >\n" +
             kEnd,
         1},
        {"a run of forty items over three lines each, their tags rewritten",
         kHead + "  <string-array name='sharedCameraInfo'>\n" +
             [] {
                 std::string items;
                 for (int i = 0; i < 40; ++i) items += "    <item >\n      REAR_TELE\n    </item >\n";
                 return items;
             }() +
             kEnd,
         1},
        {"another attribute on the array, its closing tag eight lines below",
         kHead + "  <string-array name=\"sharedCameraInfo\" translatable=\"false\">\n" +
             "    <item>REAR_TELE</item>\n" + filler(6) + "  </string-array >\n</resources>\n",
         2},
        {"an opening tag over two lines made one, then a closing tag far below",
         kHead + "  <string-array translatable=\"false\"\n      name=\"sharedCameraInfo\">\n" +
             "    <item>REAR_TELE</item>\n" + filler(9) + "  </string-array >\n</resources>\n",
         2},
        {"a rewrite on the last line, which has no line end",
         kHead + kArray + "    <item>REAR_TELE</item>\n  </string-array ></resources>", 1},
    };
    // Two items rewritten with `gap` unchanged lines between them: one hunk
    // up to six, as diff -u joins them, two past that.
    for (size_t gap = 1; gap <= 8; ++gap) {
        cases.push_back({std::to_string(gap) + " unchanged lines between two rewritten items",
                         kHead + kArray + "    <item >REAR_TELE</item>\n" + filler(gap) +
                             "    <item >REAR_MASTER</item>\n" + filler(4) + kEnd,
                         gap <= 6 ? 1u : 2u});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileFix fix = fixText("t.xml", c.in.data(), c.in.size());
        ASSERT_TRUE(fix.changed());
        const std::string diff = diffOf(fix);
        const zelt_test::ScratchDir dir;
        dir.write("old", c.in);
        dir.write("new", fixedText(fix));
        const zelt_test::CapturedRun reference =
            shell(dir.path(), "diff -u --label a/t.xml --label b/t.xml old new");
        EXPECT_EQ(reference.exitCode, 1) << reference.err;
        EXPECT_EQ(diff, reference.out);
        EXPECT_EQ(hunksIn(diff), c.hunks) << diff;
        expectPatchAndGitApplyMakeTheFix(c.name, {{"t.xml", c.in}}, diff);
    }
    // And the diff of every fixture that --fix changes.
    for (const std::string& n : fixtureNames()) {
        const std::string in = zelt_test::readFile(std::string(ZELT_SETTINGS_CHECK_FIXTURES) + "/" + n);
        const FileFix fix = fixText(n, in.data(), in.size());
        if (fix.changed()) expectPatchAndGitApplyMakeTheFix(n, {{n, in}}, diffOf(fix));
    }
}

// A rewrite that makes the text shorter, then a hunk after it: the places
// of its lines in the fixed text are found, not wrapped round (the run used
// to die there, its SARIF log cut off where stdio had last written it).
TEST_F(SettingsFix, AHunkAfterARewriteThatShortensTheTextIsWrittenAndTheSarifLogIsWhole) {
    std::string items;
    for (int i = 0; i < 300; ++i) items += "    <item>REAR_TELE</item>\n";
    const std::vector<Fixable> files = {
        {"translatable.xml", kHead + "  <string-array name=\"sharedCameraInfo\" translatable=\"false\">\n" +
                                 items + "  </string-array >\n</resources>\n"},
        {"items.xml",
         kHead + kArray + "    <item >REAR_TELE</item>\n" + items + "    <item >REAR_MASTER</item>\n" + kEnd},
    };
    const zelt_test::ScratchDir dir;
    std::vector<std::string> args{"--fix", "--sarif", "out.sarif"};
    for (const Fixable& f : files) {
        dir.write(f.name, f.in);
        args.push_back(f.name);
    }
    const zelt_test::CapturedRun run = runIn(dir.path(), args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(hunksIn(run.out), 4u) << run.out;
    expectPatchAndGitApplyMakeTheFix("both", files, run.out);
    const std::string text = zelt_test::readFile(dir.path() + "/out.sarif");
    EXPECT_GT(text.size(), 8192u);
    zelt_json::Value log;
    zelt_json::Parser parser(text);
    ASSERT_TRUE(parser.parse(log)) << text.substr(text.size() < 200 ? 0 : text.size() - 200);
    const zelt_json::Value* runs = log.get("runs");
    ASSERT_NE(runs, nullptr);
    ASSERT_EQ(runs->array.size(), 1u);
    const zelt_json::Value* artifacts = runs->array[0].get("artifacts");
    ASSERT_NE(artifacts, nullptr);
    EXPECT_EQ(artifacts->array.size(), files.size());
}

// The names in the diff's headers as git writes them: quoted, C-style, where
// a name holds a control character, a quote, a backslash or a byte past
// ASCII, so that a name holding "\n+++ b/victim.xml" patches that file and
// not victim.xml; with a tab after a name holding a space, so that patch
// reads the whole name.
TEST_F(SettingsFix, TheDiffNamesEachFileAsGitDoes) {
    const std::string in = fixables()[0].in;
    const struct {
        std::string name;
        const char* header;
    } cases[] = {
        {"my file.xml", "--- a/my file.xml\t\n+++ b/my file.xml\t\n"},
        {"d\n+++ b/victim.xml", "--- \"a/d\\n+++ b/victim.xml\"\t\n+++ \"b/d\\n+++ b/victim.xml\"\t\n"},
        {"caf\xc3\xa9.xml", "--- \"a/caf\\303\\251.xml\"\n+++ \"b/caf\\303\\251.xml\"\n"},
        {"back\\slash \"q\".xml",
         "--- \"a/back\\\\slash \\\"q\\\".xml\"\t\n+++ \"b/back\\\\slash \\\"q\\\".xml\"\t\n"},
        {"tab\there\x7f\x01.xml", "--- \"a/tab\\there\\177\\001.xml\"\n+++ \"b/tab\\there\\177\\001.xml\"\n"},
    };
    const zelt_test::ScratchDir dir;
    std::vector<Fixable> files;
    std::vector<std::string> args{"--fix"};
    for (const auto& c : cases) {
        dir.write(c.name, in);
        files.push_back({c.name, in});
        args.push_back(c.name);
        const FileFix fix = fixText(c.name, in.data(), in.size());
        const std::string diff = diffOf(fix);
        EXPECT_EQ(diff.compare(0, std::strlen(c.header), c.header), 0) << diff;
    }
    const zelt_test::CapturedRun run = runIn(dir.path(), args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // victim.xml, fixable too, is in the folders the diff is applied in.
    files.push_back({"victim.xml", in});
    const zelt_test::ScratchDir applied;
    for (const Fixable& f : files) applied.write("patched/" + f.name, f.in);
    for (const Fixable& f : files) applied.write("applied/" + f.name, f.in);
    applied.write("fix.diff", run.out);
    const zelt_test::CapturedRun patched =
        shell(applied.path() + "/patched", "patch -p1 --quiet <../fix.diff");
    EXPECT_EQ(patched.exitCode, 0) << patched.out << patched.err << run.out;
    const zelt_test::CapturedRun gitApplied = shell(applied.path() + "/applied", "git apply ../fix.diff");
    EXPECT_EQ(gitApplied.exitCode, 0) << gitApplied.err << run.out;
    const std::string fixed = fixedText(fixText("x.xml", in.data(), in.size()));
    for (const Fixable& f : files) {
        SCOPED_TRACE(f.name);
        const std::string expected = f.name == "victim.xml" ? in : fixed;
        EXPECT_EQ(zelt_test::readFile(applied.path() + "/patched/" + f.name), expected);
        EXPECT_EQ(zelt_test::readFile(applied.path() + "/applied/" + f.name), expected);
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
        // A later file's findings left do not hide an earlier unreadable one.
        {{"--fix", "absent.xml", "left.xml"},
         2,
         false,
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

// A file named twice (by its name again, another spelling, a link, or
// standard input twice) is fixed once: the diff holds one patch for it,
// which patch takes; --in-place fixes it and tells what is left once; and
// stderr says which names were passed over.
TEST_F(SettingsFix, AFileNamedTwiceIsFixedOnce) {
    const zelt_test::ScratchDir dir;
    const Fixable f = fixables()[3];  // a rewrite, and a misspelt camera left
    const std::string fixed = fixedText(fixText(f.name, f.in.data(), f.in.size()));
    const std::string left = "4:5: warning: \"REAR_TELEE\" names no rear camera";
    const std::string path = dir.write("s.xml", f.in);
    ASSERT_EQ(symlink("s.xml", (dir.path() + "/link.xml").c_str()), 0);
    const std::vector<std::string> checker =
        zelt_test::behindEmulator({ZELT_SETTINGS_CHECK, "--fix", "-", "-"});
    std::vector<std::string> fromInput{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" <s.xml", dir.path()};
    fromInput.insert(fromInput.end(), checker.begin(), checker.end());
    const struct {
        const char* name;
        zelt_test::CapturedRun run;
        std::vector<std::string> notes;
    } cases[] = {
        {"names",
         runIn(dir.path(), {"--fix", "s.xml", "./s.xml", "link.xml", "s.xml"}),
         {"./s.xml: the same file as s.xml, checked once", "link.xml: the same file as s.xml, checked once",
          "s.xml: named again, checked once"}},
        {"standard input",
         zelt_test::runCommand(fromInput, zelt_test::testEnvironment()),
         {"-: named again, checked once"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run.exitCode, 1) << c.run.err;
        EXPECT_EQ(c.run.out.find("+++ "), c.run.out.rfind("+++ ")) << "more than one patch:\n" << c.run.out;
        for (const std::string& note : c.notes)
            EXPECT_NE(c.run.err.find("zelt-settings-check: " + note + "\n"), std::string::npos) << c.run.err;
        EXPECT_EQ(c.run.err.find(left), c.run.err.rfind(left)) << c.run.err;
    }
    dir.write("fix.diff", cases[0].run.out);
    const zelt_test::CapturedRun patched = shell(dir.path(), "patch -p1 --quiet <fix.diff");
    EXPECT_EQ(patched.exitCode, 0) << patched.out << patched.err;
    EXPECT_EQ(zelt_test::readFile(path), fixed);

    dir.write("s.xml", f.in);
    const zelt_test::CapturedRun inPlace = runIn(dir.path(), {"--fix", "--in-place", "s.xml", "link.xml"});
    EXPECT_EQ(inPlace.exitCode, 1) << inPlace.err;
    EXPECT_NE(inPlace.err.find("zelt-settings-check: link.xml: the same file as s.xml, checked once\n"),
              std::string::npos)
        << inPlace.err;
    EXPECT_NE(inPlace.err.find(left), std::string::npos) << inPlace.err;
    EXPECT_EQ(inPlace.err.find(left), inPlace.err.rfind(left)) << inPlace.err;
    EXPECT_EQ(zelt_test::readFile(path), fixed);
}

// --in-place refuses standard input under any of its names as it refuses
// -, whether it is a pipe or the very file redirected (which it would else
// rewrite under the name of standard input).
TEST_F(SettingsFix, InPlaceRefusesStandardInputUnderAnyName) {
    const Fixable f = fixables()[0];
    for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        for (const char* how : {"exec \"$@\" <s.xml", "cat s.xml | \"$@\""}) {
            SCOPED_TRACE(std::string(name) + ", " + how);
            const zelt_test::ScratchDir dir;
            const std::string path = dir.write("s.xml", f.in);
            std::vector<std::string> argv{"/bin/sh", "-c", std::string("cd \"$0\" && ") + how, dir.path()};
            const std::vector<std::string> command =
                zelt_test::behindEmulator({ZELT_SETTINGS_CHECK, "--fix", "--in-place", name});
            argv.insert(argv.end(), command.begin(), command.end());
            const zelt_test::CapturedRun run = zelt_test::runCommand(argv, zelt_test::testEnvironment());
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("--in-place cannot write standard input back"), std::string::npos)
                << run.err;
            EXPECT_EQ(zelt_test::readFile(path), f.in);
        }
    }
}

// --in-place: the link's target rewritten and the link kept, the mode (the
// setuid, setgid and sticky bits too) and (where this user may give it) the
// owner kept, nothing to note, no temporary file left, and nothing for a
// second --fix to do; also for a name as long as a file system takes (the
// temporary file's name does not grow with it).
TEST_F(SettingsFix, InPlaceReplacesTheTargetAndKeepsItsModeAndOwner) {
    const Fixable f = fixables()[0];
    const bool root = geteuid() == 0;
    const std::string longName = std::string(241, 'n') + ".xml";
    const struct {
        std::string name;
        mode_t mode;
    } cases[] = {
        {"real.xml", 0640}, {"real.xml", 04755}, {"real.xml", 06755}, {"real.xml", 01644}, {longName, 0644},
    };
    for (const auto& c : cases) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        SCOPED_TRACE(std::to_string(c.name.size()) + " characters, mode " + mode);
        const zelt_test::ScratchDir dir;
        const std::string real = dir.write(c.name, f.in);
        // (A change of owner clears setuid and setgid: the mode comes after.)
        if (root) {
            ASSERT_EQ(chown(real.c_str(), 4321, 4322), 0);
        }
        ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
        ASSERT_EQ(symlink(c.name.c_str(), (dir.path() + "/link.xml").c_str()), 0);
        const zelt_test::CapturedRun run = runIn(dir.path(), {"--fix", "--in-place", "link.xml"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        struct stat link = {}, target = {};
        ASSERT_EQ(lstat((dir.path() + "/link.xml").c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode));
        ASSERT_EQ(stat(real.c_str(), &target), 0);
        EXPECT_EQ(target.st_mode & 07777, c.mode);
        if (root) {
            EXPECT_EQ(target.st_uid, 4321u);
            EXPECT_EQ(target.st_gid, 4322u);
        }
        EXPECT_EQ(zelt_test::readFile(real), fixedText(fixText(f.name, f.in.data(), f.in.size())));
        std::vector<std::string> entries{"link.xml", c.name};
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(folderEntries(dir.path()), entries);
        const zelt_test::CapturedRun again = runIn(dir.path(), {"--fix", "link.xml"});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.out, "");
    }
}

// The checker run with the I/O fault fixture's `settings`.
zelt_test::CapturedRun runWithIoFault(const std::vector<std::string>& args,
                                      const std::vector<std::string>& settings) {
    std::vector<std::string> command{ZELT_SETTINGS_CHECK};
    command.insert(command.end(), args.begin(), args.end());
    const zelt_test::AllocFaultLaunch launch =
        zelt_test::withPreload(command, ZELT_IO_FAULT_PRELOAD, settings);
    std::vector<std::string> env = zelt_test::testEnvironment();
    env.insert(env.end(), launch.env.begin(), launch.env.end());
    return zelt_test::runCommand(zelt_test::behindEmulator(launch.command), env);
}

// The lines of stderr that are notes.
std::vector<std::string> noteLines(const std::string& err) {
    std::vector<std::string> notes;
    for (const std::string& l : lines(err)) {
        if (l.find(": note: ") != std::string::npos) notes.push_back(l);
    }
    return notes;
}

// What the replacement changes besides the bytes, said in one note line on
// stderr (none with --quiet): the file was read-only, a hard link to it is
// broken (the other name keeps the old bytes), the file system cannot
// exchange two files (so the file is compared, then renamed over).
TEST_F(SettingsFix, InPlaceSaysInOneNoteWhatTheReplacementChanges) {
    const Fixable f = fixables()[0];
    const std::string fixed = fixedText(fixText(f.name, f.in.data(), f.in.size()));
    const std::string readOnly = "it was read-only (mode 0444) and is replaced all the same";
    const std::string linked = "a hard link is broken: its 1 other name(s) keep the old bytes";
    const std::string noExchange =
        "the file system cannot exchange two files, so it was compared with what was read and then renamed "
        "over: an edit made between the two is lost";
    const struct {
        const char* name;
        mode_t mode;
        bool hardLink, noExchange, quiet;
        std::string note;  // after "in place: ", or "" for no note line
    } cases[] = {
        {"read-only", 0444, false, false, false, readOnly},
        {"a hard link", 0644, true, false, false, linked},
        {"no exchange", 0644, false, true, false, noExchange},
        {"all three", 0444, true, true, false, readOnly + "; " + linked + "; " + noExchange},
        {"read-only, --quiet", 0444, false, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zelt_test::ScratchDir dir;
        const std::string path = dir.write("s.xml", f.in);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const std::string other = dir.path() + "/other.xml";
        if (c.hardLink) {
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        }
        std::vector<std::string> args{"--fix", "--in-place", path};
        if (c.quiet) args.insert(args.begin(), "--quiet");
        std::vector<std::string> settings{"ZELT_IO_FAULT_PATH=" + path};
        if (c.noExchange) settings.push_back("ZELT_IO_FAULT_RENAMEAT2=einval");
        const zelt_test::CapturedRun run = runWithIoFault(args, settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (c.note.empty()) {
            EXPECT_EQ(noteLines(run.err), std::vector<std::string>{}) << run.err;
        } else {
            EXPECT_EQ(noteLines(run.err), std::vector<std::string>{path + ": note: in place: " + c.note})
                << run.err;
        }
        EXPECT_EQ(zelt_test::readFile(path), fixed);
        if (c.hardLink) {
            EXPECT_EQ(zelt_test::readFile(other), f.in);
        }
        std::vector<std::string> entries{"s.xml"};
        if (c.hardLink) entries.insert(entries.begin(), "other.xml");
        EXPECT_EQ(folderEntries(dir.path()), entries);
    }
}

// Run by a user who cannot give the file away, --in-place leaves the file
// that user's: the note says so, and the setuid and setgid bits, which
// would then stand for that user, are not kept.
TEST_F(SettingsFix, InPlaceByAnotherUserSaysTheOwnerChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "root is needed to make a file another user's";
    const Fixable f = fixables()[0];
    const zelt_test::ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.path() + "/shared";
    dir.write("shared/s.xml", f.in);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const char* const kSetpriv = "/usr/bin/setpriv";
    ASSERT_EQ(access(kSetpriv, X_OK), 0) << kSetpriv << " (util-linux) is needed";
    const std::vector<std::string> asUser{kSetpriv, "--reuid=4321", "--regid=4321", "--clear-groups"};
    std::vector<std::string> probe = asUser;
    probe.insert(probe.end(), {"/bin/sh", "-c", "test -w \"$0\"", folder});
    if (zelt_test::runCommand(probe, zelt_test::testEnvironment()).exitCode != 0)
        GTEST_SKIP() << folder << " cannot be reached by another user (TMPDIR's folders)";
    // The checker itself, as that user: a cross build's emulator and target
    // libraries may lie in a folder only root can enter.
    std::vector<std::string> version = asUser;
    const std::vector<std::string> checker = zelt_test::behindEmulator({ZELT_SETTINGS_CHECK, "--version"});
    version.insert(version.end(), checker.begin(), checker.end());
    const zelt_test::CapturedRun ran = zelt_test::runCommand(version, zelt_test::testEnvironment());
    if (ran.exitCode != 0)
        GTEST_SKIP() << "the checker cannot be run by another user here (exit " << ran.exitCode
                     << "): " << ran.err;
    const struct {
        mode_t mode;
        std::string note;
    } cases[] = {
        {0644, "its owner changes from 4322:4323 to 4321:4321, as this user cannot give a file away"},
        {06755,
         "its owner changes from 4322:4323 to 4321:4321, as this user cannot give a file away; its mode "
         "changes "
         "from 6755 to 0755"},
    };
    for (const auto& c : cases) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        SCOPED_TRACE(mode);
        const std::string path = dir.write("shared/s.xml", f.in);
        ASSERT_EQ(chown(path.c_str(), 4322, 4323), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::vector<std::string> argv = asUser;
        const std::vector<std::string> command =
            zelt_test::behindEmulator({ZELT_SETTINGS_CHECK, "--fix", "--in-place", path});
        argv.insert(argv.end(), command.begin(), command.end());
        const zelt_test::CapturedRun run = zelt_test::runCommand(argv, zelt_test::testEnvironment());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(noteLines(run.err), std::vector<std::string>{path + ": note: in place: " + c.note})
            << run.err;
        struct stat now = {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, 4321u);
        EXPECT_EQ(now.st_mode & 07777, 0755u & c.mode);
        EXPECT_EQ(zelt_test::readFile(path), fixedText(fixText(f.name, f.in.data(), f.in.size())));
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"s.xml"});
    }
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
        std::string reason, note;
        const bool replaced = replaceInPlace(path, fix, reason, note, [&] {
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

// Faults at the replacement itself, from the I/O fault fixture: a flush of
// the temporary file that fails, and an edit by someone else just before
// the exchange (appended; the same size and modification time with another
// first byte; the file replaced by another), which the comparison of what
// was swapped out catches, or, where the file system cannot exchange, the
// comparison before the rename. Each leaves the file as it then is, no
// temporary file, and exit 2.
TEST_F(SettingsFix, InPlaceLeavesTheFileAsItIsWhenTheReplacementFails) {
    const Fixable f = fixables()[0];
    const std::string growth = "<!-- edited -->\n";
    const std::string changed = "it changed after it was read; nothing is written";
    const struct {
        const char* name;
        const char* fault;
        std::string reason;
        std::string after;
        int injected;
    } cases[] = {
        {"the flush fails", "ZELT_IO_FAULT_FSYNC=eio",
         "the temporary file cannot be flushed: Input/output error", f.in, 1},
        {"appended to", "ZELT_IO_FAULT_RENAMEAT2=append", changed, f.in + growth, 1},
        {"other bytes, same size and time", "ZELT_IO_FAULT_RENAMEAT2=rewrite", changed, " " + f.in.substr(1),
         1},
        {"replaced by another file", "ZELT_IO_FAULT_RENAMEAT2=replace", changed, growth, 1},
        {"no exchange, other bytes", "ZELT_IO_FAULT_RENAMEAT2=einval,rewrite", changed, " " + f.in.substr(1),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zelt_test::ScratchDir dir;
        const std::string path = dir.write("s.xml", f.in);
        const zelt_test::CapturedRun run =
            runWithIoFault({"--fix", "--in-place", path},
                           {"ZELT_IO_FAULT_PATH=" + path, "ZELT_IO_FAULT_GROWTH=" + growth, c.fault});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(path + ": not fixed in place: " + c.reason + "\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("zelt-io-fault: injected " + std::to_string(c.injected) + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(zelt_test::readFile(path), c.after);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"s.xml"});
    }
}

// A run ended by SIGTERM, SIGINT or SIGHUP while the temporary file exists,
// as it is flushed or just after the exchange (the fixed file in place, the
// file as read under the temporary name), ends by that signal and leaves the
// file as it was read and no temporary file.
TEST_F(SettingsFix, InPlaceEndedBySignalLeavesTheFileAndNoTemporaryFile) {
    const Fixable f = fixables()[0];
    const struct {
        const char* name;
        int signal;
    } signals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& s : signals) {
        for (const char* at : {"fsync", "renameat2"}) {
            SCOPED_TRACE(std::string(s.name) + " at " + at);
            const zelt_test::ScratchDir dir;
            const std::string path = dir.write("s.xml", f.in);
            const zelt_test::CapturedRun run = runWithIoFault(
                {"--fix", "--in-place", path},
                {"ZELT_IO_FAULT_PATH=" + path, "ZELT_IO_FAULT_SIGNAL=" + std::to_string(s.signal),
                 std::string("ZELT_IO_FAULT_SIGNAL_AT=") + at});
            EXPECT_EQ(run.exitCode, 128 + s.signal) << run.err;
            EXPECT_EQ(zelt_test::readFile(path), f.in);
            EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"s.xml"});
        }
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
        // Writes the file afresh for each case under the same path, so every run starts from the
        // unfixed text.
        const std::string path = dir.write("s.xml", f.in);
        std::vector<std::string> args{ZELT_SETTINGS_CHECK, "--fix"};
        if (inPlace) args.push_back("--in-place");
        args.push_back(path);
        // The second open of the file is the read after the check.
        const zelt_test::AllocFaultLaunch launch = zelt_test::withPreload(
            args, ZELT_IO_FAULT_PRELOAD,
            {"ZELT_IO_FAULT_PATH=" + path, "ZELT_IO_FAULT_OPEN_AT=2",
             std::string("ZELT_IO_FAULT_READ=") + c.change, "ZELT_IO_FAULT_GROWTH=<!-- appended -->\n"});
        // The preload's settings are added to the usual test environment, since the run needs
        // both.
        std::vector<std::string> env = zelt_test::testEnvironment();
        env.insert(env.end(), launch.env.begin(), launch.env.end());
        const zelt_test::CapturedRun run =
            zelt_test::runCommand(zelt_test::behindEmulator(launch.command), env);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(path + ": cannot be read: it changed while it was being fixed"),
                  std::string::npos)
            << run.err;
        // Shows that the change was really injected, once. Without this, a run that failed for
        // some other reason with status 2 could be taken for the right refusal.
        EXPECT_NE(run.err.find("zelt-io-fault: injected 1"), std::string::npos) << run.err;
        // On disk the file must still be the text first written, in the grow cases too: the change
        // is made to what the run reads, not to the file.
        EXPECT_EQ(zelt_test::readFile(path), f.in);
    }
}

// Looks a key up and reports it if absent, then returns an empty value instead of stopping, so
// that nested calls go on and the failure names the missing key. The value is static because a
// reference to it outlives the call.
const zelt_json::Value& member(const zelt_json::Value& v, const char* key) {
    static const zelt_json::Value kNone;
    const zelt_json::Value* m = v.get(key);
    EXPECT_NE(m, nullptr) << key;
    return m != nullptr ? *m : kNone;
}

// The bytes of base64 text, as SARIF's `binary` gives them.
std::string fromBase64(const std::string& text) {
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        if (ch == '=') break;
        const size_t digit = kDigits.find(ch);
        EXPECT_NE(digit, std::string::npos) << "not base64: " << ch;
        bits = bits << 6 | static_cast<uint32_t>(digit & 63);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

// What the SARIF log's fixes for one file (`uri`) make of its bytes as read,
// `original`: each replacement, its bytes from the one form its
// insertedContent carries, `text` where the file is read as UTF-8 (`utf8`),
// else `binary`. A replacement comes in one fix only (a consumer applying
// every fix would make one in two twice), and changes the bytes it replaces.
// A fix whose finding `fix` does not fix says that the finding stays.
// `withFixes` counts the results that carry fixes for the file.
std::string withSarifFixes(const zelt_json::Value& run, const std::string& uri, const std::string& original,
                           bool utf8, const FileFix& fix, size_t& withFixes) {
    std::map<size_t, std::pair<size_t, std::string>> replacements;  // by offset: length, bytes
    withFixes = 0;
    size_t finding = 0;  // the file's results are its findings, in order
    for (const zelt_json::Value& result : member(run, "results").array) {
        const zelt_json::Value* fixes = result.get("fixes");
        const zelt_json::Value& location = member(result, "locations").array.at(0);
        if (member(member(member(location, "physicalLocation"), "artifactLocation"), "uri").string != uri)
            continue;
        const bool fixed = std::count(fix.fixed.begin(), fix.fixed.end(), finding++) != 0;
        if (fixes == nullptr) continue;
        ++withFixes;
        for (const zelt_json::Value& fx : fixes->array) {
            const std::string& description = member(member(fx, "description"), "text").string;
            EXPECT_EQ(description.find("; this finding stays") == std::string::npos, fixed)
                << "finding " << finding - 1 << " [" << member(result, "ruleId").string
                << "]: " << description;
            for (const zelt_json::Value& change : member(fx, "artifactChanges").array) {
                EXPECT_EQ(member(member(change, "artifactLocation"), "uri").string, uri);
                for (const zelt_json::Value& rep : member(change, "replacements").array) {
                    const zelt_json::Value& region = member(rep, "deletedRegion");
                    const size_t offset = static_cast<size_t>(member(region, "byteOffset").number);
                    const zelt_json::Value& inserted = member(rep, "insertedContent");
                    EXPECT_EQ(inserted.keys(), std::vector<std::string>{utf8 ? "text" : "binary"})
                        << "at byte " << offset;
                    const zelt_json::Value* text = inserted.get("text");
                    const zelt_json::Value* binary = inserted.get("binary");
                    const std::pair<size_t, std::string> replacement = {
                        static_cast<size_t>(member(region, "byteLength").number),
                        text != nullptr     ? text->string
                        : binary != nullptr ? fromBase64(binary->string)
                                            : std::string()};
                    EXPECT_EQ(replacements.count(offset), 0u) << "two rewrites at byte " << offset;
                    EXPECT_NE(original.compare(offset, replacement.first, replacement.second), 0)
                        << "a rewrite that changes nothing at byte " << offset;
                    replacements[offset] = replacement;
                }
            }
        }
    }
    std::string applied;
    size_t at = 0;
    for (const auto& [offset, rep] : replacements) {
        EXPECT_GE(offset, at) << "replacements overlap";
        if (offset < at || offset > original.size()) return applied;
        applied += original.substr(at, offset - at) + rep.second;
        at = offset + rep.first;
    }
    return applied + original.substr(std::min(at, original.size()));
}

// The SARIF log under --fix: the rewrites as fixes (bytes deleted, bytes put
// there, in one form: text in a UTF-8 file, base64 in an ISO-8859 one, even
// where the bytes are ASCII), which applied to the file as read make the
// fixed file, whether an item's rewrites go with its own finding or (where
// the library read no array, so the item had none) with the array's, even
// where that finding stays; each rewrite in one fix, and changing its bytes;
// each file's SHA-256 in its artifact; and without --fix neither.
TEST_F(SettingsFix, SarifFixesApplyToTheBytesTheHashNames) {
    const zelt_test::ScratchDir dir;
    const struct {
        Fixable file;
        bool utf8;
        size_t resultsWithFixes;
    } cases[] = {
        {{"with-the-array.xml", kHead +
                                    "  <string-array name='sharedCameraInfo' a=\"1\">\n"
                                    "    <item b=\"2\">REAR&#95;TELE</item >\n    <item>REAR_TELEE</item>\n" +
                                    kEnd},
         true,
         1},
        {{"its-own.xml", kHead + kArray +
                             "    <item b=\"2\">REAR&#95;TELE</item >\n    <item>REAR_TELEE</item>\n"
                             "  </string-array >\n  <string-array name=\"x\"><item>A</item></string-array>\n"
                             "</resources>\n"},
         true,
         2},  // block-runs-on and the item's item-ignored
        // The items' run, joined on one line, holds the comment's e-acute
        // (one byte here, two in UTF-8); the array's tag is ASCII.
        {{"latin-1.xml",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<resources>\n"
          "  <string-array name='sharedCameraInfo'>\n"
          "    <item >REAR_TELE</item><!-- \xe9 --><item >REAR&#95;MASTER</item>\n" +
              kEnd},
         false,
         1},
        // The opening tag already as it must be: the array's fix is its
        // closing tag alone.
        {{"open-tag-as-it-must-be.xml",
          kHead + kArray + "    <item>REAR_TELE</item>\n  </string-array\n>\n</resources>\n"},
         true,
         1},
        // The library reads the array in the instruction, its block taking
        // the live array's items, so the array's finding stays. Each item is
        // still rewritten as the XML reads it: REAR_TELE fixes its finding,
        // REAR_X not (its rewrite goes with its finding all the same), and
        // the item with no finding goes with the array's.
        {{"array-in-an-instruction.xml",
          "<?x <string-array name=\"sharedCameraInfo\">?>\n<resources>\n" + kArray +
              "    <item>REAR&#95;TELE</item>\n    <item>REAR&#95;X</item>\n    <item >REAR_MASTER</item>\n" +
              kEnd},
         true,
         3},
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
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Fixable& f = cases[k].file;
        SCOPED_TRACE(f.name);
        const zelt_json::Value& artifact = member(r, "artifacts").array.at(k);
        EXPECT_EQ(member(member(artifact, "location"), "uri").string, f.name);
        const zelt_test::CapturedRun sum = shell(dir.path(), "sha256sum " + f.name);
        EXPECT_EQ(member(member(artifact, "hashes"), "sha-256").string, sum.out.substr(0, 64));
        size_t withFixes = 0;
        const FileFix fix = fixText(f.name, f.in.data(), f.in.size());
        const std::string applied = withSarifFixes(r, f.name, f.in, cases[k].utf8, fix, withFixes);
        EXPECT_EQ(withFixes, cases[k].resultsWithFixes);
        const std::string fixed = fixedText(fix);
        EXPECT_NE(fixed, f.in);
        EXPECT_EQ(applied, fixed);
    }

    runIn(dir.path(), {"--sarif", "plain.sarif", "--quiet", cases[0].file.name});
    const std::string plainLog = zelt_test::readFile(dir.path() + "/plain.sarif");
    EXPECT_NE(plainLog.find("\"results\""), std::string::npos);
    EXPECT_EQ(plainLog.find("\"fixes\""), std::string::npos);
    EXPECT_EQ(plainLog.find("\"hashes\""), std::string::npos);
}

// Every fixture's log under --fix: each replacement in one fix only, with
// its bytes in one form, as text in a UTF-8 file and as binary in
// iso_8859_1_fixable.xml, and the fixes make what --fix makes.
TEST_F(SettingsFix, SarifFixesOfEveryFixtureCarryTheirBytesOnce) {
    const std::vector<std::string> names = fixtureNames();
    ASSERT_FALSE(names.empty());
    const zelt_test::ScratchDir dir;
    std::vector<std::string> args{"--fix", "--quiet", "--sarif", dir.path() + "/all.sarif"};
    args.insert(args.end(), names.begin(), names.end());
    runIn(ZELT_SETTINGS_CHECK_FIXTURES, args);
    zelt_json::Value log;
    const std::string text = zelt_test::readFile(dir.path() + "/all.sarif");
    zelt_json::Parser parser(text);
    ASSERT_TRUE(parser.parse(log));
    const zelt_json::Value& r = member(log, "runs").array.at(0);
    size_t fixed = 0;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const std::string path = std::string(ZELT_SETTINGS_CHECK_FIXTURES) + "/" + n;
        const std::string original = zelt_test::readFile(path);
        const FileFix fix = fixFile(path);
        size_t withFixes = 0;
        const std::string applied = withSarifFixes(
            r, n, original, fix.check.xml.encoding.kind == XmlEncodingKind::Utf8, fix, withFixes);
        EXPECT_EQ(withFixes != 0, fix.changed());
        EXPECT_EQ(applied, fixedText(fix));
        fixed += withFixes != 0 ? 1 : 0;
    }
    EXPECT_NE(fixed, 0u);
}

}  // namespace
