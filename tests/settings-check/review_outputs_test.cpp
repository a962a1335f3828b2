// zelt-settings-check where integrators read it: each finding's source line
// and caret, --quiet for a build step, --version, and the SARIF 2.1.0 log
// that review and CI systems ingest (its shape, its places in characters and
// bytes, its locations, its fingerprints).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "checker_run.h"
#include "device_under_test.h"
#include "json_value.h"

namespace {

using zelt_checker_test::fixturePath;
using zelt_checker_test::folderEntries;
using zelt_checker_test::lines;
using zelt_checker_test::parseJsonLine;
using zelt_checker_test::runChecker;
using zelt_checker_test::textDiagnostics;

// The checker run in `folder` (relative FILEs are relative to it).
zelt_test::CapturedRun runCheckerIn(const std::string& folder, const std::vector<std::string>& args,
                                    const std::string& input = "") {
    std::vector<std::string> argv{
        "/bin/sh", "-c", input.empty() ? "cd \"$0\" && exec \"$@\"" : "cd \"$0\" && exec \"$@\" <\"$1\"",
        folder};
    std::vector<std::string> command{ZELT_SETTINGS_CHECK};
    command.insert(command.end(), args.begin(), args.end());
    command = zelt_test::behindEmulator(command);
    if (!input.empty()) {
        // "$1" is the input; the command follows it.
        argv[2] = "cd \"$0\" && f=\"$1\" && shift && exec \"$@\" <\"$f\"";
        argv.push_back(input);
    }
    argv.insert(argv.end(), command.begin(), command.end());
    return zelt_test::runCommand(argv, zelt_test::testEnvironment());
}

// The checker run in `folder` by /bin/sh after `setup` (redirections,
// umask, limits), as `setup; exec checker ARGS`.
zelt_test::CapturedRun runCheckerAfter(const std::string& folder, const std::string& setup,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && " + setup + " exec \"$@\"", folder};
    std::vector<std::string> command{ZELT_SETTINGS_CHECK};
    command.insert(command.end(), args.begin(), args.end());
    for (const std::string& a : zelt_test::behindEmulator(command)) argv.push_back(a);
    return zelt_test::runCommand(argv, zelt_test::testEnvironment());
}

zelt_json::Value parseDocument(const std::string& text) {
    zelt_json::Value v;
    zelt_json::Parser p(text);
    EXPECT_TRUE(p.parse(v)) << "not one JSON document (at byte " << p.errorAt() << ")";
    return v;
}

// The lines after each finding: the file's line and the caret under it.
struct Shown {
    std::string diagnostic, source, caret;
};
std::vector<Shown> shownFindings(const std::string& out, const std::string& file) {
    std::vector<Shown> shown;
    const std::vector<std::string> all = lines(out);
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind(file + ":", 0) != 0 || all[i].find(": warning: ") == std::string::npos) continue;
        shown.push_back({all[i], i + 1 < all.size() ? all[i + 1] : "", i + 2 < all.size() ? all[i + 2] : ""});
    }
    return shown;
}

// ------------------------------------------------------------ source and caret

