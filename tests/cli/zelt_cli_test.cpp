// zelt-camera-info as a user on the device runs it: the built tool, in the
// device sandbox, on a copy of platform/host/device with the built camera
// configuration stand-in added (or left out, or its version-only variant).
// Checked: exit codes, stdout of text and --json output, and stderr where the
// reason for a failure or the library's log shows what happened. Every row of
// every table is a test of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "device_under_test.h"

namespace {

using zelt_test::CapturedRun;
using zelt_test::ConfigLib;
using zelt_test::Device;
using zelt_test::RunOptions;
namespace lines = zelt_test::lines;

// How a case's device differs from the example device with the complete
// configuration stand-in.
struct TreeSetup {
    // The defaults describe the example device with nothing changed, so a table row can write {}
    // for its tree. A helper such as noSettings() changes one field and leaves the others at these
    // values.
    ConfigLib configLib = ConfigLib::Complete;
    // Replaces the example settings file; an empty optional keeps it.
    std::optional<std::string> settings;
    // Kept apart from `settings` because an empty optional already means "keep the example file".
    // The helpers below set one or the other, never both; exampleDevice() applies the removal
    // first and a replacement after it.
    bool removeSettings = false;
};

// Builds a new device on each call, so a test that changes its tree does not affect the next one.
// The steps start from the example contents and apply the setup on top, which is why TreeSetup
// needs to hold differences only.
Device exampleDevice(const TreeSetup& setup) {
    Device device(Device::Contents::Example);
    device.configLib(setup.configLib);
    if (setup.removeSettings) device.removeSettings();
    // This tests whether the optional holds a value, not whether the text is empty, so a row could
    // also ask for a settings file with no content.
    if (setup.settings) device.settings(*setup.settings);
    return device;
}

// The items go on in the given order with duplicates kept. Rows rely on both: REAR_ULTRAWIDE
// listed twice must show up twice in the shared types, and TELE, MASTER, ULTRAWIDE must come out
// as [3,0,2].
TreeSetup withSettings(const std::vector<std::string>& items) {
    TreeSetup t;
    t.settings = zelt_test::settingsWithItems(items);
    return t;
}

// A device with no settings file at all, which is a different case from withSettings({}), where a
// file made from an empty item list is still supplied.
TreeSetup noSettings() {
    TreeSetup t;
    t.removeSettings = true;
    return t;
}

// Shares its name with the TreeSetup member it sets. The example settings stay in place, so rows
// using it show what still works from the settings alone when module queries fail.
TreeSetup configLib(ConfigLib lib) {
    TreeSetup t;
    t.configLib = lib;
    return t;
}

// The arguments stay separate vector elements behind the tool's path and are not joined into a
// command string here, so a row can pass "" or " 1" as a single argument.
CapturedRun runTool(const Device& device, const std::vector<std::string>& args,
                    const RunOptions& options = {}) {
    std::vector<std::string> argv{ZELT_CLI_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return device.run(argv, options);
}

const RunOptions kTraced{true, {}};

// The quotes make empty and padded arguments visible in failure output: {"version", ""} becomes
// 'version' ''. They also keep the separator right, since `s` is non-empty after the first
// argument even when that argument is empty.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + ("'" + a + "'");
    return s.empty() ? "(no arguments)" : s;
}

// Matches the needle anywhere in a line and keeps order and repeats, so the result can be compared
// with an exact sequence of calls as well as counted. The returned lines carry no newline, and a
// last line without one is still seen.
std::vector<std::string> linesContaining(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

// A test name from a case label: each word capitalised, everything but
// letters and digits dropped ("absent: report json" -> "AbsentReportJson").
std::string nameOf(const std::string& label) {
    // GoogleTest needs names that are unique within a suite, and punctuation and spacing are lost
    // here. Two labels such as "report json" and "report: json" would both become ReportJson and
    // clash, so labels must differ in their letters or digits.
    std::string name;
    bool wordStart = true;
    for (const char c : label) {
        // The cast matters because std::isalnum is undefined for negative values other than EOF,
        // which a plain char can hold for bytes above 127.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            // A digit passes through toupper unchanged but still uses up the word start, so "level
            // 2 shows" gives Level2Shows while "int32 max" gives Int32Max.
            name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return name;
}

// Works for any case struct with a `label` member. The suites name the instance explicitly, as in
// caseName<ArgsCase>, and GoogleTest appends the result to the test's name, so the row "unknown
// command" can be picked with a filter on UnknownCommand.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return nameOf(info.param.label);
}

// The stand-in's trace line for a call.
std::string traced(const std::string& call) { return zelt_test::kConfigTracePrefix + call; }

// ---------------------------------------------------------------------------
// Bad usage: exit 2, nothing on stdout, exactly one line on stderr, and the
// library is never asked (the trace of the configuration stand-in is on, and
// any call would add a line).

struct ArgsCase {
    // Becomes the test's name through nameOf(), so changing a label renames the test for anyone
    // filtering on it.
    const char* label;
    std::vector<std::string> args;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the same
// namespace as the struct. Without it a failing parameter would be printed as raw bytes. The other
// case structs below have one for the same reason.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.label << ": " << joined(c.args); }

// An empty subclass gives the suite its own name and its own set of rows; Help uses the same
// ArgsCase without sharing these.
class BadUsage : public zelt_test::SandboxTestWithParam<ArgsCase> {};

TEST_P(BadUsage, ExitsTwoWithOneLineAndNoLibraryCall) {
    const ArgsCase& c = GetParam();
    SCOPED_TRACE(joined(c.args));
    const Device device = exampleDevice({});
    const CapturedRun r = runTool(device, c.args, kTraced);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" check. The same idiom is used in the tests below.
    EXPECT_EQ(r.err.rfind("zelt-camera-info: ", 0), 0u) << r.err;
    // Has to stop the test before the next check. On empty text find() returns npos and size() - 1
    // wraps round to that same largest value, so the newline comparison would pass with nothing
    // printed.
    ASSERT_FALSE(r.err.empty());
    // The first newline must also be the last character, which rules out both a second line and a
    // missing line end.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
}

// Many rows sit just outside a limit. A type may go up to 4294967295, so 4294967296 is refused,
// and down to -2147483648; CameraTypes below covers the accepted side. A log level stops at
// 2147483647, so 2147483648 is already too large there although it would pass as a type. An
// initial byte ends at 255.
INSTANTIATE_TEST_SUITE_P(Cli, BadUsage,
                         ::testing::ValuesIn(std::vector<ArgsCase>{
                             {"unknown command", {"bogus"}},
                             {"version without type", {"version"}},
                             {"name without type", {"name"}},
                             {"version with two types", {"version", "1", "2"}},
                             {"shared with argument", {"shared", "extra"}},
                             {"report with argument", {"report", "extra"}},
                             {"aggregate with bare number", {"aggregate", "0x05"}},
                             {"unknown camera name", {"version", "front"}},
                             {"camera name in capitals", {"version", "REAR-MASTER"}},
                             {"camera name with underscore", {"version", "rear_master"}},
                             {"empty type", {"version", ""}},
                             {"hex prefix without digits", {"version", "0x"}},
                             {"fractional type", {"version", "1.5"}},
                             {"type with trailing letters", {"version", "12abc"}},
                             {"type with leading space", {"version", " 1"}},
                             {"type with leading zero",
                              {"version", "010"}},  // octal or decimal? refused rather than guessed
                             {"type one past 32 bits", {"version", "4294967296"}},
                             {"type below int32 min", {"name", "-2147483649"}},
                             {"log level without value", {"--log-level"}},
                             {"log level not a number", {"--log-level", "x", "report"}},
                             {"log level above int32 max", {"--log-level", "2147483648"}},
                             {"log level equals empty", {"--log-level="}},
                             {"initial without value", {"aggregate", "--initial"}},
                             {"initial above a byte", {"aggregate", "--initial", "256"}},
                             {"initial negative", {"aggregate", "--initial", "-1"}},
                             {"initial with report", {"--initial", "1", "report"}},
                             {"initial with version", {"version", "0", "--initial", "1"}},
                             {"misspelled option", {"--jsn"}},
                             {"json with a value", {"--json=1", "shared"}},
                             {"unknown short option", {"-j"}},
                         }),
                         caseName<ArgsCase>);

class Help : public zelt_test::SandboxTestWithParam<ArgsCase> {};

// The trace is on here too, so the empty stderr checked at the end also shows that asking for help
// makes no call into the configuration library.
TEST_P(Help, DocumentsTheNameBufferAndExitsZero) {
    const ArgsCase& c = GetParam();
    SCOPED_TRACE(joined(c.args));
    const Device device = exampleDevice({});
    const CapturedRun r = runTool(device, c.args, kTraced);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: zelt-camera-info ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("256-byte buffer"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// The last row puts --help behind a complete, valid command. Help must win over it: running
// `version 0` would leave a trace line on stderr and a version on stdout.
INSTANTIATE_TEST_SUITE_P(Cli, Help,
                         ::testing::ValuesIn(std::vector<ArgsCase>{
                             {"long option", {"--help"}},
                             {"short option", {"-h"}},
                             {"after json and a command", {"--json", "version", "0", "--help"}},
                         }),
                         caseName<ArgsCase>);

// ---------------------------------------------------------------------------
// Answers: exit code and the whole of stdout, text and --json, on the example
// tree and on variants that make queries fail.

struct OutputCase {
    const char* label;
    TreeSetup tree;
    std::vector<std::string> args;
    int exitCode;
    // Compared with the whole of stdout, so column padding and the final newline count.
    std::string out;
    // A line the tool must write to stderr (its reason for exit 1); empty when
    // nothing is required.
    std::string errLine;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label << ": " << joined(c.args); }

// The aggregate is the bitwise OR of the shared cameras' versions: 0x01 | 0x04 = 0x05. The
// ultra-wide camera has a version of its own, 0x08, but is not shared, so it adds nothing.
const char* const kExampleReport =
    "rear-master    shared      sensor \"ZSM-50A\"  version 0x01\n"
    "rear-ultrawide not shared\n"
    "rear-tele      shared      sensor \"ZST-08D\"  version 0x04\n"
    "shared types:  rear-master (type 0), rear-tele (type 3)\n"
    "aggregate:     0x05\n";

// Carries the same facts as the text report, with numbers in decimal. A camera that is not shared
// has no name or version key, whereas a shared one whose query failed has them with null; the
// "absent: report json" row shows that difference.
const char* const kExampleReportJson =
    "{\"ok\":true,\"cameras\":["
    "{\"camera\":\"rear-master\",\"type\":0,\"shared\":true,\"name\":\"ZSM-50A\",\"version\":1},"
    "{\"camera\":\"rear-ultrawide\",\"type\":2,\"shared\":false},"
    "{\"camera\":\"rear-tele\",\"type\":3,\"shared\":true,\"name\":\"ZST-08D\",\"version\":4}],"
    "\"anyShared\":true,\"sharedTypes\":[0,3],\"aggregate\":5}\n";

// Also expected with no configuration library, because this answer comes from the settings alone.
const char* const kExampleShared =
    "rear master shared:     yes\n"
    "rear ultra-wide shared: no\n"
    "rear tele shared:       yes\n"
    "any rear shared:        yes\n"
    "shared types:           rear-master (type 0), rear-tele (type 3)\n";

// Aggregates OR into the initial byte: 0x10 | 0x01 | 0x04 = 0x15, or 21 when 16 is given in
// decimal, and all three cameras give 0x01 | 0x04 | 0x08 = 0x0d. When a single query fails, text
// mode leaves stdout empty but --json still prints an object with "ok":false. Having no shared
// camera is a valid report with exit 0, yet the aggregate command then exits 1.
const std::vector<OutputCase> kOutputCases = {
    // The example tree: master and tele shared, versions 0x01 and 0x04.
    {"default is report", {}, {}, 0, kExampleReport, ""},
    {"report", {}, {"report"}, 0, kExampleReport, ""},
    {"report json", {}, {"--json"}, 0, kExampleReportJson, ""},
    {"json after command", {}, {"report", "--json"}, 0, kExampleReportJson, ""},
    {"version by name", {}, {"version", "rear-master"}, 0, "rear-master (type 0): module version 0x01\n", ""},
    {"version of a type without a name", {}, {"version", "1"}, 0, "type 1: module version 0x02\n", ""},
    {"version hex type", {}, {"version", "0x3"}, 0, "rear-tele (type 3): module version 0x04\n", ""},
    {"version json",
     {},
     {"--json", "version", "rear-tele"},
     0,
     "{\"ok\":true,\"type\":3,\"version\":4}\n",
     ""},
    {"name", {}, {"name", "rear-ultrawide"}, 0, "rear-ultrawide (type 2): sensor name \"ZSU-13C\"\n", ""},
    {"name json", {}, {"name", "2", "--json"}, 0, "{\"ok\":true,\"type\":2,\"name\":\"ZSU-13C\"}\n", ""},
    {"shared", {}, {"shared"}, 0, kExampleShared, ""},
    {"shared json",
     {},
     {"--json", "shared"},
     0,
     "{\"ok\":true,\"rearMaster\":true,\"rearUltraWide\":false,\"rearTele\":true,"
     "\"anyRear\":true,\"types\":[0,3]}\n",
     ""},
    {"aggregate", {}, {"aggregate"}, 0, "aggregate version 0x05\n", ""},
    {"aggregate ors into initial", {}, {"aggregate", "--initial", "0x10"}, 0, "aggregate version 0x15\n", ""},
    {"aggregate json",
     {},
     {"--json", "aggregate", "--initial=16"},
     0,
     "{\"ok\":true,\"initial\":16,\"value\":21}\n",
     ""},

    // A type the configuration library does not know.
    {"unknown type version", {}, {"version", "99"}, 1, "", "zelt-camera-info: no module version for type 99"},
    {"unknown type name json",
     {},
     {"--json", "name", "99"},
     1,
     "{\"ok\":false,\"type\":99,\"name\":null}\n",
     "zelt-camera-info: no sensor name for type 99"},

    // No configuration library: every module query fails; the registry
    // does not need it.
    {"absent: version",
     configLib(ConfigLib::None),
     {"version", "rear-master"},
     1,
     "",
     "zelt-camera-info: no module version for rear-master (type 0)"},
    {"absent: version json",
     configLib(ConfigLib::None),
     {"--json", "version", "0"},
     1,
     "{\"ok\":false,\"type\":0,\"version\":null}\n",
     ""},
    {"absent: name",
     configLib(ConfigLib::None),
     {"name", "rear-tele"},
     1,
     "",
     "zelt-camera-info: no sensor name for rear-tele (type 3)"},
    {"absent: aggregate json keeps the byte",
     configLib(ConfigLib::None),
     {"--json", "aggregate", "--initial", "7"},
     1,
     "{\"ok\":false,\"initial\":7,\"value\":7}\n",
     "zelt-camera-info: no shared camera version obtained; byte left at 0x07"},
    {"absent: shared still answers", configLib(ConfigLib::None), {"shared"}, 0, kExampleShared, ""},
    {"absent: report",
     configLib(ConfigLib::None),
     {"report"},
     1,
     "rear-master    shared      sensor (unknown)  version (unknown)\n"
     "rear-ultrawide not shared\n"
     "rear-tele      shared      sensor (unknown)  version (unknown)\n"
     "shared types:  rear-master (type 0), rear-tele (type 3)\n"
     "aggregate:     (unknown)\n",
     "zelt-camera-info: no module version for rear-tele (type 3)"},
    {"absent: report json",
     configLib(ConfigLib::None),
     {"--json", "report"},
     1,
     "{\"ok\":false,\"cameras\":["
     "{\"camera\":\"rear-master\",\"type\":0,\"shared\":true,\"name\":null,\"version\":null},"
     "{\"camera\":\"rear-ultrawide\",\"type\":2,\"shared\":false},"
     "{\"camera\":\"rear-tele\",\"type\":3,\"shared\":true,\"name\":null,\"version\":null}],"
     "\"anyShared\":true,\"sharedTypes\":[0,3],\"aggregate\":null}\n",
     ""},

    // Only the version entry point: names fail, versions and the
    // aggregate still work.
    {"version-only: name",
     configLib(ConfigLib::VersionOnly),
     {"name", "0"},
     1,
     "",
     "zelt-camera-info: no sensor name for rear-master (type 0)"},
    {"version-only: version",
     configLib(ConfigLib::VersionOnly),
     {"version", "0"},
     0,
     "rear-master (type 0): module version 0x01\n",
     ""},
    {"version-only: report",
     configLib(ConfigLib::VersionOnly),
     {},
     1,
     "rear-master    shared      sensor (unknown)  version 0x01\n"
     "rear-ultrawide not shared\n"
     "rear-tele      shared      sensor (unknown)  version 0x04\n"
     "shared types:  rear-master (type 0), rear-tele (type 3)\n"
     "aggregate:     0x05\n",
     "zelt-camera-info: no sensor name for rear-tele (type 3)"},

    // Other settings files.
    {"no settings: report",
     noSettings(),
     {},
     0,
     "rear-master    not shared\n"
     "rear-ultrawide not shared\n"
     "rear-tele      not shared\n"
     "shared types:  none\n"
     "aggregate:     none (no rear camera is shared)\n",
     ""},
    {"no settings: report json",
     noSettings(),
     {"--json"},
     0,
     "{\"ok\":true,\"cameras\":["
     "{\"camera\":\"rear-master\",\"type\":0,\"shared\":false},"
     "{\"camera\":\"rear-ultrawide\",\"type\":2,\"shared\":false},"
     "{\"camera\":\"rear-tele\",\"type\":3,\"shared\":false}],"
     "\"anyShared\":false,\"sharedTypes\":[],\"aggregate\":null}\n",
     ""},
    {"no settings: aggregate fails",
     noSettings(),
     {"aggregate", "--initial", "0x20"},
     1,
     "",
     "zelt-camera-info: no shared camera version obtained; byte left at 0x20"},
    {"ultra-wide only, listed twice",
     withSettings({"REAR_ULTRAWIDE", "FRONT_MAIN", "REAR_ULTRAWIDE"}),
     {},
     0,
     "rear-master    not shared\n"
     "rear-ultrawide shared      sensor \"ZSU-13C\"  version 0x08\n"
     "rear-tele      not shared\n"
     "shared types:  rear-ultrawide (type 2), rear-ultrawide (type 2)\n"
     "aggregate:     0x08\n",
     ""},
    {"listing order kept",
     withSettings({"REAR_TELE", "REAR_MASTER", "REAR_ULTRAWIDE"}),
     {"--json", "shared"},
     0,
     "{\"ok\":true,\"rearMaster\":true,\"rearUltraWide\":true,\"rearTele\":true,"
     "\"anyRear\":true,\"types\":[3,0,2]}\n",
     ""},
    {"all three aggregate",
     withSettings({"REAR_TELE", "REAR_MASTER", "REAR_ULTRAWIDE"}),
     {"aggregate"},
     0,
     "aggregate version 0x0d\n",
     ""},
};

class Output : public zelt_test::SandboxTestWithParam<OutputCase> {};

TEST_P(Output, ExitCodeAndStdout) {
    const OutputCase& c = GetParam();
    SCOPED_TRACE(std::string(c.label) + ": " + joined(c.args));
    const Device device = exampleDevice(c.tree);
    // Runs with default options, so the call trace is not requested and stderr is left to the
    // tool's messages and the library's log.
    const CapturedRun r = runTool(device, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.errLine.empty()) {
        // The reason must appear once, but other lines may stand beside it: a report without the
        // configuration library has several failed queries, and its row names just one of them.
        EXPECT_EQ(linesContaining(r.err, c.errLine).size(), 1u) << r.err;
    }
    if (c.exitCode == 0) {
        // On success the tool must give no message of its own. Library log lines are still
        // allowed, such as the missing-file warning in the "no settings" rows.
        EXPECT_EQ(linesContaining(r.err, "zelt-camera-info:").size(), 0u) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, Output, ::testing::ValuesIn(kOutputCases), caseName<OutputCase>);

// ---------------------------------------------------------------------------
// What reaches the configuration library, seen through its trace.

struct TypeCase {
    const char* label;
    std::vector<std::string> args;
    // The full expected line, trace prefix included, as traced() builds it.
    std::string traceLine;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.label << ": " << joined(c.args); }

class CameraTypes : public zelt_test::SandboxTestWithParam<TypeCase> {};

TEST_P(CameraTypes, PassedThroughUnchanged) {
    const TypeCase& c = GetParam();
    SCOPED_TRACE(joined(c.args));
    const Device device = exampleDevice({});
    const CapturedRun r = runTool(device, c.args, kTraced);
    // Comparing whole vectors requires exactly one call, to the right entry point and with the
    // right number; a second probe would fail the test as well.
    EXPECT_EQ(linesContaining(r.err, zelt_test::kConfigTracePrefix), std::vector<std::string>{c.traceLine})
        << r.err;
}

// Types above 2147483647 wrap by 2^32 into the signed range: 4294967295 - 4294967296 = -1, and
// 0x80000000 becomes -2147483648. Negative input arrives as written.
INSTANTIATE_TEST_SUITE_P(
    Cli, CameraTypes,
    ::testing::ValuesIn(std::vector<TypeCase>{
        {"version int32 max", {"version", "2147483647"}, traced(lines::versionCall(INT_MAX))},
        {"version uint32 max is minus one", {"version", "4294967295"}, traced(lines::versionCall(-1))},
        {"version hex high bit is int32 min", {"version", "0x80000000"}, traced(lines::versionCall(INT_MIN))},
        {"name int32 min", {"name", "-2147483648"}, traced(lines::nameCall(INT_MIN))},
        {"name negative", {"name", "-7"}, traced(lines::nameCall(-7))},
        {"name by camera name", {"name", "rear-ultrawide"}, traced(lines::nameCall(2))},
    }),
    caseName<TypeCase>);

struct CallsCase {
    const char* label;
    TreeSetup tree;
    std::vector<std::string> args;
    // The calls in the order they must happen; an empty list means the library must not be called.
    std::vector<std::string> calls;
};

void PrintTo(const CallsCase& c, std::ostream* os) { *os << c.label << ": " << joined(c.args); }

class LibraryCalls : public zelt_test::SandboxTestWithParam<CallsCase> {};

TEST_P(LibraryCalls, ReportAsksOnlyAboutSharedCamerasAndSharedAsksNothing) {
    const CallsCase& c = GetParam();
    SCOPED_TRACE(joined(c.args));
    const Device device = exampleDevice(c.tree);
    const CapturedRun r = runTool(device, c.args, kTraced);
    // Gives the empty call lists their meaning: without it, a tool that failed before doing any
    // work would also match them.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesContaining(r.err, zelt_test::kConfigTracePrefix), c.calls) << r.err;
}

// Type 2 is missing from the report's calls because the example settings do not share it. Types 0
// and 3 are asked for their version twice, once for their own rows and once for the aggregate, so
// reusing the first answers would change this list.
INSTANTIATE_TEST_SUITE_P(Cli, LibraryCalls,
                         ::testing::ValuesIn(std::vector<CallsCase>{
                             {"report",
                              {},
                              {"report"},
                              {
                                  // name and version of each shared camera, then the aggregate's
                                  // own probes
                                  traced(lines::nameCall(0)),
                                  traced(lines::versionCall(0)),
                                  traced(lines::nameCall(3)),
                                  traced(lines::versionCall(3)),
                                  traced(lines::versionCall(0)),
                                  traced(lines::versionCall(3)),
                              }},
                             {"report without settings", noSettings(), {"report"}, {}},
                             {"shared", {}, {"shared"}, {}},
                             {"shared json", {}, {"--json", "shared"}, {}},
                         }),
                         caseName<CallsCase>);

// ---------------------------------------------------------------------------
// --log-level takes effect before the first library call, and over the
// stand-in's environment default.

struct LogLevelCase {
    const char* label;
    TreeSetup tree;
    // Entries have the form NAME=value, like kLevel6 below.
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string logText;  // text after the prefix of a library log line
    // True asks for exactly one matching line, false for none.
    bool expected;
};

void PrintTo(const LogLevelCase& c, std::ostream* os) { *os << c.label << ": " << joined(c.args); }

// These texts leave out the priority because the test checks how a log line starts and ends, not
// what stands between. The version and the name are those of type 0 on the example device, so rows
// using them must query type 0.
const std::string kVersionDebug = lines::withoutPriority(lines::versionOk(1));
const std::string kNameDebug = lines::withoutPriority(lines::nameOk("ZSM-50A"));
const std::string kCountDebug = lines::withoutPriority(lines::count(2));
const std::string kNoFileWarning = lines::withoutPriority(lines::kNoFile);
// A level that would hide the count message. In the "option overrides environment" row that
// message must appear, which can happen only if --log-level 3 beat this setting.
const std::string kLevel6 = std::string(zelt_test::kLogLevelVariable) + "=6";

class LogLevel : public zelt_test::SandboxTestWithParam<LogLevelCase> {};

TEST_P(LogLevel, SetBeforeAnyLibraryCall) {
    const LogLevelCase& c = GetParam();
    SCOPED_TRACE(std::string(c.label) + ": " + joined(c.args));
    const Device device = exampleDevice(c.tree);
    // Trace off, environment from the row; the braces fill RunOptions by position, as in kTraced.
    const CapturedRun r = runTool(device, c.args, {false, c.env});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> found = linesContaining(r.err, c.logText);
    EXPECT_EQ(found.size(), c.expected ? 1u : 0u) << r.err;
    for (const std::string& line : found) {
        EXPECT_EQ(line.rfind(std::string(zelt_test::kLogTag) + " ", 0), 0u) << line;
        // The subtraction cannot wrap, since linesContaining() returned the line for containing
        // this very text. Together with the check above, it pins the tag at the start and the
        // message at the end.
        EXPECT_EQ(line.substr(line.size() - c.logText.size()), c.logText) << line;
    }
}

// The two debug messages have different thresholds: the version message shows at 2 and is gone at
// 3, while the name message still shows at 3 and is gone at the default of 4. Testing both sides
// of a threshold shows that the option's value is really used. The `shared` rows check that the
// level is already in force when the settings are read.
INSTANTIATE_TEST_SUITE_P(
    Cli, LogLevel,
    ::testing::ValuesIn(std::vector<LogLevelCase>{
        {"default hides version debug", {}, {}, {"version", "0"}, kVersionDebug, false},
        {"level 2 shows version debug", {}, {}, {"--log-level", "2", "version", "0"}, kVersionDebug, true},
        {"level 3 hides version debug", {}, {}, {"--log-level=3", "version", "0"}, kVersionDebug, false},
        {"level 3 shows name debug", {}, {}, {"--log-level", "3", "name", "0"}, kNameDebug, true},
        {"negative level shows name debug", {}, {}, {"--log-level", "-1", "name", "0"}, kNameDebug, true},
        {"default hides name debug", {}, {}, {"name", "0"}, kNameDebug, false},
        {"level 3 reaches registry construction", {}, {}, {"--log-level", "3", "shared"}, kCountDebug, true},
        {"option overrides environment", {}, {kLevel6}, {"--log-level", "3", "shared"}, kCountDebug, true},
        {"default shows missing-file warning", noSettings(), {}, {"shared"}, kNoFileWarning, true},
        {"level 6 hides missing-file warning",
         noSettings(),
         {},
         {"--log-level", "6", "shared"},
         kNoFileWarning,
         false},
    }),
    caseName<LogLevelCase>);

}  // namespace
