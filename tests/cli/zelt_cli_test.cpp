// zelt-camera-info as a user on the device runs it: the built tool, in the
// device sandbox, on a copy of examples/device with the built camera
// configuration stand-in added (or left out, or its version-only variant).
// Checked: exit codes, stdout of text and --json output, and stderr where the
// reason for a failure or the library's log shows what happened.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device_facts.h"
#include "log_texts.h"
#include "sandbox_run.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

enum class ConfigLib { Complete, VersionOnly, Absent };

struct TreeSetup {
    ConfigLib configLib = ConfigLib::Complete;
    // Replaces the example settings file; an empty optional keeps it.
    std::optional<std::string> settings;
    bool removeSettings = false;
};

using zelt_test::readFile;
using zelt_test::writeFile;

// A device tree in a temporary folder, removed again at the end of the test.
class DeviceTree {
public:
    explicit DeviceTree(const TreeSetup& setup) {
        std::string templ = (fs::temp_directory_path() / "zelt-cli-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            return;
        }
        root_ = templ;
        fs::copy(ZELT_CLI_EXAMPLE_TREE, root_, fs::copy_options::recursive);
        const fs::path lib = root_.string() + zelt_test::kConfigLibPath;
        if (setup.configLib != ConfigLib::Absent) {
            fs::create_directories(lib.parent_path());
            fs::copy_file(setup.configLib == ConfigLib::Complete ? ZELT_CLI_CONFIG_LIB_COMPLETE
                                                                : ZELT_CLI_CONFIG_LIB_VERSION_ONLY,
                          lib);
        }
        const fs::path settings = root_.string() + zelt_test::kSettingsPath;
        if (setup.removeSettings) fs::remove(settings);
        if (setup.settings) writeFile(settings, *setup.settings);
    }
    ~DeviceTree() {
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

using zelt_test::kSandboxUnavailable;
using RunResult = zelt_test::CapturedRun;

RunResult runTool(const DeviceTree& tree, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> command{ZELT_CLI_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    return zelt_test::runCaptured(zelt_test::inSandbox(tree.root(), command),
                                  zelt_test::testEnvironment(extraEnv));
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + ("'" + a + "'");
    return s.empty() ? "(no arguments)" : s;
}

std::vector<std::string> linesContaining(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One probe per test process: can a sandbox be made here at all?
        DeviceTree probe(TreeSetup{});
        const RunResult r = zelt_test::runCaptured(
            {ZELT_TEST_SANDBOX, probe.root().string(), "--", "true"}, zelt_test::testEnvironment());
        if (r.exitCode == kSandboxUnavailable) GTEST_SKIP() << "device sandbox unavailable: " << r.err;
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

// ---------------------------------------------------------------------------
// Bad usage: exit 2, nothing on stdout, exactly one line on stderr, and the
// library is never asked (the trace of the configuration stand-in is on, and
// any call would add a line).

TEST_F(CliTest, BadUsageExitsTwoWithOneLineAndNoLibraryCall) {
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"},
        {"version"},
        {"name"},
        {"version", "1", "2"},
        {"shared", "extra"},
        {"report", "extra"},
        {"aggregate", "0x05"},
        {"version", "front"},
        {"version", "REAR-MASTER"},
        {"version", "rear_master"},
        {"version", ""},
        {"version", "0x"},
        {"version", "1.5"},
        {"version", "12abc"},
        {"version", " 1"},
        {"version", "010"},         // octal or decimal? refused rather than guessed
        {"version", "4294967296"},  // one past 32 bits
        {"name", "-2147483649"},
        {"--log-level"},
        {"--log-level", "x", "report"},
        {"--log-level", "2147483648"},
        {"--log-level="},
        {"aggregate", "--initial"},
        {"aggregate", "--initial", "256"},
        {"aggregate", "--initial", "-1"},
        {"--initial", "1", "report"},
        {"version", "0", "--initial", "1"},
        {"--jsn"},
        {"--json=1", "shared"},
        {"-j"},
    };
    DeviceTree tree(TreeSetup{});
    for (const auto& args : cases) {
        SCOPED_TRACE(joined(args));
        const RunResult r = runTool(tree, args, {"ZELT_CAMERA_CONFIG_TRACE=1"});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("zelt-camera-info: ", 0), 0u) << r.err;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
    }
}

TEST_F(CliTest, HelpDocumentsTheNameBufferAndExitsZero) {
    DeviceTree tree(TreeSetup{});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--json", "version", "0", "--help"}}) {
        SCOPED_TRACE(joined(args));
        const RunResult r = runTool(tree, args, {"ZELT_CAMERA_CONFIG_TRACE=1"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("Usage: zelt-camera-info ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("256-byte buffer"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// ---------------------------------------------------------------------------
// Answers: exit code and the whole of stdout, text and --json, on the example
// tree and on variants that make queries fail.

struct OutputCase {
    const char* label;
    TreeSetup tree;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    // A line the tool must write to stderr (its reason for exit 1); empty when
    // nothing is required.
    std::string errLine;
};

const char* const kExampleReport =
    "rear-master    shared      sensor \"ZSM-50A\"  version 0x01\n"
    "rear-ultrawide not shared\n"
    "rear-tele      shared      sensor \"ZST-08D\"  version 0x04\n"
    "shared types:  rear-master (type 0), rear-tele (type 3)\n"
    "aggregate:     0x05\n";

const char* const kExampleReportJson =
    "{\"ok\":true,\"cameras\":["
    "{\"camera\":\"rear-master\",\"type\":0,\"shared\":true,\"name\":\"ZSM-50A\",\"version\":1},"
    "{\"camera\":\"rear-ultrawide\",\"type\":2,\"shared\":false},"
    "{\"camera\":\"rear-tele\",\"type\":3,\"shared\":true,\"name\":\"ZST-08D\",\"version\":4}],"
    "\"anyShared\":true,\"sharedTypes\":[0,3],\"aggregate\":5}\n";

const char* const kExampleShared =
    "rear master shared:     yes\n"
    "rear ultra-wide shared: no\n"
    "rear tele shared:       yes\n"
    "any rear shared:        yes\n"
    "shared types:           rear-master (type 0), rear-tele (type 3)\n";

std::string settingsListing(const std::vector<std::string>& items) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
        "    <string-array name=\"sharedCameraInfo\">\n";
    for (const std::string& i : items) s += "        <item>" + i + "</item>\n";
    return s + "    </string-array>\n</resources>\n";
}

TreeSetup withSettings(std::vector<std::string> items) {
    TreeSetup t;
    t.settings = settingsListing(items);
    return t;
}

TreeSetup noSettings() {
    TreeSetup t;
    t.removeSettings = true;
    return t;
}

TreeSetup configLib(ConfigLib lib) {
    TreeSetup t;
    t.configLib = lib;
    return t;
}

TEST_F(CliTest, OutputAndExitCodeTable) {
    const std::vector<OutputCase> cases = {
        // The example tree: master and tele shared, versions 0x01 and 0x04.
        {"default is report", {}, {}, 0, kExampleReport, ""},
        {"report", {}, {"report"}, 0, kExampleReport, ""},
        {"report json", {}, {"--json"}, 0, kExampleReportJson, ""},
        {"json after command", {}, {"report", "--json"}, 0, kExampleReportJson, ""},
        {"version by name", {}, {"version", "rear-master"}, 0,
         "rear-master (type 0): module version 0x01\n", ""},
        {"version of a type without a name", {}, {"version", "1"}, 0,
         "type 1: module version 0x02\n", ""},
        {"version hex type", {}, {"version", "0x3"}, 0,
         "rear-tele (type 3): module version 0x04\n", ""},
        {"version json", {}, {"--json", "version", "rear-tele"}, 0,
         "{\"ok\":true,\"type\":3,\"version\":4}\n", ""},
        {"name", {}, {"name", "rear-ultrawide"}, 0,
         "rear-ultrawide (type 2): sensor name \"ZSU-13C\"\n", ""},
        {"name json", {}, {"name", "2", "--json"}, 0,
         "{\"ok\":true,\"type\":2,\"name\":\"ZSU-13C\"}\n", ""},
        {"shared", {}, {"shared"}, 0, kExampleShared, ""},
        {"shared json", {}, {"--json", "shared"}, 0,
         "{\"ok\":true,\"rearMaster\":true,\"rearUltraWide\":false,\"rearTele\":true,"
         "\"anyRear\":true,\"types\":[0,3]}\n",
         ""},
        {"aggregate", {}, {"aggregate"}, 0, "aggregate version 0x05\n", ""},
        {"aggregate ors into initial", {}, {"aggregate", "--initial", "0x10"}, 0,
         "aggregate version 0x15\n", ""},
        {"aggregate json", {}, {"--json", "aggregate", "--initial=16"}, 0,
         "{\"ok\":true,\"initial\":16,\"value\":21}\n", ""},

        // A type the configuration library does not know.
        {"unknown type version", {}, {"version", "99"}, 1, "",
         "zelt-camera-info: no module version for type 99"},
        {"unknown type name json", {}, {"--json", "name", "99"}, 1,
         "{\"ok\":false,\"type\":99,\"name\":null}\n", "zelt-camera-info: no sensor name for type 99"},

        // No configuration library: every module query fails; the registry
        // does not need it.
        {"absent: version", configLib(ConfigLib::Absent), {"version", "rear-master"}, 1, "",
         "zelt-camera-info: no module version for rear-master (type 0)"},
        {"absent: version json", configLib(ConfigLib::Absent), {"--json", "version", "0"}, 1,
         "{\"ok\":false,\"type\":0,\"version\":null}\n", ""},
        {"absent: name", configLib(ConfigLib::Absent), {"name", "rear-tele"}, 1, "",
         "zelt-camera-info: no sensor name for rear-tele (type 3)"},
        {"absent: aggregate json keeps the byte", configLib(ConfigLib::Absent),
         {"--json", "aggregate", "--initial", "7"}, 1, "{\"ok\":false,\"initial\":7,\"value\":7}\n",
         "zelt-camera-info: no shared camera version obtained; byte left at 0x07"},
        {"absent: shared still answers", configLib(ConfigLib::Absent), {"shared"}, 0, kExampleShared,
         ""},
        {"absent: report", configLib(ConfigLib::Absent), {"report"}, 1,
         "rear-master    shared      sensor (unknown)  version (unknown)\n"
         "rear-ultrawide not shared\n"
         "rear-tele      shared      sensor (unknown)  version (unknown)\n"
         "shared types:  rear-master (type 0), rear-tele (type 3)\n"
         "aggregate:     (unknown)\n",
         "zelt-camera-info: no module version for rear-tele (type 3)"},
        {"absent: report json", configLib(ConfigLib::Absent), {"--json", "report"}, 1,
         "{\"ok\":false,\"cameras\":["
         "{\"camera\":\"rear-master\",\"type\":0,\"shared\":true,\"name\":null,\"version\":null},"
         "{\"camera\":\"rear-ultrawide\",\"type\":2,\"shared\":false},"
         "{\"camera\":\"rear-tele\",\"type\":3,\"shared\":true,\"name\":null,\"version\":null}],"
         "\"anyShared\":true,\"sharedTypes\":[0,3],\"aggregate\":null}\n",
         ""},

        // Only the version entry point: names fail, versions and the
        // aggregate still work.
        {"version-only: name", configLib(ConfigLib::VersionOnly), {"name", "0"}, 1, "",
         "zelt-camera-info: no sensor name for rear-master (type 0)"},
        {"version-only: version", configLib(ConfigLib::VersionOnly), {"version", "0"}, 0,
         "rear-master (type 0): module version 0x01\n", ""},
        {"version-only: report", configLib(ConfigLib::VersionOnly), {}, 1,
         "rear-master    shared      sensor (unknown)  version 0x01\n"
         "rear-ultrawide not shared\n"
         "rear-tele      shared      sensor (unknown)  version 0x04\n"
         "shared types:  rear-master (type 0), rear-tele (type 3)\n"
         "aggregate:     0x05\n",
         "zelt-camera-info: no sensor name for rear-tele (type 3)"},

        // Other settings files.
        {"no settings: report", noSettings(), {}, 0,
         "rear-master    not shared\n"
         "rear-ultrawide not shared\n"
         "rear-tele      not shared\n"
         "shared types:  none\n"
         "aggregate:     none (no rear camera is shared)\n",
         ""},
        {"no settings: report json", noSettings(), {"--json"}, 0,
         "{\"ok\":true,\"cameras\":["
         "{\"camera\":\"rear-master\",\"type\":0,\"shared\":false},"
         "{\"camera\":\"rear-ultrawide\",\"type\":2,\"shared\":false},"
         "{\"camera\":\"rear-tele\",\"type\":3,\"shared\":false}],"
         "\"anyShared\":false,\"sharedTypes\":[],\"aggregate\":null}\n",
         ""},
        {"no settings: aggregate fails", noSettings(), {"aggregate", "--initial", "0x20"}, 1, "",
         "zelt-camera-info: no shared camera version obtained; byte left at 0x20"},
        {"ultra-wide only, listed twice", withSettings({"REAR_ULTRAWIDE", "FRONT_MAIN", "REAR_ULTRAWIDE"}),
         {}, 0,
         "rear-master    not shared\n"
         "rear-ultrawide shared      sensor \"ZSU-13C\"  version 0x08\n"
         "rear-tele      not shared\n"
         "shared types:  rear-ultrawide (type 2), rear-ultrawide (type 2)\n"
         "aggregate:     0x08\n",
         ""},
        {"listing order kept", withSettings({"REAR_TELE", "REAR_MASTER", "REAR_ULTRAWIDE"}),
         {"--json", "shared"}, 0,
         "{\"ok\":true,\"rearMaster\":true,\"rearUltraWide\":true,\"rearTele\":true,"
         "\"anyRear\":true,\"types\":[3,0,2]}\n",
         ""},
        {"all three aggregate", withSettings({"REAR_TELE", "REAR_MASTER", "REAR_ULTRAWIDE"}),
         {"aggregate"}, 0, "aggregate version 0x0d\n", ""},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + joined(c.args));
        DeviceTree tree(c.tree);
        const RunResult r = runTool(tree, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (!c.errLine.empty()) {
            EXPECT_EQ(linesContaining(r.err, c.errLine).size(), 1u) << r.err;
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(linesContaining(r.err, "zelt-camera-info:").size(), 0u) << r.err;
        }
    }
}

// ---------------------------------------------------------------------------
// What reaches the configuration library, seen through its trace.

TEST_F(CliTest, CameraTypesArePassedThroughUnchanged) {
    struct Case {
        std::vector<std::string> args;
        std::string traceLine;
    };
    const std::vector<Case> cases = {
        {{"version", "2147483647"}, "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(2147483647)"},
        {{"version", "4294967295"}, "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(-1)"},
        {{"version", "0x80000000"}, "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(-2147483648)"},
        {{"name", "-2147483648"}, "ZeltCameraConfig: ZeltGetSensorNameByCameraType(-2147483648)"},
        {{"name", "-7"}, "ZeltCameraConfig: ZeltGetSensorNameByCameraType(-7)"},
        {{"name", "rear-ultrawide"}, "ZeltCameraConfig: ZeltGetSensorNameByCameraType(2)"},
    };
    DeviceTree tree(TreeSetup{});
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const RunResult r = runTool(tree, c.args, {"ZELT_CAMERA_CONFIG_TRACE=1"});
        EXPECT_EQ(linesContaining(r.err, "ZeltCameraConfig: "),
                  std::vector<std::string>{c.traceLine})
            << r.err;
    }
}

TEST_F(CliTest, ReportAsksOnlyAboutSharedCamerasAndSharedAsksNothing) {
    struct Case {
        TreeSetup tree;
        std::vector<std::string> args;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {{}, {"report"},
         {
             // name and version of each shared camera, then the aggregate's
             // own probes
             "ZeltCameraConfig: ZeltGetSensorNameByCameraType(0)",
             "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(0)",
             "ZeltCameraConfig: ZeltGetSensorNameByCameraType(3)",
             "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(3)",
             "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(0)",
             "ZeltCameraConfig: ZeltGetModuleVersionByCameraType(3)",
         }},
        {noSettings(), {"report"}, {}},
        {{}, {"shared"}, {}},
        {{}, {"--json", "shared"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        DeviceTree tree(c.tree);
        const RunResult r = runTool(tree, c.args, {"ZELT_CAMERA_CONFIG_TRACE=1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(linesContaining(r.err, "ZeltCameraConfig: "), c.calls) << r.err;
    }
}

// ---------------------------------------------------------------------------
// --log-level takes effect before the first library call, and over the
// stand-in's environment default.

TEST_F(CliTest, LogLevelIsSetBeforeAnyLibraryCall) {
    struct Case {
        const char* label;
        TreeSetup tree;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string logText;  // text after the prefix of a library log line
        bool expected;
    };
    namespace lines = zelt_test::lines;
    const std::string versionDebug = lines::withoutPriority(lines::versionOk(1));
    const std::string nameDebug = lines::withoutPriority(lines::nameOk("ZSM-50A"));
    const std::string countDebug = lines::withoutPriority(lines::count(2));
    const std::string noFileWarning = lines::withoutPriority(lines::kNoFile);
    const std::vector<Case> cases = {
        {"default hides version debug", {}, {}, {"version", "0"}, versionDebug, false},
        {"level 2 shows version debug", {}, {}, {"--log-level", "2", "version", "0"}, versionDebug, true},
        {"level 3 hides version debug", {}, {}, {"--log-level=3", "version", "0"}, versionDebug, false},
        {"level 3 shows name debug", {}, {}, {"--log-level", "3", "name", "0"}, nameDebug, true},
        {"negative level shows name debug", {}, {}, {"--log-level", "-1", "name", "0"}, nameDebug, true},
        {"default hides name debug", {}, {}, {"name", "0"}, nameDebug, false},
        {"level 3 reaches registry construction", {}, {}, {"--log-level", "3", "shared"}, countDebug, true},
        {"option overrides environment", {}, {"KRT_CTRL_LOG_LEVEL=6"}, {"--log-level", "3", "shared"},
         countDebug, true},
        {"default shows missing-file warning", noSettings(), {}, {"shared"}, noFileWarning, true},
        {"level 6 hides missing-file warning", noSettings(), {}, {"--log-level", "6", "shared"},
         noFileWarning, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + joined(c.args));
        DeviceTree tree(c.tree);
        const RunResult r = runTool(tree, c.args, c.env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> lines = linesContaining(r.err, c.logText);
        EXPECT_EQ(lines.size(), c.expected ? 1u : 0u) << r.err;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind(std::string(zelt_test::kLogTag) + " ", 0), 0u) << line;
            EXPECT_EQ(line.substr(line.size() - c.logText.size()), c.logText) << line;
        }
    }
}

}  // namespace
