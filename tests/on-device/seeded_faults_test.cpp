// zelt_sensor_compatible_device_test as a device owner runs it, in the device
// sandbox: the built library and the log-control stand-in installed in the
// tree's /vendor/lib64, the demo device's settings and camera configuration.
// Against the demo device every check passes; each seeded fault makes the
// check that exists for it fail, with its message, and leaves the others
// passing. Each failure is printed in the device test's own words, without a
// place in its source, and with the advice that fits the fault: the one
// that fits is printed, every other is not.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device_under_test.h"
#include "elf_reader.h"
#include "zelt_settingsComparison.h"

namespace {

using zelt_test::ConfigLib;
using zelt_test::Device;

// Where the library's dependencies are found in the sandbox, which has no
// linker namespace configuration of the device's.
const zelt_test::RunOptions kRun{false, {"LD_LIBRARY_PATH=/vendor/lib64"}};

const char* const kLibraryTest = "Library.ExportsExactlyTheTwelveNames";
const char* const kConfigTest = "CameraConfiguration.OpensAndExportsBothEntryPoints";
const char* const kSettingsTest = "SettingsFile.LibraryReadsItAsXmlDoes";
const char* const kRegistryTest = "SharedCameraRegistry.HoldsWhatTheXmlDeclares";
const char* const kAggregateTest = "SharedModuleVersion.IsTheOrOfTheSharedCamerasVersions";

const std::set<std::string> kAllTests = {
    kLibraryTest,
    kConfigTest,
    "Cameras/ModuleQuery.AnswersAsTheConfigurationLibrary/rear_master",
    "Cameras/ModuleQuery.AnswersAsTheConfigurationLibrary/front_main",
    "Cameras/ModuleQuery.AnswersAsTheConfigurationLibrary/rear_ultrawide",
    "Cameras/ModuleQuery.AnswersAsTheConfigurationLibrary/rear_tele",
    kSettingsTest,
    kRegistryTest,
    kAggregateTest,
};

const std::string kLibraryPath = zelt_test::kLibraryPath;
const std::string kConfigLibPath = zelt_test::kConfigLibPath;
const std::string kSettingsPath = zelt_test::kSettingsPath;

const char kArrayInComment[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<resources>\n"
    "    <!-- Before the ultra-wide module was shared as well:\n"
    "    <string-array name=\"sharedCameraInfo\">\n"
    "        <item>REAR_ULTRAWIDE</item>\n"
    "    </string-array>\n"
    "    -->\n"
    "    <string-array name=\"sharedCameraInfo\">\n"
    "        <item>REAR_MASTER</item>\n"
    "        <item>REAR_TELE</item>\n"
    "    </string-array>\n"
    "</resources>\n";

const char kNoArray[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<resources>\n"
    "    <string-array name=\"config_cameraModuleList\">\n"
    "        <item>REAR_MASTER</item>\n"
    "    </string-array>\n"
    "</resources>\n";

// REAR_TELE written after the array's end: neither the library nor an XML
// reader shares it, though whoever wrote it believes so.
const char kItemOutsideArray[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<resources>\n"
    "    <string-array name=\"sharedCameraInfo\">\n"
    "        <item>REAR_MASTER</item>\n"
    "    </string-array>\n"
    "    <item>REAR_TELE</item>\n"
    "</resources>\n";

// The name in single quotes: an XML reader reads the array, the library
// does not take its opening tag and shares nothing.
const char kOpeningTagNotTaken[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<resources>\n"
    "    <string-array name='sharedCameraInfo'>\n"
    "        <item>REAR_MASTER</item>\n"
    "        <item>REAR_TELE</item>\n"
    "    </string-array>\n"
    "</resources>\n";

// The closing tag misspelt: the library's block never closes and it shares
// nothing, while an XML reader's recovery still sees both items.
const char kBlockNeverCloses[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<resources>\n"
    "    <string-array name=\"sharedCameraInfo\">\n"
    "        <item>REAR_MASTER</item>\n"
    "        <item>REAR_TELE</item>\n"
    "    </string-aray>\n"
    "</resources>\n";

// What the device test advises, each cause its own advice: a piece of each
// that no other advice holds.
enum class Advice {
    VersionScript,
    InstallConfigLibrary,
    ConfigLibraryDoesNotLoad,
    ConfigEntryPoint,
    CorrectWhereFindingsPoint,
    InstallSettings,
    ReplaceSettings,
    FillEmptySettings,
    AddArray,
    WriteOpeningTag,
    CloseArray,
    RegistryFollowsSettings,
    InstallTheLibrary,
};

const std::pair<Advice, std::string> kAdviceTexts[] = {
    {Advice::VersionScript, "It was linked without its version script, libzelt.orp.sensor.compatible.map"},
    {Advice::InstallConfigLibrary,
     "Install the device's camera configuration library at " + kConfigLibPath + ".\n"},
    {Advice::ConfigLibraryDoesNotLoad,
     "The file is there but does not load: install what the loader's reason names, or a 64-bit camera "
     "configuration library that loads"},
    {Advice::ConfigEntryPoint, "Install a camera configuration library that exports it.\n"},
    {Advice::CorrectWhereFindingsPoint,
     "Correct the file where they point; zelt-settings-check " + kSettingsPath},
    {Advice::InstallSettings, "Install the product settings file at " + kSettingsPath + ".\n"},
    {Advice::ReplaceSettings, "Replace it with the product settings file: only a regular file is read.\n"},
    {Advice::FillEmptySettings, "Write the product's settings into it"},
    {Advice::AddArray, "Add the array as a child of the root element"},
    {Advice::WriteOpeningTag, "Write the opening tag exactly <string-array name=\"sharedCameraInfo\">"},
    {Advice::CloseArray, "Close the array with exactly </string-array> after its last item.\n"},
    {Advice::RegistryFollowsSettings, "correct the file as the SettingsFile failures above say"},
    {Advice::InstallTheLibrary,
     "install the libzelt.orp.sensor.compatible.so that the product's build makes"},
};

struct SeededFault {
    const char* name;
    void (*seed)(Device&);              // on top of the demo device
    std::set<std::string> failing;      // the device test's checks that must fail
    std::vector<std::string> messages;  // what its output must hold
    std::set<Advice> advice;            // the advice it must print, and no other
    // When set: the checker's own line for every finding in the seeded
    // settings file is in the output, and one of them is of this kind.
    const char* findingKind;
};

void PrintTo(const SeededFault& fault, std::ostream* os) { *os << fault.name; }

// The tests a run names after "[       OK ]" or "[  FAILED  ]".
std::set<std::string> testsMarked(const std::string& out, const std::string& marker) {
    std::set<std::string> names;
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
        if (at != 0 && out[at - 1] != '\n') continue;
        const size_t begin = at + marker.size();
        const size_t end = out.find_first_of(" ,\n", begin);
        const std::string name = out.substr(begin, end - begin);
        if (name.find('.') != std::string::npos) names.insert(name);
    }
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += "\n  " + n;
    return s.empty() ? " (none)" : s;
}

class SeededDevice : public zelt_test::SandboxTestWithParam<SeededFault> {};

TEST_P(SeededDevice, DeviceTestReportsTheFault) {
    const SeededFault& fault = GetParam();
    Device device(Device::Contents::Example);
    device.configLib(ConfigLib::Complete)
        .writeFile(kLibraryPath, zelt_test::readFile(ZELT_TEST_LIBRARY))
        .writeFile("/vendor/lib64/libkrt_log_ctrl.so", zelt_test::readFile(ZELT_TEST_LOG_CTRL));
    fault.seed(device);

    const zelt_test::CapturedRun run = device.run({ZELT_DEVICE_TEST}, kRun);
    const std::string context = "\n--- stdout ---\n" + run.out + "--- stderr ---\n" + run.err;
    EXPECT_EQ(run.exitCode, fault.failing.empty() ? 0 : 1) << context;

    const std::set<std::string> passed = testsMarked(run.out, "[       OK ] ");
    const std::set<std::string> failed = testsMarked(run.out, "[  FAILED  ] ");
    std::set<std::string> expectedPassing;
    for (const std::string& name : kAllTests) {
        if (fault.failing.count(name) == 0) expectedPassing.insert(name);
    }
    EXPECT_EQ(failed, fault.failing) << "failed:" << joined(failed) << context;
    EXPECT_EQ(passed, expectedPassing) << "passed:" << joined(passed) << context;

    for (const std::string& message : fault.messages) {
        EXPECT_NE(run.out.find(message), std::string::npos)
            << "no \"" << message << "\" in the output" << context;
    }
    for (const auto& [advice, text] : kAdviceTexts) {
        const bool expected = fault.advice.count(advice) != 0;
        EXPECT_EQ(run.out.find(text) != std::string::npos, expected)
            << (expected ? "no advice \"" : "advice that does not fit: \"") << text << "\"" << context;
    }

    // Nothing of where the test's source lay on the machine that built it:
    // no GoogleTest heading ("/path/....cpp:369: Failure", then "Failed"),
    // on either stream. The library's own log lines name its source file by
    // design; they are not the test's.
    std::vector<std::string> lines = zelt_test::withLibraryLog(run).otherErr;
    for (size_t at = 0, end; at < run.out.size(); at = end + 1) {
        end = run.out.find('\n', at);
        if (end == std::string::npos) end = run.out.size();
        lines.push_back(run.out.substr(at, end - at));
    }
    std::string headings;
    for (const std::string& line : lines) {
        if (line.find(".cpp:") != std::string::npos || line == "Failed") headings += "\n  " + line;
    }
    EXPECT_TRUE(headings.empty()) << "lines of GoogleTest's failure headings:" << headings << context;

    if (fault.findingKind != nullptr) {
        ASSERT_TRUE(zelt_settings_check::initialise());
        const zelt_settings_check::FileCheck check =
            zelt_settings_check::checkFile(device.hostPath(kSettingsPath));
        ASSERT_TRUE(check.readable);
        bool sawKind = false;
        for (const zelt_settings_check::Finding& finding : check.findings) {
            sawKind =
                sawKind || std::string(zelt_settings_check::kindName(finding.kind)) == fault.findingKind;
            const std::string line = zelt_settings_check::findingLine(kSettingsPath, finding);
            EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos)
                << "the checker's line\n  " << line << "\nis not a line of the output" << context;
        }
        EXPECT_TRUE(sawKind) << "the checker reports no [" << fault.findingKind << "] for the seeded file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SeededDevice,
    ::testing::Values(
        SeededFault{
            "DemoDevice",
            [](Device&) {},
            {},
            {kLibraryPath + ": exports the 12 names of its interface and no other\n",
             kConfigLibPath +
                 ": opens, exports ZeltGetModuleVersionByCameraType and ZeltGetSensorNameByCameraType\n",
             "rear-master (type 0): version 0x01, sensor name \"ZSM-50A\", as the camera configuration "
             "library gives\n",
             "rear-tele (type 3): version 0x04, sensor name \"ZST-08D\", as the camera configuration "
             "library gives\n",
             kSettingsPath + ": sharedCameraInfo at line 39, 2 item(s) \"REAR_MASTER\", \"REAR_TELE\"; the "
                             "library reads it as XML does\n",
             "registry: rear-master shared, rear-ultrawide not shared, rear-tele shared; types [0, 3], "
             "as the file declares\n",
             "shared module version: 0x05 (rear-master 0x01, rear-tele 0x04), as the camera "
             "configuration library gives\n"},
            {},
            nullptr},
        // Not a fault of the library: a name past the public header's
        // maximum is refused, and the test says so without failing.
        SeededFault{
            "OverlongSensorName",
            [](Device& d) { d.moduleTable("0 0x01 ZSM-50A\n1 0x02 ZSF-32B\n2 0x08 ZSU-13C\n3 0x04 @300\n"); },
            {},
            {"rear-tele (type 3): version 0x04, sensor name too long (300 bytes), as the camera "
             "configuration library gives\n"},
            {},
            nullptr},
        SeededFault{
            "ExtraExportedName",
            [](Device& d) { d.writeFile(kLibraryPath, zelt_test::readFile(ZELT_EXTRA_EXPORT_LIBRARY)); },
            {kLibraryTest},
            {kLibraryPath + " exports names that are not its interface:\n  zeltDeviceTestExtraExport\n"},
            {Advice::VersionScript},
            nullptr},
        SeededFault{"NoConfigurationLibrary",
                    [](Device& d) { d.configLib(ConfigLib::None); },
                    {kConfigTest},
                    {"cannot open the camera configuration library: " + kConfigLibPath},
                    {Advice::InstallConfigLibrary},
                    nullptr},
        // There, but it does not load: a symbol it uses is defined nowhere.
        SeededFault{"ConfigurationLibraryDoesNotLoad",
                    [](Device& d) { d.configLib(ConfigLib::Unresolved); },
                    {kConfigTest},
                    {"cannot open the camera configuration library: ", "ZeltCameraConfigUnresolved"},
                    {Advice::ConfigLibraryDoesNotLoad},
                    nullptr},
        SeededFault{"NoNameEntryPoint",
                    [](Device& d) { d.configLib(ConfigLib::VersionOnly); },
                    {kConfigTest},
                    {kConfigLibPath + " does not export ZeltGetSensorNameByCameraType: ",
                     "Every getModuleName fails."},
                    {Advice::ConfigEntryPoint},
                    nullptr},
        SeededFault{
            "ArrayInComment",
            [](Device& d) { d.settings(kArrayInComment); },
            {kSettingsTest, kRegistryTest},
            {"  library: rear-master not shared, rear-ultrawide shared, rear-tele not shared; types [2]\n"
             "  XML:     rear-master shared, rear-ultrawide not shared, rear-tele shared; types [0, 3]\n"},
            {Advice::CorrectWhereFindingsPoint, Advice::RegistryFollowsSettings},
            "array-in-comment"},
        SeededFault{"MisspeltItem",
                    [](Device& d) {
                        d.settings(zelt_test::settingsWithItems({"REAR_MASTER", "REAR_TELLE"}));
                    },
                    {kSettingsTest},
                    {"\"REAR_TELLE\" names no rear camera"},
                    {Advice::CorrectWhereFindingsPoint},
                    "item-unknown"},
        SeededFault{"ItemOutsideArray",
                    [](Device& d) { d.settings(kItemOutsideArray); },
                    {kSettingsTest},
                    {"this <item> is outside any array"},
                    {Advice::CorrectWhereFindingsPoint},
                    "item-outside-array"},
        SeededFault{
            "OpeningTagNotTaken",
            [](Device& d) { d.settings(kOpeningTagNotTaken); },
            {kSettingsTest, kRegistryTest},
            {kSettingsPath +
             ": the library does not take the opening tag of the file's sharedCameraInfo array at "
             "line 3, so it reads no array\n"},
            {Advice::CorrectWhereFindingsPoint, Advice::WriteOpeningTag, Advice::RegistryFollowsSettings},
            "array-not-recognised"},
        SeededFault{
            "BlockNeverCloses",
            [](Device& d) { d.settings(kBlockNeverCloses); },
            {kSettingsTest, kRegistryTest},
            {kSettingsPath + ": the <string-array name=\"sharedCameraInfo\"> at line 3 never closes: no "
                             "</string-array> follows it, so the library reads no array\n",
             "  library: rear-master not shared, rear-ultrawide not shared, rear-tele not shared; types []\n"
             "  XML:     rear-master shared, rear-ultrawide not shared, rear-tele shared; types [0, 3]\n"},
            {Advice::CorrectWhereFindingsPoint, Advice::CloseArray, Advice::RegistryFollowsSettings},
            "array-not-recognised"},
        SeededFault{"NoSettingsFile",
                    [](Device& d) { d.removeSettings(); },
                    {kSettingsTest},
                    {kSettingsPath + " cannot be read: No such file or directory\n"},
                    {Advice::InstallSettings},
                    nullptr},
        SeededFault{"SettingsPathIsAFolder",
                    [](Device& d) {
                        d.removeSettings();
                        d.writeFile(kSettingsPath + "/product_settings.xml", "");
                    },
                    {kSettingsTest},
                    {kSettingsPath + " cannot be read: Is a directory\n"},
                    {Advice::ReplaceSettings},
                    nullptr},
        SeededFault{"EmptySettingsFile",
                    [](Device& d) { d.settings(""); },
                    {kSettingsTest},
                    {kSettingsPath + ": the file is empty\n"},
                    {Advice::CorrectWhereFindingsPoint, Advice::FillEmptySettings},
                    "not-well-formed"},
        SeededFault{"NoSharedCameraArray",
                    [](Device& d) { d.settings(kNoArray); },
                    {kSettingsTest},
                    {kSettingsPath + ": the file has no <string-array name=\"sharedCameraInfo\">\n"},
                    {Advice::CorrectWhereFindingsPoint, Advice::AddArray},
                    nullptr}),
    [](const ::testing::TestParamInfo<SeededFault>& info) { return std::string(info.param.name); });

// The device test must find the library at its fixed path, never one that
// the build tree's linking would hand it.
TEST(DeviceTestProgram, DoesNotLinkTheLibrary) {
    zelt_device::ElfDynamicInfo info;
    std::string error;
    ASSERT_TRUE(zelt_device::readElfDynamicInfo(zelt_test::readFile(ZELT_DEVICE_TEST), info, error)) << error;
    for (const std::string& needed : info.needed) {
        EXPECT_EQ(needed.find("libzelt.orp.sensor.compatible"), std::string::npos) << needed;
    }
    EXPECT_FALSE(info.needed.empty());
}

}  // namespace