// Each finding is followed by its line, as the escaping module writes bytes
// (quotes and backslashes as they are), at most 200 columns of it around the
// finding with "..." where cut, and a caret under the finding's column of
// that rendering, as compilers show them.
TEST(SettingsCheckSourceLines, EachFindingShowsItsLineAndACaretUnderIt) {
    const zelt_test::ScratchDir dir;
    const std::string array = "<string-array name='sharedCameraInfo'>";
    const struct {
        const char* name;
        std::string content;
        std::string source;  // the line as shown
        size_t caret;        // the caret's column in it, 0-based
    } cases[] = {
        {"at the start", "<resources>\n" + array + "</string-array>\n</resources>\n",
         array + "</string-array>", 0},
        {"after a tab", "<resources>\n\t" + array + "</string-array>\n</resources>\n",
         "\\t" + array + "</string-array>", 2},
        {"quotes and a backslash kept", "<r a=\"\\\">" + array + "</string-array></r>\n",
         "<r a=\"\\\">" + array + "</string-array></r>", 9},
        {"UTF-8 before it", "<r><!-- \xc3\xa9 -->" + array + "</string-array></r>\n",
         "<r><!-- \\xc3\\xa9 -->" + array + "</string-array></r>", 20},
        {"a CR LF line end", "<resources>\r\n" + array + "</string-array>\r\n</resources>\r\n",
         array + "</string-array>", 0},
        // Cut on both sides: 100 columns before the caret, 200 in all.
        {"in a long line",
         "<r>" + std::string(300, ' ') + array + std::string(300, ' ') + "</string-array></r>\n",
         "..." + std::string(100, ' ') + (array + std::string(300, ' ')).substr(0, 100) + "...", 103},
        {"at the start of a long line", array + std::string(500, ' ') + "</string-array>\n",
         (array + std::string(500, ' ')).substr(0, 200) + "...", 0},
        // Just past half the width: cut on the left already.
        {"a little way into a long line",
         "<r>" + std::string(117, ' ') + array + std::string(300, ' ') + "</string-array></r>\n",
         "..." + std::string(100, ' ') + (array + std::string(300, ' ')).substr(0, 100) + "...", 103},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("shown.xml", c.content);
        const zelt_test::CapturedRun run = runChecker({path});
        const std::vector<Shown> shown = shownFindings(run.out, path);
        ASSERT_FALSE(shown.empty()) << c.name << "\n" << run.out;
        EXPECT_EQ(shown[0].source, c.source) << c.name;
        EXPECT_EQ(shown[0].caret, std::string(c.caret, ' ') + "^") << c.name;
    }
}

// On every fixture in a one-byte encoding: every caret line is blanks and a
// caret, under the rendering of the very byte the finding names.
TEST(SettingsCheckSourceLines, TheCaretStandsUnderTheFindingsByte) {
    for (const char* file : {"array_single_quotes.xml", "block_runs_on.xml", "item_ignored.xml",
                             "item_bytes.xml", "item_outside_array.xml", "cr_line_ends.xml", "lone_cr.xml",
                             "iso_8859_1.xml", "element_unexpected.xml", "array_in_comment.xml"}) {
        const std::string path = fixturePath(file);
        const std::string content = zelt_test::readFile(path);
        // Line starts, CR, LF and CR LF each ending a line.
        std::vector<size_t> starts{0};
        for (size_t i = 0; i < content.size(); ++i) {
            if (content[i] == '\n' ||
                (content[i] == '\r' && (i + 1 == content.size() || content[i + 1] != '\n')))
                starts.push_back(i + 1);
        }
        const zelt_test::CapturedRun run = runChecker({path});
        const std::vector<zelt_checker_test::Diagnostic> found = textDiagnostics(run.out, path);
        const std::vector<Shown> shown = shownFindings(run.out, path);
        ASSERT_EQ(found.size(), shown.size()) << file;
        for (size_t k = 0; k < shown.size(); ++k) {
            const size_t caret = shown[k].caret.find('^');
            ASSERT_NE(caret, std::string::npos) << file << ": " << shown[k].caret;
            EXPECT_EQ(shown[k].caret, std::string(caret, ' ') + "^") << file;
            const size_t at = starts.at(found[k].line - 1) + found[k].column - 1;
            if (at >= content.size() || content[at] == '\n' || content[at] == '\r') {
                EXPECT_EQ(caret, shown[k].source.size()) << file << ": at the line's end";
                continue;
            }
            const char byte = content[at];
            const std::string expected = byte >= 0x20 && byte < 0x7f ? std::string(1, byte) : "\\";
            EXPECT_EQ(shown[k].source.compare(caret, expected.size(), expected), 0)
                << file << ", finding " << k << ": the caret at " << caret << " of\n"
                << shown[k].source << "\nis not under '" << byte << "'";
        }
    }
}

// ------------------------------------------------------------ quiet

