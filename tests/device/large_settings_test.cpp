// Large and hostile settings files through the real library. They are
// generated into the fixture tree at test time. Only the answers are checked
// here; how fast they come is for the benchmarks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "probe.h"

namespace zelt_device {
namespace {

using namespace zelt_test::lines;

struct LargeCase {
    const char* name;
    // Writes the settings file at the given host path.
    std::function<void(const std::string& path)> write;
    std::string shared;                    // expected "shared" line
    int itemCount;                         // expected count line
    std::vector<std::string> parsedItems;  // expected "Parsed" lines, in order; empty: not checked
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

void writeOrFail(const std::string& path, const std::vector<std::string>& pieces) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (const std::string& p : pieces) f.write(p.data(), static_cast<std::streamsize>(p.size()));
    f.close();
    ASSERT_TRUE(f) << "cannot write " << path;
}

// 64 MiB of other resources, then the array as the last thing in the file.
void hugeFileArrayAtEnd(const std::string& path) {
    const std::string chunkLine =
        "    <string-array name=\"otherInfo\"><item>REAR_MASTER</item></string-array>\n"
        "    <string name=\"camera_hint\">shared camera info follows later</string>\n";
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += chunkLine;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
    for (int i = 0; i < 64; ++i) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    f << "    <string-array name=\"sharedCameraInfo\">\n"
         "        <item>REAR_TELE</item>\n        <item>REAR_MASTER</item>\n"
         "    </string-array>\n</resources>\n";
    f.close();
    ASSERT_TRUE(f) << "cannot write " << path;
}

// 150,000 items: mostly unrecognised, with one ultra-wide in the middle and a
// tele as the last item.
constexpr int kManyItems = 150000;
void manyItems(const std::string& path) {
    std::string body = "<resources>\n<string-array name=\"sharedCameraInfo\">\n";
    for (int i = 0; i < kManyItems; ++i) {
        const char* item = i == kManyItems / 2   ? "REAR_ULTRAWIDE"
                           : i == kManyItems - 1 ? "REAR_TELE"
                                                 : "FRONT_MAIN";
        body += "  <item>";
        body += item;
        body += "</item>\n";
    }
    body += "</string-array>\n</resources>\n";
    writeOrFail(path, {body});
}

// An item holding a whitespace run of several MiB (all six whitespace bytes)
// followed by a stray '<' that does not begin its closing tag; a valid item
// follows.
void whitespaceRunBeforeStrayLt(const std::string& path) {
    const std::string ws = " \t\n\v\f\r";
    std::string run;
    run.reserve(6u << 20);
    while (run.size() < (6u << 20)) run += ws;
    writeOrFail(path, {"<resources>\n<string-array name=\"sharedCameraInfo\">\n<item>", run,
                       "<b>x</b></item>\n<item>REAR_TELE</item>\n</string-array>\n</resources>\n"});
}

// The same run between the opening tag and the first item, then a stray '<'
// outside any item before the valid one.
void whitespaceRunInBlock(const std::string& path) {
    writeOrFail(path, {"<resources>\n<string-array name=\"sharedCameraInfo\">", std::string(5u << 20, ' '),
                       "< <item>REAR_MASTER</item></string-array>\n</resources>\n"});
}

class LargeSettingsFiles : public zelt_test::SandboxTestWithParam<LargeCase> {};

TEST_P(LargeSettingsFiles, AnsweredCorrectly) {
    const LargeCase& c = GetParam();
    Device device;
    device.configLib(ConfigLib::Complete);
    device.moduleTable(kModuleTable);
    device.settings("");
    c.write(device.hostPath(zelt_test::kSettingsPath));
    if (HasFatalFailure()) return;

    const LoggedRun run = runProbe(device, {"--level", "3", "shared"});
    ASSERT_TRUE(wellFormed(run));
    ASSERT_EQ(run.outLines.size(), 2u) << run.out.substr(0, 2000);
    EXPECT_EQ(run.outLines[1], c.shared);
    EXPECT_EQ(run.countBrief(kRead), 1u);
    EXPECT_EQ(run.countBrief(count(c.itemCount)), 1u);
    EXPECT_EQ(run.countBriefPrefix(kParsedPrefix), static_cast<size_t>(c.itemCount));
    EXPECT_EQ(run.countBriefPrefix(kSharedTypePrefix), static_cast<size_t>(c.itemCount));
    if (!c.parsedItems.empty()) {
        std::vector<std::string> got;
        for (const LogLine& l : run.logs) {
            if (l.function == "parseSharedCameraInfoFromXml" && l.priority == 'D' &&
                l.text.rfind("Parsed ", 0) == 0) {
                got.push_back(l.brief());
            }
        }
        std::vector<std::string> want;
        for (const std::string& i : c.parsedItems) want.push_back(parsed(i));
        EXPECT_EQ(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LargeSettingsFiles,
    ::testing::Values(LargeCase{"File64MiBArrayAtEnd",
                                hugeFileArrayAtEnd,
                                "shared same=1 master=1 ultrawide=0 tele=1 any=1 count=2 types=3,0",
                                2,
                                {"REAR_TELE", "REAR_MASTER"}},
                      LargeCase{"Block150000Items",
                                manyItems,
                                "shared same=1 master=0 ultrawide=1 tele=1 any=1 count=2 types=2,3",
                                kManyItems,
                                {}},
                      LargeCase{"WhitespaceRunBeforeStrayLtInItem",
                                whitespaceRunBeforeStrayLt,
                                "shared same=1 master=0 ultrawide=0 tele=1 any=1 count=1 types=3",
                                1,
                                {"REAR_TELE"}},
                      LargeCase{"WhitespaceRunBeforeStrayLtInBlock",
                                whitespaceRunInBlock,
                                "shared same=1 master=1 ultrawide=0 tele=0 any=1 count=1 types=0",
                                1,
                                {"REAR_MASTER"}}),
    [](const ::testing::TestParamInfo<LargeCase>& i) { return std::string(i.param.name); });

// The library reads the file through one buffer of fixed size, whatever the
// file's: a file of 40 MiB is read under a heap cap of 1 MiB, which a copy of
// the whole file (or of any part in proportion to it) would exceed, and the
// registry would come back as bad_alloc. The items sit at the end, after
// every kind of text the scanner crosses: other string-arrays and their
// items, a long whitespace run and a stray '<' inside the block.
class SettingsFileReadBuffer : public zelt_test::SandboxTest {};

TEST_F(SettingsFileReadBuffer, AFileFortyTimesTheHeapCapIsRead) {
    constexpr size_t kFileSize = 40u << 20;
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
    const std::string line =
        "    <string-array name=\"otherInfo\"><item>REAR_MASTER</item></string-array>\n"
        "    <string name=\"padding\">value</string>\n";
    text.reserve(kFileSize);
    while (text.size() + line.size() < kFileSize - (5u << 20)) text += line;
    text += "    <string-array name=\"sharedCameraInfo\">\n        <item>REAR_TELE</item>\n";
    text.append((4u << 20), ' ');
    text += "< <item>\tREAR_MASTER\r\n</item>\n    </string-array>\n</resources>\n";
    text.append(kFileSize - text.size(), '\n');
    ASSERT_EQ(text.size(), kFileSize);

    Device device;
    device.configLib(ConfigLib::Complete).moduleTable(kModuleTable).settings(text);
    ASSERT_EQ(std::filesystem::file_size(device.hostPath(zelt_test::kSettingsPath)), kFileSize);
    const LoggedRun run =
        zelt_test::withLibraryLog(device.run({ZELT_ALLOC_FAULT_PROBE, "--level", "3", "capped", "1"}));
    ASSERT_TRUE(wellFormed(run));
    ASSERT_GE(run.outLines.size(), 2u) << run.out;
    EXPECT_EQ(run.outLines[1], "registry master=1 ultrawide=0 tele=1 types=3,0")
        << "bad_alloc here: reading the file took memory in proportion to it";
    EXPECT_EQ(run.countBrief(count(2)), 1u);
}

}  // namespace
}  // namespace zelt_device
