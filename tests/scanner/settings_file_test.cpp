// readAndScanSettingsFile: the one call that reads a settings file and scans
// it while reading. What it answers for files that cannot be read, for an empty
// file and for texts that arrive in several read pieces must equal a scan of
// the whole text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_under_test.h"
#include "scan_test_util.h"
#include "zelt_wholeFile.h"

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        return dir_.write(name, content);
    }
    zelt_test::ScratchDir dir_;
};

TEST_F(SettingsFileTest, FilesThatCannotBeReadAreNotRead) {
    for (const std::string& path : {dir_.path() + "/absent.xml", dir_.path()}) {
        const SettingsFileScan file = readAndScanSettingsFile(path.c_str());
        EXPECT_FALSE(file.read) << path;
        EXPECT_EQ(file.length, 0u) << path;
        EXPECT_FALSE(file.scan.blockFound) << path;
    }
}

TEST_F(SettingsFileTest, EmptyFileIsReadWithNothingFound) {
    const SettingsFileScan file = readAndScanSettingsFile(write("empty.xml", "").c_str());
    EXPECT_TRUE(file.read);
    EXPECT_EQ(file.length, 0u);
    EXPECT_FALSE(file.scan.blockFound);
    EXPECT_TRUE(file.scan.items.empty());
}

// The array placed so that its tags straddle the boundaries of the pieces the
// file is read in, or lie beyond the first piece altogether.
TEST_F(SettingsFileTest, AnswersAsTheWholeTextScanWhereverTheArrayFalls) {
    const std::string array =
        "<string-array name = \"sharedCameraInfo\" >\n  <item>REAR_TELE</item>\n"
        "  <item>\tREAR_MASTER\r\n</item>\n</string-array>\n";
    const std::vector<size_t> arrayAt = {0, kWholeFileReadPiece - 20, kWholeFileReadPiece - 3,
                                         kWholeFileReadPiece + 1, 3 * kWholeFileReadPiece - 40};
    for (size_t at : arrayAt) {
        std::string text(at, ' ');
        for (size_t i = 0; i + 1 < at; i += 64) text[i] = '\n';
        text += array;
        text += std::string(kWholeFileReadPiece / 2, 'x');
        const SettingsFileScan file = readAndScanSettingsFile(write("at.xml", text).c_str());
        const SharedCameraInfoScan whole = scanSharedCameraInfo(text.data(), text.size());
        ASSERT_TRUE(file.read) << at;
        EXPECT_EQ(file.length, text.size()) << at;
        EXPECT_TRUE(file.scan.blockFound) << at;
        EXPECT_EQ(file.scan.items, (std::vector<std::string>{"REAR_TELE", "REAR_MASTER"})) << at;
        EXPECT_EQ(file.scan.items, whole.items) << at;
    }
}

// A block opened in the first piece and never closed: no match at all, even
// though items were seen while reading.
TEST_F(SettingsFileTest, BlockNeverClosedAcrossPiecesFindsNothing) {
    std::string text = "<string-array name=\"sharedCameraInfo\">\n";
    while (text.size() < 2 * kWholeFileReadPiece) text += "  <item>REAR_TELE</item>\n";
    const SettingsFileScan file = readAndScanSettingsFile(write("open.xml", text).c_str());
    ASSERT_TRUE(file.read);
    EXPECT_EQ(file.length, text.size());
    EXPECT_FALSE(file.scan.blockFound);
    EXPECT_TRUE(file.scan.items.empty());
}

}  // namespace
