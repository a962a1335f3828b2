// readAndScanSettingsFile: the library's read of a settings file, streamed
// through the scanner in one buffer that each read refills. What it answers
// for files that cannot be read, for an empty file and for texts whose tags
// and items fall across the ends of the buffer's fills must equal a scan of
// the whole text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device_under_test.h"
#include "scan_test_util.h"
#include "zelt_settingsFile.h"

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        return dir_.write(name, content);
    }
    zelt_test::ScratchDir dir_;
};

TEST_F(SettingsFileTest, FilesThatCannotBeReadAreNotRead) {
    const struct {
        std::string path;
        int error;
        unsigned fileType;
    } cases[] = {
        {dir_.path() + "/absent.xml", ENOENT, 0},
        {dir_.path(), 0, S_IFDIR},
        {"/dev/zero", 0, S_IFCHR},
    };
    for (const auto& c : cases) {
        const SettingsFileScan file = readAndScanSettingsFile(c.path.c_str());
        EXPECT_FALSE(file.read) << c.path;
        EXPECT_EQ(file.length, 0u) << c.path;
        EXPECT_FALSE(file.scan.blockFound) << c.path;
        EXPECT_EQ(file.failure.error, c.error) << c.path;
        EXPECT_EQ(file.failure.fileType, c.fileType) << c.path;
    }
}

TEST_F(SettingsFileTest, EmptyFileIsReadWithNothingFound) {
    const SettingsFileScan file = readAndScanSettingsFile(write("empty.xml", "").c_str());
    EXPECT_TRUE(file.read);
    EXPECT_EQ(file.length, 0u);
    EXPECT_FALSE(file.scan.blockFound);
    EXPECT_TRUE(file.scan.items.empty());
}

// The array placed so that the end of the buffer's first fill falls on each
// of its bytes in turn: inside the opening tag and its whitespace runs, in an
// item's leading spaces, text and trailing spaces, in each closing tag. Then
// arrays that begin only in a later fill.
TEST_F(SettingsFileTest, AnswersAsTheWholeTextScanWhereverTheBufferEnds) {
    const std::string array =
        "<string-array \n name = \"sharedCameraInfo\" >\n  <item>REAR_TELE</item>\n"
        "  <item>\tREAR_MASTER\r\n</item>\n  <item> rear  tele \v </item>\n</string-array>\n";
    std::vector<size_t> arrayAt;
    for (size_t cut = 1; cut < array.size(); ++cut) arrayAt.push_back(kSettingsReadBuffer - cut);
    for (size_t at :
         {size_t{0}, kSettingsReadBuffer, kSettingsReadBuffer + 1, 3 * kSettingsReadBuffer - 40}) {
        arrayAt.push_back(at);
    }
    const std::vector<std::string> expected{"REAR_TELE", "REAR_MASTER", "rear  tele \v"};
    for (size_t at : arrayAt) {
        std::string text(at, ' ');
        for (size_t i = 0; i + 1 < at; i += 64) text[i] = '\n';
        text += array;
        text += std::string(kSettingsReadBuffer / 2, 'x');
        const SettingsFileScan file = readAndScanSettingsFile(write("at.xml", text).c_str());
        ASSERT_TRUE(file.read) << at;
        EXPECT_EQ(file.length, text.size()) << at;
        EXPECT_TRUE(file.scan.blockFound) << at;
        EXPECT_EQ(file.scan.items, expected) << "array at " << at;
        EXPECT_EQ(file.scan.items, scanSharedCameraInfo(text.data(), text.size()).items) << at;
    }
}

// Only the bytes the last read returned are scanned, not the whole buffer:
// a file one fill and a short piece long, where the piece opens the array
// and does not close it, while the first fill's bytes that stay behind that
// piece in the buffer hold a closing tag and an item. Scanning them would
// close the array with an item the file does not hold there.
TEST_F(SettingsFileTest, ScansOnlyWhatTheLastShortReadReturned) {
    const std::string stale = "<item>REAR_MASTER</item>\n</string-array>\n";
    const struct {
        const char* name;
        std::string lastPiece;
    } cases[] = {
        {"closed wrongly",
         "<string-array name=\"sharedCameraInfo\">\n<item>REAR_TELE</item>\n</string-aray>\n"},
        {"ends in an item", "<string-array name=\"sharedCameraInfo\">\n<item>REAR_TELE</item>\n<item>"},
    };
    for (const auto& c : cases) {
        // The first fill: lines of spaces, the stray closing tag and item
        // well past where the last piece ends.
        std::string text(kSettingsReadBuffer - stale.size() - 100, ' ');
        for (size_t i = 0; i + 1 < text.size(); i += 64) text[i] = '\n';
        text += stale;
        text += std::string(100, ' ');
        ASSERT_EQ(text.size(), kSettingsReadBuffer);
        text += c.lastPiece;
        const SettingsFileScan file = readAndScanSettingsFile(write("short.xml", text).c_str());
        ASSERT_TRUE(file.read) << c.name;
        EXPECT_EQ(file.length, text.size()) << c.name;
        EXPECT_FALSE(file.scan.blockFound)
            << c.name << ": " << describe(file.scan.blockFound, file.scan.items);
        EXPECT_TRUE(file.scan.items.empty()) << c.name;
        EXPECT_FALSE(scanSharedCameraInfo(text.data(), text.size()).blockFound) << c.name;
    }
}

// An item's text longer than the buffer, so that it is kept across several
// fills, and the trailing spaces after it counted across the next ones.
TEST_F(SettingsFileTest, ItemLongerThanTheBufferIsKeptWhole) {
    std::string value;
    while (value.size() < 3 * kSettingsReadBuffer) value += "REAR_TELE \t";
    value += "END";
    const std::string text = "<string-array name=\"sharedCameraInfo\"><item>\n" + value +
                             std::string(2 * kSettingsReadBuffer, ' ') + "\r\n</item></string-array>";
    const SettingsFileScan file = readAndScanSettingsFile(write("long.xml", text).c_str());
    ASSERT_TRUE(file.read);
    EXPECT_TRUE(file.scan.blockFound);
    ASSERT_EQ(file.scan.items.size(), 1u);
    EXPECT_EQ(file.scan.items[0].size(), value.size());
    EXPECT_TRUE(file.scan.items[0] == value) << "the item's text differs from what the file holds";
}

// A block opened in the first fill and never closed: no match at all, even
// though items were seen while reading.
TEST_F(SettingsFileTest, BlockNeverClosedAcrossFillsFindsNothing) {
    std::string text = "<string-array name=\"sharedCameraInfo\">\n";
    while (text.size() < 2 * kSettingsReadBuffer) text += "  <item>REAR_TELE</item>\n";
    const SettingsFileScan file = readAndScanSettingsFile(write("open.xml", text).c_str());
    ASSERT_TRUE(file.read);
    EXPECT_EQ(file.length, text.size());
    EXPECT_FALSE(file.scan.blockFound);
    EXPECT_TRUE(file.scan.items.empty());
}

}  // namespace