// For a build step: nothing for a clean file; only the findings (each with
// its line and caret) otherwise; the exit status as without it.
TEST(SettingsCheckQuiet, FindingsAloneAndNothingForACleanFile) {
    const std::string clean = fixturePath("clean.xml");
    const std::string unknown = fixturePath("item_unknown.xml");
    const std::string absent = fixturePath("no-such-file.xml");
    {
        const zelt_test::CapturedRun run = runChecker({"--quiet", clean});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
    {
        const zelt_test::CapturedRun run = runChecker({"--quiet", clean, unknown});
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> out = lines(run.out);
        ASSERT_EQ(out.size(), 9u) << run.out;  // three findings, three lines each
        EXPECT_EQ(textDiagnostics(run.out, unknown).size(), 3u);
        EXPECT_EQ(run.out.find(": library:"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(clean), std::string::npos) << run.out;
        // What a plain run says of those findings, the same lines.
        const zelt_test::CapturedRun full = runChecker({unknown});
        EXPECT_EQ(full.out.compare(0, run.out.size(), run.out), 0) << full.out;
    }
    {
        const zelt_test::CapturedRun run = runChecker({"--quiet", "--json", clean, unknown, absent});
        EXPECT_EQ(run.exitCode, 2);
        const std::vector<std::string> out = lines(run.out);
        ASSERT_EQ(out.size(), 2u) << run.out;
        EXPECT_EQ(parseJsonLine(out[0]).get("file")->string, unknown);
        EXPECT_FALSE(parseJsonLine(out[1]).get("readable")->boolean);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    }
}

// ------------------------------------------------------------ product build

// The sample product's very step, its command taken from its Android.bp as
// the build runs it: the clean sample file is copied and nothing printed; a
// file the library would misread fails the step, with the findings in the
// build's log, and nothing is installed.
TEST(SettingsCheckProductBuild, TheSampleStepCopiesACleanFileAndStopsAMisreadOne) {
    const std::string bp = zelt_test::readFile(ZELT_SAMPLE_PRODUCT_BP);
    const size_t at = bp.find("cmd: \"");
    ASSERT_NE(at, std::string::npos) << ZELT_SAMPLE_PRODUCT_BP;
    std::string cmd = bp.substr(at + 6, bp.find("\",\n", at) - at - 6);
    const auto replace = [&cmd](const std::string& from, const std::string& to) {
        for (size_t p = cmd.find(from); p != std::string::npos; p = cmd.find(from, p + to.size()))
            cmd.replace(p, from.size(), to);
    };
    std::string tool;
    for (const std::string& part : zelt_test::behindEmulator({ZELT_SETTINGS_CHECK}))
        tool += "'" + part + "' ";
    replace("$(location zelt-settings-check)", tool);
    replace("$(in)", "\"$IN\"");
    replace("$(out)", "\"$OUT\"");
    const zelt_test::ScratchDir dir;
    const struct {
        const char* name;
        std::string in;
        bool passes;
    } cases[] = {
        {"the sample's file", ZELT_SAMPLE_PRODUCT_SETTINGS, true},
        {"single quotes around the name", fixturePath("array_single_quotes.xml"), false},
        {"an item outside the array", fixturePath("item_outside_array.xml"), false},
    };
    for (const auto& c : cases) {
        const std::string out = dir.path() + "/out.xml";
        std::remove(out.c_str());
        const zelt_test::CapturedRun run = zelt_test::runCommand(
            {"/bin/sh", "-c", cmd}, zelt_test::testEnvironment({"IN=" + c.in, "OUT=" + out}));
        if (c.passes) {
            EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.out << run.err;
            EXPECT_EQ(run.out + run.err, "") << c.name;
            EXPECT_EQ(zelt_test::readFile(out), zelt_test::readFile(c.in)) << c.name;
        } else {
            EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.err;
            EXPECT_NE(run.out.find(": warning: "), std::string::npos) << c.name << "\n" << run.out;
            EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name << ": installed all the same";
        }
    }
}

// ------------------------------------------------------------ version

// One version, defined once: what CMake made of it, what both tools say, and
// what the SARIF log names.
TEST(SettingsCheckVersion, BothToolsAndTheLogSayTheTreesVersion) {
    const zelt_test::CapturedRun checker = runChecker({"--version"});
    EXPECT_EQ(checker.exitCode, 0);
    EXPECT_EQ(checker.out, "zelt-settings-check " ZELT_EXPECTED_VERSION "\n");
    const zelt_test::CapturedRun info = zelt_test::runCommand(
        zelt_test::behindEmulator({ZELT_CAMERA_INFO, "--version"}), zelt_test::testEnvironment());
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, "zelt-camera-info " ZELT_EXPECTED_VERSION "\n");
    const zelt_test::CapturedRun sarif = runChecker({"--sarif", "-", fixturePath("clean.xml")});
    const zelt_json::Value log = parseDocument(sarif.out);
    EXPECT_EQ(log.get("runs")->array.at(0).get("tool")->get("driver")->get("version")->string,
              ZELT_EXPECTED_VERSION);
}

// ------------------------------------------------------------ SARIF

const zelt_json::Value& theRun(const zelt_json::Value& log) { return log.get("runs")->array.at(0); }

// The log's shape, its rules (every kind, from the table --help prints),
// each result against the text report's finding, places in characters and
// bytes, locations relative to the current folder, and the invocation.
TEST(SettingsCheckSarif, OneRunWithEveryKindAsARuleAndEveryFindingAsAResult) {
    const std::string folder = ZELT_SETTINGS_CHECK_FIXTURES;
    const std::vector<std::string> files = {"item_unknown.xml", "utf16le.xml", "block_runs_on.xml",
                                            "no-such-file.xml"};
    const zelt_test::ScratchDir dir;
    const std::string out = dir.path() + "/log.sarif";
    std::vector<std::string> args{"--sarif", out};
    args.insert(args.end(), files.begin(), files.end());
    const zelt_test::CapturedRun run = runCheckerIn(folder, args);
    ASSERT_EQ(run.exitCode, 2) << run.err;
    const zelt_json::Value log = parseDocument(zelt_test::readFile(out));
    if (HasFailure()) return;
    EXPECT_EQ(log.get("version")->string, "2.1.0");
    EXPECT_EQ(log.get("$schema")->string, "https://json.schemastore.org/sarif-2.1.0.json");
    ASSERT_EQ(log.get("runs")->array.size(), 1u);
    const zelt_json::Value& r = theRun(log);
    EXPECT_EQ(r.get("tool")->get("driver")->get("name")->string, "zelt-settings-check");
    EXPECT_EQ(r.get("columnKind")->string, "unicodeCodePoints");
    EXPECT_EQ(r.get("originalUriBaseIds")->get("%SRCROOT%")->get("uri")->string, "file://" + folder + "/");

    // The rules: the kinds --help lists, in its order, each described.
    std::vector<std::string> kinds;
    bool inKinds = false;
    for (const std::string& l : lines(runChecker({"--help"}).out)) {
        if (l == "Finding kinds:") {
            inKinds = true;
        } else if (inKinds && l.empty()) {
            break;
        } else if (inKinds) {
            kinds.push_back(l.substr(2, l.find(' ', 2) - 2));
        }
    }
    const std::vector<zelt_json::Value>& rules = r.get("tool")->get("driver")->get("rules")->array;
    ASSERT_EQ(rules.size(), kinds.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].get("id")->string, kinds[i]);
        for (const char* text : {"shortDescription", "fullDescription", "help"})
            EXPECT_FALSE(rules[i].get(text)->get("text")->string.empty()) << kinds[i] << " " << text;
        EXPECT_EQ(rules[i].get("defaultConfiguration")->get("level")->string, "warning");
    }

    // The artifacts, relative to the folder the checker ran in.
    const std::vector<zelt_json::Value>& artifacts = r.get("artifacts")->array;
    ASSERT_EQ(artifacts.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(artifacts[i].get("location")->get("uri")->string, files[i]);
        EXPECT_EQ(artifacts[i].get("location")->get("uriBaseId")->string, "%SRCROOT%");
    }
    EXPECT_EQ(artifacts[0].get("length")->number, zelt_test::readFile(folder + "/item_unknown.xml").size());
    EXPECT_EQ(artifacts[3].get("length"), nullptr);

    // Each result is a finding of the text report, in its order.
    std::vector<std::pair<size_t, zelt_checker_test::Diagnostic>> expected;
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        for (const auto& d :
             textDiagnostics(runChecker({fixturePath(files[i].c_str())}).out, fixturePath(files[i].c_str())))
            expected.push_back({i, d});
    }
    const std::vector<zelt_json::Value>& results = r.get("results")->array;
    ASSERT_EQ(results.size(), expected.size());
    for (size_t k = 0; k < results.size(); ++k) {
        const zelt_json::Value& res = results[k];
        const zelt_checker_test::Diagnostic& d = expected[k].second;
        EXPECT_EQ(res.get("ruleId")->string, d.kind);
        EXPECT_EQ(kinds.at(static_cast<size_t>(res.get("ruleIndex")->number)), d.kind);
        EXPECT_EQ(res.get("level")->string, "warning");
        EXPECT_EQ(res.get("message")->get("text")->string, d.message);
        const zelt_json::Value& loc = *res.get("locations")->array.at(0).get("physicalLocation");
        EXPECT_EQ(loc.get("artifactLocation")->get("index")->number, expected[k].first);
        EXPECT_EQ(loc.get("region")->get("startLine")->number, d.line);
        const std::string fp = res.get("partialFingerprints")->get("zeltFindingHash/v1")->string;
        EXPECT_EQ(fp.size(), 18u) << fp;
        EXPECT_EQ(fp.substr(16, 2), ":1") << fp;  // no two alike in these files
    }
    // Places: characters where the text report counts bytes (UTF-16: two a
    // character), and the bytes of the tag the finding stands at.
    const zelt_json::Value& first =
        *results.at(0).get("locations")->array.at(0).get("physicalLocation")->get("region");
    const std::string unknown = zelt_test::readFile(folder + "/item_unknown.xml");
    EXPECT_EQ(first.get("startColumn")->number, expected[0].second.column);
    EXPECT_EQ(unknown.substr(static_cast<size_t>(first.get("byteOffset")->number),
                             static_cast<size_t>(first.get("byteLength")->number)),
              "<item>");
    std::vector<double> utf16Columns;
    for (size_t k = 0; k < results.size(); ++k) {
        if (expected[k].first == 1)
            utf16Columns.push_back(results[k]
                                       .get("locations")
                                       ->array.at(0)
                                       .get("physicalLocation")
                                       ->get("region")
                                       ->get("startColumn")
                                       ->number);
    }
    EXPECT_EQ(utf16Columns, (std::vector<double>{5, 9}));  // at bytes 9 and 17 of their lines

    // The file that cannot be read is a notification, and the run says how
    // it ended.
    const zelt_json::Value& invocation = r.get("invocations")->array.at(0);
    EXPECT_EQ(invocation.get("exitCode")->number, 2);
    EXPECT_FALSE(invocation.get("executionSuccessful")->boolean);
    const std::vector<zelt_json::Value>& notes = invocation.get("toolExecutionNotifications")->array;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].get("level")->string, "error");
    EXPECT_EQ(notes[0].get("message")->get("text")->string,
              "no-such-file.xml: cannot be read: No such file or directory");
}

