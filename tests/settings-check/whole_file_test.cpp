// readWholeFile and readAndScanWholeFile, the checker's read of a settings
// file: the same files as the library's read (only regular files, never
// waiting), the whole text kept for the positions the checker reports, and
// the scanner, fed each piece as it arrives, placing what it takes as a scan
// of the whole text does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_under_test.h"
#include "zelt_wholeFile.h"

namespace {

// What the scanner handed on through its places.
struct Placed {
    std::vector<size_t> itemAt, textAt, textLength;
    size_t arrayAt = 0, arrayCloseAt = 0;
};

SharedCameraInfoPlaces placesInto(Placed& placed) {
    SharedCameraInfoPlaces places;
    places.context = &placed;
    places.item = [](void* context, size_t at, size_t textAt, size_t textLength) {
        Placed& p = *static_cast<Placed*>(context);
        p.itemAt.push_back(at);
        p.textAt.push_back(textAt);
        p.textLength.push_back(textLength);
    };
    places.block = [](void* context, size_t at, size_t closeAt) {
        static_cast<Placed*>(context)->arrayAt = at;
        static_cast<Placed*>(context)->arrayCloseAt = closeAt;
    };
    return places;
}

TEST(WholeFile, FilesThatAreNotRegularFilesAreNotRead) {
    zelt_test::ScratchDir dir;
    const std::string fifo = dir.path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const struct {
        std::string path;
        int error;
        unsigned fileType;
    } cases[] = {
        {dir.path() + "/absent.xml", ENOENT, 0},
        {dir.path(), 0, S_IFDIR},
        {fifo, 0, S_IFIFO},  // no writer: a wait in open() would hang the test here
        {"/dev/zero", 0, S_IFCHR},
    };
    for (const auto& c : cases) {
        std::unique_ptr<char[]> text(new char[1]);
        size_t length = 7;
        WholeFileFailure failure;
        EXPECT_FALSE(readWholeFile(c.path.c_str(), text, length, {}, &failure)) << c.path;
        EXPECT_EQ(failure.error, c.error) << c.path;
        EXPECT_EQ(failure.fileType, c.fileType) << c.path;

        SharedCameraInfoScanner scanner;
        std::unique_ptr<char[]> kept(new char[1]);
        const SettingsFileScan file = readAndScanWholeFile(c.path.c_str(), scanner, &kept);
        EXPECT_FALSE(file.read) << c.path;
        EXPECT_EQ(file.length, 0u) << c.path;
        EXPECT_EQ(kept, nullptr) << c.path;
        EXPECT_EQ(file.failure.error, c.error) << c.path;
    }
}

// The array placed so that its tags straddle the ends of the pieces the file
// is read in, or lie beyond the first piece altogether. The kept text is the
// file, and every place the scanner handed on is where the whole text's scan
// puts it.
TEST(WholeFile, KeepsTheTextAndPlacesAsTheWholeTextScanWhereverTheArrayFalls) {
    zelt_test::ScratchDir dir;
    const std::string array =
        "<string-array name = \"sharedCameraInfo\" >\n  <item>REAR_TELE</item>\n"
        "  <item>\tREAR_MASTER\r\n</item>\n</string-array>\n";
    for (size_t at : {size_t{0}, kWholeFileReadPiece - 20, kWholeFileReadPiece - 3, kWholeFileReadPiece + 1,
                      3 * kWholeFileReadPiece - 40}) {
        std::string text(at, ' ');
        for (size_t i = 0; i + 1 < at; i += 64) text[i] = '\n';
        text += array;
        text += std::string(kWholeFileReadPiece / 2, 'x');
        const std::string path = dir.write("at.xml", text);

        Placed placed;
        SharedCameraInfoScanner scanner(placesInto(placed));
        std::unique_ptr<char[]> kept;
        const SettingsFileScan file = readAndScanWholeFile(path.c_str(), scanner, &kept);
        ASSERT_TRUE(file.read) << at;
        ASSERT_EQ(file.length, text.size()) << at;
        EXPECT_EQ(std::string(kept.get(), file.length), text) << at;
        EXPECT_TRUE(file.scan.blockFound) << at;
        EXPECT_TRUE(file.scan.items.empty()) << "with places the items go to them: " << at;

        const LocatedSharedCameraInfoScan whole = scanSharedCameraInfoLocated(text.data(), text.size());
        EXPECT_EQ(placed.arrayAt, whole.arrayAt) << at;
        EXPECT_EQ(placed.arrayCloseAt, whole.arrayCloseAt) << at;
        EXPECT_EQ(placed.itemAt, whole.itemAt) << at;
        std::vector<std::string> items;
        for (size_t i = 0; i < placed.textAt.size(); ++i)
            items.push_back(text.substr(placed.textAt[i], placed.textLength[i]));
        EXPECT_EQ(items, (std::vector<std::string>{"REAR_TELE", "REAR_MASTER"})) << at;
    }
}

// A file of exactly one piece, and an empty one: read, with the length read.
TEST(WholeFile, ReadsFilesOfAnyLengthToTheirEnd) {
    zelt_test::ScratchDir dir;
    for (size_t size :
         {size_t{0}, size_t{1}, kWholeFileReadPiece - 1, kWholeFileReadPiece, kWholeFileReadPiece + 1}) {
        std::string content(size, 'a');
        for (size_t i = 0; i < size; i += 97) content[i] = static_cast<char>('0' + i % 10);
        const std::string path = dir.write("sized.xml", content);
        std::unique_ptr<char[]> text;
        size_t length = 0;
        std::vector<size_t> arrived;
        ASSERT_TRUE(readWholeFile(path.c_str(), text, length, [&arrived](const char*, size_t sofar) {
            arrived.push_back(sofar);
        })) << size;
        ASSERT_EQ(length, size);
        EXPECT_EQ(std::string(text.get(), length), content) << size;
        EXPECT_EQ(arrived.empty() ? 0 : arrived.back(), size) << "the last piece reported";
    }
}

}  // namespace
