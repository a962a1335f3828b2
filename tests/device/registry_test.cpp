// The shared camera registry and the aggregate version through the real
// library: settings file and camera module table in a fixture device tree, a
// fresh process per scenario at level 3 (the registry's debug lines show,
// getModuleVersion's do not), the configuration stand-in tracing its calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "probe.h"

namespace zelt_device {
namespace {

using namespace zelt_test::lines;
using Events = std::vector<std::string>;

// One probe command with everything it must produce. The steps of a case run in one process, in
// order, so a later step sees the registry an earlier one built.
struct Step {
    // The command name and its argument are separate words, as the probe takes them on its command
    // line: {"aggregate", "0x10"} is one command, not two.
    std::vector<std::string> command;
    // Compared whole, so the order of types= matters too: 3,0 and 0,3 are different answers.
    std::string out;
    Events events;
};

// One scenario: the device tree to set up, then the commands to run in it. Each case gets its own
// process, so its first command that uses the registry is the one that must show the construction
// lines.
struct RegistryCase {
    // Becomes the test's name suffix, so it must be unique in the table and made of letters,
    // digits and underscores only, as GoogleTest requires.
    const char* name;
    // Absent and empty are different cases: nullopt expects the kNoFile line, while an empty
    // string writes a zero-byte file and expects kRead followed by kEmptyFile.
    std::optional<std::string> settings;  // nullopt: no settings file
    ConfigLib lib;
    // Most cases take kModuleTable. A case brings its own table when it needs a version that one
    // lacks, such as 0 for type 2, or "-" for type 0 so that the master's version query fails.
    std::string table;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// RegistryCase. Without it, a failing case would be reported as a dump of the struct's bytes.
void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

// What building the registry logs for a file that lists `items` (all of
// them survive trimming unchanged).
Events built(const std::vector<std::string>& items) {
    // The order is part of the expectation: the read, one parsed line per item, the total, then
    // one type line per item. Three items therefore give 1 + 3 + 1 + 3 = 8 events.
    Events e{kRead};
    for (const std::string& i : items) e.push_back(parsed(i));
    // This total counts the listed items, recognised or not. For REAR_TELE, FRONT_MAIN,
    // REAR_MASTER it is 3, although the probe then answers count=2.
    e.push_back(count(static_cast<int>(items.size())));
    // A second loop, because the type lines come only after the total. Unrecognised items get one
    // as well, so nothing is filtered here.
    for (const std::string& i : items) e.push_back(sharedType(i));
    return e;
}

// Takes the first list by value and appends to that copy, which lets a temporary from built() be
// extended. The construction's events go first, since the aggregate needs the registry before it
// can ask for versions.
Events concat(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Neither array here may be taken for the one the registry looks for. The second lists REAR_TELE,
// so a lookup that accepted its name would answer tele=1 count=1 instead of the expected zeros.
const std::string kNoArray =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
    "    <string-array name=\"frontCameraInfo\">\n        <item>FRONT_MAIN</item>\n"
    "    </string-array>\n    <string-array name=\"SharedCameraInfo\">\n"
    "        <item>REAR_TELE</item>\n    </string-array>\n</resources>\n";

// The answer shared by the cases with no usable item, whatever the cause. It ends right after
// "types=" because the list is empty; the events are what tell a missing file from an empty one or
// from unknown names.
const std::string kNothingShared = "shared same=1 master=0 ultrawide=0 tele=0 any=0 count=0 types=";

class SharedCameraRegistry : public zelt_test::SandboxTestWithParam<RegistryCase> {};

TEST_P(SharedCameraRegistry, ResultsAndLogLines) {
    const RegistryCase& c = GetParam();
    Device device;
    device.configLib(c.lib);
    device.moduleTable(c.table);
    // Left unset, no settings file is written at all, which is what the kNoFile cases rely on.
    if (c.settings) device.settings(*c.settings);
    // The level comes first, so it is command 1 and the steps start at command 2. At level 3 the
    // version query's own enter and success lines are hidden, but its errors still show, so a
    // successful version query appears in the events only as its traceVersion call.
    std::vector<std::string> args{"--level", "3"};
    for (const Step& s : c.steps) args.insert(args.end(), s.command.begin(), s.command.end());

    const LoggedRun run = runProbe(device, args, RunOptions{true, {}});
    ASSERT_TRUE(wellFormed(run));
    // Nothing but the binding happens at load: the settings file is first
    // read when the registry is first used.
    for (const std::string& e : run.eventsOf(0)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It allows the binding's error when the library is absent, and passes without any
        // line when the binding succeeds.
        EXPECT_EQ(e.rfind("E CameraModuleInfoManager() ", 0), 0u) << "at load: " << e;
    }
    // Fatal, because the loop below indexes outLines by step. The extra line is the answer to the
    // level command.
    ASSERT_EQ(run.outLines.size(), c.steps.size() + 1) << run.out;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("command " + c.steps[i].command[0]);
        // The two offsets differ because load time has an event group but no stdout line: step 0
        // is outLines[1] and eventsOf(2).
        EXPECT_EQ(run.outLines[i + 1], c.steps[i].out);
        EXPECT_EQ(run.eventsOf(i + 2), c.steps[i].events);
    }
}

// Tele is listed before master, so types=3,0 shows that the registry keeps the listing order.
// FRONT_MAIN is parsed and logged but adds no type.
const std::vector<std::string> kTeleFrontMaster{"REAR_TELE", "FRONT_MAIN", "REAR_MASTER"};
// Near misses by case, suffix and a space for an underscore. The form feed is not among the
// characters trimmed, so that last item stays different from REAR_TELE.
const std::vector<std::string> kNotRecognised{"rear_master", "REAR_MASTER_2", "Rear_Tele", "REAR ULTRAWIDE",
                                              "REAR_TELE\f"};
// A repeated camera is not merged: the expected answer is count=2 types=2,2, while the ultra-wide
// flag is simply 1.
const std::vector<std::string> kWideTwice{"REAR_ULTRAWIDE", "FRONT_MAIN", "REAR_ULTRAWIDE"};
const std::vector<std::string> kMasterTele{"REAR_MASTER", "REAR_TELE"};
// Listed against the aggregate's row order: types=3,0, yet the version calls must be for 0 and
// then 3.
const std::vector<std::string> kTeleMaster{"REAR_TELE", "REAR_MASTER"};

// The aggregate cases pin down how versions join the caller's value: by bitwise OR. Starting from
// 0x10, master 0x01 and tele 0x04 give 0x15; starting from 0x05 the result stays 0x05, where
// adding would give 0x0a. The result is ok when at least one shared camera's version was obtained,
// even a zero one: with the master failing, 0x40 still becomes 0x44. When none was, the caller's
// value comes back unchanged. Versions are asked for again at each aggregate, while the
// construction lines appear only at the first use of the shared instance.
INSTANTIATE_TEST_SUITE_P(
    Settings, SharedCameraRegistry,
    ::testing::Values(
        RegistryCase{"NoSettingsFile",
                     std::nullopt,
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"}, kNothingShared, {kNoFile, count(0)}}}},
        RegistryCase{"ZeroByteFile",
                     std::string(),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"}, kNothingShared, {kRead, kEmptyFile, count(0)}}}},
        RegistryCase{"NoSharedCameraInfoArray",
                     kNoArray,
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"}, kNothingShared, {kRead, kNoBlock, count(0)}}}},
        RegistryCase{"TeleFrontMaster",
                     settingsWithItems(kTeleFrontMaster),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"},
                       "shared same=1 master=1 ultrawide=0 tele=1 any=1 count=2 types=3,0",
                       built(kTeleFrontMaster)}}},
        RegistryCase{"OnlyExactNamesRecognised",
                     settingsWithItems(kNotRecognised),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"}, kNothingShared, built(kNotRecognised)}}},
        RegistryCase{"UltraWideListedTwice",
                     settingsWithItems(kWideTwice),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"},
                       "shared same=1 master=0 ultrawide=1 tele=0 any=1 count=2 types=2,2",
                       built(kWideTwice)}}},
        RegistryCase{"ItemsTrimmedBeforeComparison",
                     settingsWithItems({"\r\n\t REAR_MASTER \t\r\n"}),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"},
                       "shared same=1 master=1 ultrawide=0 tele=0 any=1 count=1 types=0",
                       built({"REAR_MASTER"})}}},
        RegistryCase{"SharedCameraNameConfigLibraryAbsent",
                     settingsWithItems({"REAR_TELE"}),
                     ConfigLib::None,
                     kModuleTable,
                     {{{"shared"},
                       "shared same=1 master=0 ultrawide=0 tele=1 any=1 count=1 types=3",
                       built({"REAR_TELE"})},
                      {{"shared-name", "3"},
                       "shared-name 3 ok=0 untouched=1",
                       {kNameEnter, kNameNoLib, sharedNameErr(3)}}}},
        RegistryCase{"SharedCameraNameConfigLibraryPresent",
                     settingsWithItems({"REAR_TELE"}),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"},
                       "shared same=1 master=0 ultrawide=0 tele=1 any=1 count=1 types=3",
                       built({"REAR_TELE"})},
                      {{"shared-name", "3"},
                       "shared-name 3 ok=1 untouched=0 tail=1 text=\"imx_tele\"",
                       {kNameEnter, traceName(3), nameOk("imx_tele"), sharedNameOk(3, "imx_tele")}},
                      // The name lookup does not consult the registry.
                      {{"shared-name", "1"},
                       "shared-name 1 ok=1 untouched=0 tail=1 text=\"front_main\"",
                       {kNameEnter, traceName(1), nameOk("front_main"), sharedNameOk(1, "front_main")}},
                      {{"shared-name", "99"},
                       "shared-name 99 ok=0 untouched=1",
                       {kNameEnter, traceName(99), kNameErr, sharedNameErr(99)}}}},
        // Aggregate.
        RegistryCase{"AggregateNothingShared",
                     settingsWithItems({"FRONT_MAIN"}),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"aggregate", "0x5a"}, "aggregate ok=0 value=0x5a", built({"FRONT_MAIN"})},
                      {{"aggregate", "0"}, "aggregate ok=0 value=0x00", {}}}},
        RegistryCase{"AggregateNoSettingsFile",
                     std::nullopt,
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"aggregate", "0x80"}, "aggregate ok=0 value=0x80", {kNoFile, count(0)}}}},
        RegistryCase{
            "AggregateMasterAndTele",
            settingsWithItems(kTeleMaster),
            ConfigLib::Complete,
            kModuleTable,
            // Rows run master, ultra-wide, tele whatever the listing order.
            {{{"aggregate", "0"},
              "aggregate ok=1 value=0x05",
              concat(built(kTeleMaster), {traceVersion(0), traceVersion(3)})},
             {{"aggregate", "0x10"}, "aggregate ok=1 value=0x15", {traceVersion(0), traceVersion(3)}},
             {{"aggregate", "0x05"}, "aggregate ok=1 value=0x05", {traceVersion(0), traceVersion(3)}}}},
        RegistryCase{"AggregateSharedVersionZero",
                     settingsWithItems({"REAR_ULTRAWIDE"}),
                     ConfigLib::Complete,
                     "0 0x01 m\n2 0 w\n3 0x04 t\n",
                     {{{"aggregate", "0"},
                       "aggregate ok=1 value=0x00",
                       concat(built({"REAR_ULTRAWIDE"}), {traceVersion(2)})},
                      {{"aggregate", "0x30"}, "aggregate ok=1 value=0x30", {traceVersion(2)}}}},
        RegistryCase{"AggregateTeleConfigLibraryAbsent",
                     settingsWithItems({"REAR_TELE"}),
                     ConfigLib::None,
                     kModuleTable,
                     {{{"aggregate", "0x10"},
                       "aggregate ok=0 value=0x10",
                       concat(built({"REAR_TELE"}), {kVersionNoLib})}}},
        RegistryCase{"AggregateOtherRowsRunAfterAFailure",
                     settingsWithItems(kMasterTele),
                     ConfigLib::Complete,
                     "0 - m\n2 0x02 w\n3 0x04 t\n",
                     {{{"aggregate", "0x40"},
                       "aggregate ok=1 value=0x44",
                       concat(built(kMasterTele), {traceVersion(0), kVersionErr, traceVersion(3)})}}},
        RegistryCase{"AggregateNullPointerLeavesRegistryAlone",
                     settingsWithItems({"REAR_MASTER"}),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"aggregate-null"}, "aggregate-null ok=0", {kAggregateNullArg}},
                      {{"shared"},
                       "shared same=1 master=1 ultrawide=0 tele=0 any=1 count=1 types=0",
                       built({"REAR_MASTER"})}}},
        // Instances.
        RegistryCase{"CallerConstructedInstanceReadsTheFileAgain",
                     settingsWithItems({"REAR_MASTER", "REAR_ULTRAWIDE"}),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"shared"},
                       "shared same=1 master=1 ultrawide=1 tele=0 any=1 count=2 types=0,2",
                       built({"REAR_MASTER", "REAR_ULTRAWIDE"})},
                      {{"own-instance"},
                       "own-instance distinct=1 master=1 ultrawide=1 tele=0 any=1 count=2 types=0,2",
                       built({"REAR_MASTER", "REAR_ULTRAWIDE"})},
                      {{"shared"}, "shared same=1 master=1 ultrawide=1 tele=0 any=1 count=2 types=0,2", {}}}},
        RegistryCase{"LayoutCallersAllocate",
                     settingsWithItems(kTeleMaster),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"layout"},
                       "layout size=32 align=8 vector_size=24 flags=1,0,1 accessors=1,0,1 "
                       "raw_count=2 count=2",
                       built(kTeleMaster)}}},
        RegistryCase{"LayoutUltraWideFlag",
                     settingsWithItems(kWideTwice),
                     ConfigLib::Complete,
                     kModuleTable,
                     {{{"layout"},
                       "layout size=32 align=8 vector_size=24 flags=0,1,0 accessors=0,1,0 "
                       "raw_count=2 count=2",
                       built(kWideTwice)}}}),
    [](const ::testing::TestParamInfo<RegistryCase>& i) { return std::string(i.param.name); });