// Where each kind of FILE goes: inside the current folder relative to
// %SRCROOT%, outside it an absolute file: URI, standard input "-".
TEST(SettingsCheckSarif, LocationsForFilesInsideAndOutsideTheFolderAndStandardInput) {
    const zelt_test::ScratchDir dir;
    const std::string out = dir.path() + "/log.sarif";
    const std::string inside =
        dir.write("sub dir/with space.xml", zelt_test::readFile(fixturePath("clean.xml")));
    const zelt_test::CapturedRun run = runCheckerIn(
        dir.path(), {"--sarif", out, "./sub dir/../sub dir/with space.xml", fixturePath("clean.xml"), "-"},
        fixturePath("item_unknown.xml"));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const zelt_json::Value log = parseDocument(zelt_test::readFile(out));
    if (HasFailure()) return;
    const std::vector<zelt_json::Value>& artifacts = theRun(log).get("artifacts")->array;
    ASSERT_EQ(artifacts.size(), 3u);
    EXPECT_EQ(artifacts[0].get("location")->get("uri")->string, "sub%20dir/with%20space.xml");
    EXPECT_EQ(artifacts[0].get("location")->get("uriBaseId")->string, "%SRCROOT%");
    EXPECT_EQ(artifacts[1].get("location")->get("uri")->string, "file://" + fixturePath("clean.xml"));
    EXPECT_EQ(artifacts[1].get("location")->get("uriBaseId"), nullptr);
    EXPECT_EQ(artifacts[2].get("location")->get("uri")->string, "-");
    EXPECT_EQ(artifacts[2].get("location")->get("uriBaseId"), nullptr);
    EXPECT_EQ(theRun(log).get("results")->array.size(), 3u);  // standard input's three findings
    // On standard output the log is all there is; beside --json, refused.
    const zelt_test::CapturedRun alone = runChecker({"--sarif", "-", fixturePath("clean.xml")});
    EXPECT_EQ(alone.exitCode, 0);
    parseDocument(alone.out);
    EXPECT_EQ(runChecker({"--sarif", "-", "--json", fixturePath("clean.xml")}).exitCode, 2);
    EXPECT_EQ(runChecker({"--sarif"}).exitCode, 2);
}

