// Texts far beyond what the std::regex reference can take (its engine
// recurses per byte and is polynomial on whitespace before a stray '<'): the
// scanner must still give the answer the two expressions define. Expected
// results are built alongside each text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_test_util.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

const char kOpen[] = "<string-array name=\"sharedCameraInfo\">";
const char kClose[] = "</string-array>";

void expectLarge(const std::string& text, bool blockFound, const std::vector<std::string>& items) {
    const LocatedSharedCameraInfoScan scan = scanString(text);
    EXPECT_EQ(scan.blockFound, blockFound);
    ASSERT_EQ(scan.items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_EQ(scan.items[i], items[i]) << "item " << i;
    }
}

// Ordinary resource arrays up to about `bytes` in size.
std::string filler(size_t bytes) {
    std::string s;
    s.reserve(bytes + 256);
    for (size_t n = 0; s.size() < bytes; ++n) {
        s += "  <string-array name=\"array" + std::to_string(n) +
             "\">\n"
             "    <item>value one</item>\n    <item>value two</item>\n  </string-array>\n"
             "  <bool name=\"flag" +
             std::to_string(n) + "\">true</bool>\n";
    }
    return s;
}

TEST(ScannerLargeText, ArrayAtTheEndOfSixteenMiB) {
    const std::string text = "<resources>\n" + filler(16 * kMiB) + kOpen +
                             "<item>REAR_MASTER</item><item>REAR_TELE</item>" + kClose + "\n</resources>\n";
    expectLarge(text, true, {"REAR_MASTER", "REAR_TELE"});
}

TEST(ScannerLargeText, BlockOfManyItems) {
    std::string text = kOpen;
    std::vector<std::string> expected;
    for (int i = 0; i < 150000; ++i) {
        expected.push_back(i % 3 == 0 ? "REAR_MASTER" : i % 3 == 1 ? "REAR_ULTRAWIDE" : "REAR_TELE");
        text += "\n  <item>" + expected.back() + "</item>";
    }
    text += kClose;
    expectLarge(text, true, expected);
}

TEST(ScannerLargeText, WhitespaceRunBeforeStrayLess) {
    // Every \s byte in the run, so no shortcut on plain spaces alone passes.
    std::string run;
    static const char kSix[] = " \t\n\v\f\r";
    for (size_t i = 0; i < 4 * kMiB; ++i) run += kSix[i % 6];
    const std::string text =
        std::string(kOpen) + "<item>" + run + "<x></item><item>REAR_TELE</item>" + kClose;
    expectLarge(text, true, {"REAR_TELE"});
}

TEST(ScannerLargeText, LongItemTextKeptWhole) {
    const std::string value(2 * kMiB, 'x');
    const std::string text = std::string(kOpen) + "<item>\t" + value + "\f \r\n</item>" + kClose;
    expectLarge(text, true, {value + "\f"});
}

TEST(ScannerLargeText, LongBodyWithoutClosingTag) {
    const std::string text = std::string(kOpen) + "<item>A</item>" + filler(8 * kMiB);
    // filler() closes its own arrays, so the block ends at the first of them.
    expectLarge(text, true, {"A", "value one", "value two"});
    std::string unclosed = std::string(kOpen) + "<item>A</item>" + std::string(8 * kMiB, '\n');
    expectLarge(unclosed, false, {});
}

TEST(ScannerLargeText, ManyFalseStartsBeforeTheTag) {
    // The quoted name over and over in places that are not an opening tag.
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text +=
            i % 2 ? "<string-array\tname = \"sharedCameraInfo\" x>" : "<string name=\"sharedCameraInfo\">";
    }
    text += std::string(kOpen) + "<item>REAR_ULTRAWIDE</item>" + kClose;
    expectLarge(text, true, {"REAR_ULTRAWIDE"});
}

}  // namespace