// Many threads make the first use of the registry at once, half of them
// through getSharedCameraInfo and half through getSharedModuleVersion: the
// file is read once, there is one instance, and every thread gets the same
// answers. A megabyte of other resources in front of the array keeps the
// construction busy long enough for the threads to meet it.
class RegistryConcurrency : public zelt_test::SandboxTestWithParam<int> {};

TEST_P(RegistryConcurrency, OneConstructionSameAnswers) {
    const int n = GetParam();
    Device device;
    device.configLib(ConfigLib::Complete);
    device.moduleTable(kModuleTable);
    std::string filler;
    while (filler.size() < (1u << 20)) filler += "    <string name=\"padding\">value</string>\n";
    std::string settings = settingsWithItems(kTeleMaster);
    // The 12 is the length of "<resources>\n", so the filler starts on the line after the opening
    // tag and the array ends up behind it.
    settings.insert(settings.find("<resources>\n") + 12, filler);
    device.settings(settings);

    const LoggedRun run =
        runProbe(device, {"--level", "3", "threads", std::to_string(n)}, RunOptions{true, {}});
    ASSERT_TRUE(wellFormed(run));
    // One line for the level and one for the whole threads command, which sums up its threads in a
    // single answer.
    ASSERT_EQ(run.outLines.size(), 2u) << run.out;
    EXPECT_EQ(run.outLines[1], "threads n=" + std::to_string(n) +
                                   " instances=1 answers=1 answer=master=1 ultrawide=0 tele=1 "
                                   "any=1 count=2 types=3,0 ok=1 value=0x05");
    // A second construction, even one whose result was thrown away, would read the file again and
    // log this line twice.
    EXPECT_EQ(run.countBrief(kRead), 1u);
    EXPECT_EQ(run.countBrief(count(2)), 1u);
    // One type line for each of the two items. Matching by prefix counts them whatever item they
    // name.
    EXPECT_EQ(run.countBriefPrefix(kSharedTypePrefix), 2u);
    // Every thread's aggregate asked for the master and the tele version.
    EXPECT_EQ(run.traceCount, static_cast<size_t>(2 * n));
}