// Where the log goes is settled before any file is read. A log that would
// go over a file checked (named so, through a symbolic or a hard link, as
// /dev/stdin or standard output where that is the file) or over a file that
// is not a log (a settings file whose name was meant as a FILE), an option
// where the log's name belongs, and a second --sarif are bad usage: nothing
// is written, least of all over the file checked.
TEST(SettingsCheckSarif, TheLogNeverGoesOverAFileChecked) {
    const zelt_test::ScratchDir dir;
    const std::string settings = zelt_test::readFile(fixturePath("item_unknown.xml"));
    const std::string file = dir.write("f.xml", settings);
    dir.write("sub/clean.xml", zelt_test::readFile(fixturePath("clean.xml")));
    ASSERT_EQ(symlink("f.xml", (dir.path() + "/link.xml").c_str()), 0);
    ASSERT_EQ(link(file.c_str(), (dir.path() + "/hard.xml").c_str()), 0);
    const std::vector<std::string> entries{"f.xml", "hard.xml", "link.xml", "sub"};
    const struct {
        std::vector<std::string> args;
        const char* setup;  // the shell's redirections
        const char* err;
    } cases[] = {
        {{"--sarif", "f.xml", "f.xml"}, "", "--sarif f.xml is f.xml, a file to check"},
        // The log's name forgotten: the settings file is not a log to replace.
        {{"--sarif", "f.xml"}, "", "--sarif f.xml holds something other than a SARIF log"},
        {{"--sarif", "f.xml", "sub/clean.xml"}, "", "--sarif f.xml holds something other than a SARIF log"},
        {{"--sarif", "link.xml", "sub/clean.xml", "sub/../f.xml"}, "", "--sarif link.xml is sub/../f.xml"},
        {{"--sarif", "hard.xml", "f.xml"}, "", "--sarif hard.xml is f.xml"},
        {{"--fix", "--in-place", "--sarif", "f.xml", "link.xml"}, "", "--sarif f.xml is link.xml"},
        {{"--sarif", "/dev/stdin", "-"}, "<f.xml", "--sarif /dev/stdin is standard input"},
        {{"--sarif", "-", "f.xml"}, ">>f.xml", "--sarif - is f.xml"},
        {{"--sarif", "--json", "f.xml"}, "", "--sarif needs a FILE"},
        {{"--sarif", "--", "f.xml"}, "", "--sarif needs a FILE"},
        {{"--sarif", "a.sarif", "--sarif", "b.sarif", "f.xml"}, "", "--sarif given twice"},
    };
    for (const auto& c : cases) {
        std::string shown = c.setup;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const zelt_test::CapturedRun run = runCheckerAfter(dir.path(), c.setup, c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.out.substr(0, 200), "");
        EXPECT_EQ(run.err.rfind(std::string("zelt-settings-check: ") + c.err, 0), 0u) << run.err;
        EXPECT_TRUE(zelt_test::readFile(file) == settings) << "the file checked was written over";
        EXPECT_EQ(folderEntries(dir.path()), entries);
        dir.write("f.xml", settings);
    }
}

