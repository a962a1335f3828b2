// getModuleVersion / getModuleName through the real library, in a fresh
// process per scenario, with the configuration library absent, present with
// only the version entry point, or complete. Every scenario runs at level -1
// (all lines) with the configuration stand-in tracing its calls, and compares
// per probe command the exact sequence of log lines and calls.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "probe.h"

namespace zelt_device {
namespace {

using namespace zelt_test::lines;
using Events = std::vector<std::string>;

// DlopenUnresolved: the library is there but cannot be bound at once, the
// loader's reason naming the symbol nothing defines.
enum class AtLoad { Nothing, DlopenError, DlopenUnresolved, DlsymNameError, DlsymVersionError };

struct QueryCase {
    const char* name;
    ConfigLib lib;
    AtLoad atLoad;
    // Probe command, its stdout line, and its events in order.
    struct Step {
        std::vector<std::string> command;
        std::string out;
        Events events;
    };
    std::vector<Step> steps;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// Checks the load-time lines: nothing, or exactly one error of the expected
// kind with the loader's reason as its argument.
void expectLoadLines(const LoggedRun& run, AtLoad atLoad) {
    const Events load = run.eventsOf(0);
    if (atLoad == AtLoad::Nothing) {
        EXPECT_TRUE(load.empty()) << "first line at load: " << (load.empty() ? "" : load[0]);
        return;
    }
    ASSERT_EQ(load.size(), 1u) << "expected exactly one line at load";
    const std::string* prefix = &kLoadDlopenPrefix;
    if (atLoad == AtLoad::DlsymNameError) prefix = &kLoadDlsymNamePrefix;
    if (atLoad == AtLoad::DlsymVersionError) prefix = &kLoadDlsymVersionPrefix;
    const std::string& line = load[0];
    ASSERT_EQ(line.rfind(*prefix, 0), 0u) << line;
    ASSERT_GT(line.size(), prefix->size() + 1) << "no dlerror() text: " << line;
    EXPECT_EQ(line.back(), ' ') << "the message ends in a space";
    const std::string reason = line.substr(prefix->size(), line.size() - prefix->size() - 1);
    switch (atLoad) {
        case AtLoad::DlopenError:
            EXPECT_NE(reason.find("libZeltCameraConfig.so"), std::string::npos) << reason;
            break;
        case AtLoad::DlopenUnresolved:
            EXPECT_NE(reason.find("ZeltCameraConfigUnresolved"), std::string::npos) << reason;
            break;
        case AtLoad::DlsymNameError:
            EXPECT_NE(reason.find("ZeltGetSensorNameByCameraType"), std::string::npos) << reason;
            break;
        default:
            EXPECT_NE(reason.find("ZeltGetModuleVersionByCameraType"), std::string::npos) << reason;
            break;
    }
}

class ModuleQueries : public zelt_test::SandboxTestWithParam<QueryCase> {};

TEST_P(ModuleQueries, ResultsAndLogLines) {
    const QueryCase& c = GetParam();
    Device device;
    device.configLib(c.lib);
    device.moduleTable(kModuleTable);
    std::vector<std::string> args{"--level", "-1"};
    for (const auto& step : c.steps) args.insert(args.end(), step.command.begin(), step.command.end());

    const LoggedRun run = runProbe(device, args, RunOptions{true, {}});
    ASSERT_TRUE(wellFormed(run));
    expectLoadLines(run, c.atLoad);
    ASSERT_EQ(run.outLines.size(), c.steps.size() + 1) << run.out;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("command " + c.steps[i].command[0] + " " + c.steps[i].command[1]);
        EXPECT_EQ(run.outLines[i + 1], c.steps[i].out);
        EXPECT_EQ(run.eventsOf(i + 2), c.steps[i].events);
    }
    // The settings file is never read by the module queries.
    EXPECT_EQ(run.countBrief(kRead) + run.countBrief(kNoFile), 0u);
}

const std::string kTailName = "name 4 ok=1 untouched=0 tail=1 text=\"" + kLongName + "\"";

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleQueries,
    ::testing::Values(
        QueryCase{"ConfigLibraryAbsent",
                  ConfigLib::None,
                  AtLoad::DlopenError,
                  {{{"version", "0"}, "version 0 ok=0 value=0", {kVersionEnter, kVersionNoLib}},
                   {{"version", "3"}, "version 3 ok=0 value=0", {kVersionEnter, kVersionNoLib}},
                   {{"name", "0"}, "name 0 ok=0 untouched=1", {kNameEnter, kNameNoLib}},
                   {{"name", "3"}, "name 3 ok=0 untouched=1", {kNameEnter, kNameNoLib}}}},
        QueryCase{
            "VersionEntryPointOnly",
            ConfigLib::VersionOnly,
            AtLoad::DlsymNameError,
            {{{"version", "0"}, "version 0 ok=1 value=1", {kVersionEnter, traceVersion(0), versionOk(1)}},
             {{"version", "3"}, "version 3 ok=1 value=4", {kVersionEnter, traceVersion(3), versionOk(4)}},
             {{"name", "0"}, "name 0 ok=0 untouched=1", {kNameEnter, kNameErr}},
             {{"name", "3"}, "name 3 ok=0 untouched=1", {kNameEnter, kNameErr}}}},
        // Bound at once, as the loader is asked to, a library that needs a
        // symbol nothing defines does not load: both queries fail as with no
        // library, without calling into it.
        QueryCase{"ConfigLibraryWithUnresolvedSymbol",
                  ConfigLib::Unresolved,
                  AtLoad::DlopenUnresolved,
                  {{{"version", "0"}, "version 0 ok=0 value=0", {kVersionEnter, kVersionNoLib}},
                   {{"name", "0"}, "name 0 ok=0 untouched=1", {kNameEnter, kNameNoLib}}}},
        QueryCase{"NameEntryPointOnly",
                  ConfigLib::NameOnly,
                  AtLoad::DlsymVersionError,
                  {{{"version", "0"}, "version 0 ok=0 value=0", {kVersionEnter, kVersionErr}},
                   {{"name", "3"},
                    "name 3 ok=1 untouched=0 tail=1 text=\"imx_tele\"",
                    {kNameEnter, traceName(3), nameOk("imx_tele")}}}},
        // The longest name handed on fills the caller's 256-byte buffer; a
        // longer one is refused with the buffer untouched.
        QueryCase{"NamesAtAndPastTheMaximum",
                  ConfigLib::Complete,
                  AtLoad::Nothing,
                  {{{"name", "10"},
                    "name 10 ok=1 untouched=0 tail=1 text=\"" + kLongestName + "\"",
                    {kNameEnter, traceName(10), nameOk(kLongestName)}},
                   {{"name", "11"}, "name 11 ok=0 untouched=1", {kNameEnter, traceName(11), kNameErr}},
                   {{"name", "12"}, "name 12 ok=0 untouched=1", {kNameEnter, traceName(12), kNameErr}}}},
        // No terminator within 256 bytes, and an unmapped page right after
        // them: refused without reading further.
        QueryCase{"UnterminatedName",
                  ConfigLib::Complete,
                  AtLoad::Nothing,
                  {{{"name", "13"}, "name 13 ok=0 untouched=1", {kNameEnter, traceName(13), kNameErr}},
                   {{"name", "3"},
                    "name 3 ok=1 untouched=0 tail=1 text=\"imx_tele\"",
                    {kNameEnter, traceName(3), nameOk("imx_tele")}}}},
        QueryCase{
            "Complete",
            ConfigLib::Complete,
            AtLoad::Nothing,
            {{{"version", "0"}, "version 0 ok=1 value=1", {kVersionEnter, traceVersion(0), versionOk(1)}},
             {{"version", "2"}, "version 2 ok=1 value=2", {kVersionEnter, traceVersion(2), versionOk(2)}},
             {{"name", "0"},
              "name 0 ok=1 untouched=0 tail=1 text=\"imx_master\"",
              {kNameEnter, traceName(0), nameOk("imx_master")}},
             {{"name", "3"},
              "name 3 ok=1 untouched=0 tail=1 text=\"imx_tele\"",
              {kNameEnter, traceName(3), nameOk("imx_tele")}},
             {{"name", "4"}, kTailName, {kNameEnter, traceName(4), nameOk(kLongName)}}}},
        QueryCase{
            "TypeUnknownToConfigLibrary",
            ConfigLib::Complete,
            AtLoad::Nothing,
            {{{"version", "99"}, "version 99 ok=0 value=0", {kVersionEnter, traceVersion(99), kVersionErr}},
             {{"name", "99"}, "name 99 ok=0 untouched=1", {kNameEnter, traceName(99), kNameErr}},
             {{"version", "-7"}, "version -7 ok=0 value=0", {kVersionEnter, traceVersion(-7), kVersionErr}},
             {{"version", "6"}, "version 6 ok=0 value=0", {kVersionEnter, traceVersion(6), kVersionErr}},
             {{"name", "6"}, "name 6 ok=0 untouched=1", {kNameEnter, traceName(6), kNameErr}}}},
        QueryCase{
            "VersionZeroAndEmptyNameSucceed",
            ConfigLib::Complete,
            AtLoad::Nothing,
            {{{"version", "5"}, "version 5 ok=1 value=0", {kVersionEnter, traceVersion(5), versionOk(0)}},
             {{"name", "5"},
              "name 5 ok=1 untouched=0 tail=1 text=\"\"",
              {kNameEnter, traceName(5), nameOk("")}}}},
        QueryCase{
            "EveryCallReachesTheConfigLibrary",
            ConfigLib::Complete,
            AtLoad::Nothing,
            {{{"version", "3"}, "version 3 ok=1 value=4", {kVersionEnter, traceVersion(3), versionOk(4)}},
             {{"version", "3"}, "version 3 ok=1 value=4", {kVersionEnter, traceVersion(3), versionOk(4)}},
             {{"name", "2"},
              "name 2 ok=1 untouched=0 tail=1 text=\"imx_wide\"",
              {kNameEnter, traceName(2), nameOk("imx_wide")}},
             {{"name", "2"},
              "name 2 ok=1 untouched=0 tail=1 text=\"imx_wide\"",
              {kNameEnter, traceName(2), nameOk("imx_wide")}}}}),
    [](const ::testing::TestParamInfo<QueryCase>& i) { return std::string(i.param.name); });

// A null output pointer: one error line naming the function, false, and no
// other line and no call into the configuration library, whatever state the
// binding is in.
class NullPointerArguments : public zelt_test::SandboxTestWithParam<ConfigLib> {};

TEST_P(NullPointerArguments, RejectedFirstWithOneErrorLine) {
    Device device;
    device.configLib(GetParam());
    device.moduleTable(kModuleTable);
    const LoggedRun run = runProbe(
        device,
        {"--level", "-1", "version-null", "0", "name-null", "0", "version-null", "99", "name-null", "3"},
        RunOptions{true, {}});
    ASSERT_TRUE(wellFormed(run));
    EXPECT_EQ(run.outLines, (std::vector<std::string>{"level -1", "version-null 0 ok=0", "name-null 0 ok=0",
                                                      "version-null 99 ok=0", "name-null 3 ok=0"}));
    EXPECT_EQ(run.eventsOf(2), Events{kVersionNullArg});
    EXPECT_EQ(run.eventsOf(3), Events{kNameNullArg});
    EXPECT_EQ(run.eventsOf(4), Events{kVersionNullArg});
    EXPECT_EQ(run.eventsOf(5), Events{kNameNullArg});
    EXPECT_EQ(run.traceCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bindings, NullPointerArguments,
                         ::testing::Values(ConfigLib::None, ConfigLib::VersionOnly, ConfigLib::Complete),
                         [](const ::testing::TestParamInfo<ConfigLib>& i) {
                             switch (i.param) {
                                 case ConfigLib::None:
                                     return std::string("ConfigLibraryAbsent");
                                 case ConfigLib::VersionOnly:
                                     return std::string("VersionOnly");
                                 default:
                                     return std::string("Complete");
                             }
                         });

// The gates against gKRTCtrlLogLevel. One scenario that produces every kind
// of line is run at each level; the expected lines are the full sequence
// filtered by each line's gate (a line shows when level <= gate; errors
// always).
struct GatedEvent {
    int gate;  // INT_MAX: always
    std::string event;
};

std::vector<std::vector<GatedEvent>> gatedScenario() {
    const int kAlways = INT_MAX;
    return {
        // version 0
        {{2, kVersionEnter}, {kAlways, traceVersion(0)}, {2, versionOk(1)}},
        // version 99
        {{2, kVersionEnter}, {kAlways, traceVersion(99)}, {kAlways, kVersionErr}},
        // name 0
        {{3, kNameEnter}, {kAlways, traceName(0)}, {3, nameOk("imx_master")}},
        // shared (a settings file without the array)
        {{3, kRead}, {5, kNoBlock}, {3, count(0)}},
        // shared-name 99
        {{3, kNameEnter}, {kAlways, traceName(99)}, {kAlways, kNameErr}, {kAlways, sharedNameErr(99)}},
        // shared-name 3
        {{3, kNameEnter}, {kAlways, traceName(3)}, {3, nameOk("imx_tele")}, {3, sharedNameOk(3, "imx_tele")}},
        // version-null 0
        {{kAlways, kVersionNullArg}},
    };
}

const std::vector<std::string> kGatedCommands = {
    "version",     "0",  "version",     "99", "name",         "0", "shared",
    "shared-name", "99", "shared-name", "3",  "version-null", "0"};

class LogGates : public zelt_test::SandboxTestWithParam<int> {};

TEST_P(LogGates, LinesShownAtLevel) {
    const int level = GetParam();
    Device device;
    device.configLib(ConfigLib::Complete);
    device.moduleTable(kModuleTable);
    device.settings("<resources>\n  <string name=\"x\">y</string>\n</resources>\n");
    std::vector<std::string> args{"--level", std::to_string(level)};
    args.insert(args.end(), kGatedCommands.begin(), kGatedCommands.end());
    const LoggedRun run = runProbe(device, args, RunOptions{true, {}});
    ASSERT_TRUE(wellFormed(run));
    const auto scenario = gatedScenario();
    ASSERT_EQ(run.events.size(), scenario.size() + 2) << run.err;
    for (size_t i = 0; i < scenario.size(); ++i) {
        Events expected;
        for (const GatedEvent& e : scenario[i]) {
            if (level <= e.gate) expected.push_back(e.event);
        }
        EXPECT_EQ(run.eventsOf(i + 2), expected) << "command " << i + 1 << " at level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LogGates, ::testing::Values(INT_MIN, -1, 0, 2, 3, 4, 5, 6, 7, INT_MAX),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param < 0 ? "Minus" + std::to_string(-(long long)i.param)
                                                : std::to_string(i.param);
                         });

// The level is read at every call: changing it between calls changes what
// the next call logs.
class LogGatesLive : public zelt_test::SandboxTest {};

TEST_F(LogGatesLive, LevelChangeTakesEffectAtTheNextCall) {
    Device device;
    device.configLib(ConfigLib::Complete);
    device.moduleTable(kModuleTable);
    const LoggedRun run = runProbe(device, {"level", "6", "name", "0", "level", "3", "name", "0", "level",
                                            "2", "version", "3", "level", "7", "version", "3"});
    ASSERT_TRUE(wellFormed(run));
    EXPECT_EQ(run.eventsOf(2), Events{});
    EXPECT_EQ(run.eventsOf(4), (Events{kNameEnter, nameOk("imx_master")}));
    EXPECT_EQ(run.eventsOf(6), (Events{kVersionEnter, versionOk(4)}));
    EXPECT_EQ(run.eventsOf(8), Events{});
}

}  // namespace
}  // namespace zelt_device