// Two is the smallest count that puts one thread on each of the two first-use paths. With no name
// generator given, the tests are numbered by position, so 64 threads is Threads/.../2.
INSTANTIATE_TEST_SUITE_P(Threads, RegistryConcurrency, ::testing::Values(2, 16, 64));

// A settings path that opens but cannot be read (here a folder: read() fails
// with EISDIR) is treated like a missing file. Nothing read is scanned, and
// the failure is not passed off as an empty file.
class SharedCameraRegistryUnreadable : public zelt_test::SandboxTest {};

TEST_F(SharedCameraRegistryUnreadable, SettingsPathThatCannotBeReadIsLikeNoFile) {
    Device device;
    device.configLib(ConfigLib::Complete);
    device.moduleTable(kModuleTable);
    // Writing a file below the settings path makes that path itself a folder. Both the entry's
    // name and its content say REAR_MASTER, so scanning either by mistake would show up as
    // master=1.
    device.writeFile(std::string(zelt_test::kSettingsPath) + "/REAR_MASTER", "<item>REAR_MASTER</item>");

    const LoggedRun run = runProbe(device, {"--level", "3", "shared"}, RunOptions{true, {}});
    ASSERT_TRUE(wellFormed(run));
    ASSERT_EQ(run.outLines.size(), 2u) << run.out;
    EXPECT_EQ(run.outLines[1], kNothingShared);
    // No kRead and no kEmptyFile: the failed read has to end in the same two lines as the
    // NoSettingsFile case.
    EXPECT_EQ(run.eventsOf(2), (Events{kNoFile, count(0)}));
}

}  // namespace
}  // namespace zelt_device