// A regular FILE or a new one gets the log only once it is whole, through a
// temporary file beside it: a new file with the mode fopen would give it, a
// log replaced keeping its mode, a link staying a link; a log that cannot
// be written (past the file size limit here) leaves the old log as it was,
// and no temporary file. Anything else is written as it is: /dev/stdout, a
// pipe here.
TEST(SettingsCheckSarif, TheLogReplacesAFileOnlyWhenWhole) {
    const zelt_test::ScratchDir dir;
    const std::string clean = fixturePath("clean.xml");
    const zelt_test::CapturedRun made =
        runCheckerAfter(dir.path(), "umask 027;", {"--sarif", "new.sarif", clean});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    parseDocument(zelt_test::readFile(dir.path() + "/new.sarif"));
    struct stat st = {};
    ASSERT_EQ(stat((dir.path() + "/new.sarif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string old = dir.write("old.sarif", "{\"old\": true}\n");
    ASSERT_EQ(chmod(old.c_str(), 0604), 0);
    ASSERT_EQ(symlink("old.sarif", (dir.path() + "/link.sarif").c_str()), 0);
    const zelt_test::CapturedRun replaced = runCheckerAfter(dir.path(), "", {"--sarif", "link.sarif", clean});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    parseDocument(zelt_test::readFile(old));
    ASSERT_EQ(lstat((dir.path() + "/link.sarif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // The shell's file size limit, in blocks of 512 bytes or more: a log's
    // rules alone are larger. Beyond it a write fails with EFBIG, the
    // signal ignored.
    const std::string kept = dir.write("kept.sarif", "{\"kept\": true}\n");
    const zelt_test::CapturedRun failed =
        runCheckerAfter(dir.path(), "trap '' XFSZ; ulimit -f 2;", {"--sarif", "kept.sarif", clean});
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.err, "zelt-settings-check: kept.sarif: cannot be written: File too large\n");
    EXPECT_EQ(zelt_test::readFile(kept), "{\"kept\": true}\n");

    const zelt_test::CapturedRun piped =
        runCheckerAfter(dir.path(), "", {"--sarif", "/dev/stdout", "--quiet", clean});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    parseDocument(piped.out);
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"kept.sarif", "link.sarif", "new.sarif", "old.sarif"}));
}

// A finding's fingerprint stays when lines are added above it: its place
// moves, and the places its message names ("after the array's end at 5:5"),
// its fingerprint does not.
TEST(SettingsCheckSarif, FingerprintsStayWhenLinesAreAddedAbove) {
    const zelt_test::ScratchDir dir;
    for (const char* file : {"item_unknown.xml", "block_runs_on.xml"}) {
        const std::string before = zelt_test::readFile(fixturePath(file));
        const size_t root = before.find("<resources>") + std::string("<resources>").size();
        const std::string after = before.substr(0, root) + "\n\n<!-- added -->\n" + before.substr(root);
        std::map<std::string, double> lineOf[2];
        for (int i = 0; i < 2; ++i) {
            const std::string path = dir.write("f" + std::to_string(i) + ".xml", i == 0 ? before : after);
            const zelt_json::Value log = parseDocument(runChecker({"--sarif", "-", path}).out);
            if (HasFailure()) return;
            for (const zelt_json::Value& r : theRun(log).get("results")->array)
                lineOf[i][r.get("partialFingerprints")->get("zeltFindingHash/v1")->string] =
                    r.get("locations")
                        ->array.at(0)
                        .get("physicalLocation")
                        ->get("region")
                        ->get("startLine")
                        ->number;
        }
        ASSERT_GE(lineOf[0].size(), 2u) << file;
        ASSERT_EQ(lineOf[1].size(), lineOf[0].size()) << file;
        for (const auto& kv : lineOf[0]) {
            ASSERT_EQ(lineOf[1].count(kv.first), 1u) << file << ": " << kv.first;
            EXPECT_EQ(lineOf[1][kv.first], kv.second + 3) << file;
        }
    }
}

// SARIF's columns count characters, the text report's bytes: a character
// beyond the BMP is two UTF-16 units, four bytes, one column; a UTF-8
// character one column however many bytes; in ISO-8859 each byte is a
// character, 0x80 to 0xBF too (they only continue a character in UTF-8).
TEST(SettingsCheckSarif, ColumnsCountCharactersNotUnits) {
    const zelt_test::ScratchDir dir;
    const std::u16string wide =
        u"<resources><string-array name=\"sharedCameraInfo\">\n<!--\U0001D11E--><item>REAR_TELEE</item>"
        u"\n</string-array></resources>\n";
    std::string utf16 = "\xff\xfe";
    for (char16_t c : wide) {
        utf16 += static_cast<char>(c & 0xff);
        utf16 += static_cast<char>(c >> 8);
    }
    const std::string array = "<resources><string-array name=\"sharedCameraInfo\">\n";
    const std::string unknown = "--><item>REAR_TELEE</item>\n</string-array></resources>\n";
    const struct {
        const char* name;
        std::string content;
        size_t line, textColumn, sarifColumn, byteOffset;
    } cases[] = {
        // "<!--", the character, "-->": 8 characters, 18 bytes before it;
        // the BOM, line 1 (50 units), 18 bytes.
        {"UTF-16", utf16, 2, 19, 9, 2 + 2 * 50 + 18},
        // "<!--", e acute (2 bytes), the euro sign (3), "-->".
        {"UTF-8", array + "<!--\xc3\xa9\xe2\x82\xac" + unknown, 2, 13, 10, 50 + 12},
        {"ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + array + "<!--\x80\xa9\xbf\xe9" + unknown, 3,
         12, 12, 44 + 50 + 11},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("columns.xml", c.content);
        bool seen = false;
        for (const zelt_checker_test::Diagnostic& d : textDiagnostics(runChecker({path}).out, path)) {
            if (d.kind != "item-unknown") continue;
            EXPECT_EQ(d.line, c.line) << c.name;
            EXPECT_EQ(d.column, c.textColumn) << c.name;
            seen = true;
        }
        EXPECT_TRUE(seen) << c.name << ": no item-unknown in the text report";
        const std::string sarif = runChecker({"--sarif", "-", path}).out;
        zelt_json::Value log;
        zelt_json::Parser parser(sarif);
        ASSERT_TRUE(parser.parse(log)) << c.name << ": the SARIF log is not one JSON document";
        seen = false;
        for (const zelt_json::Value& r : theRun(log).get("results")->array) {
            if (r.get("ruleId")->string != "item-unknown") continue;
            const zelt_json::Value& region =
                *r.get("locations")->array.at(0).get("physicalLocation")->get("region");
            EXPECT_EQ(region.get("startLine")->number, c.line) << c.name;
            EXPECT_EQ(region.get("startColumn")->number, c.sarifColumn) << c.name;
            EXPECT_EQ(region.get("byteOffset")->number, c.byteOffset) << c.name;
            seen = true;
        }
        EXPECT_TRUE(seen) << c.name << ": no item-unknown in the SARIF log";
    }
}

}  // namespace
