// Differential run: many small generated settings texts through the scanner
// and through the std::regex reference; both must give the same answer.
//
// The texts are built from the pieces the two expressions care about (tag
// fragments, the six \s bytes, '<', letters, NUL and high bytes), mostly in
// the shape of a real array with a few parts broken, so that matches, near
// misses and every branch of the matcher come up often. Sizes stay at a few
// hundred bytes: libstdc++'s engine recurses per byte and turns polynomial on
// whitespace before a stray '<'.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scan_test_util.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t kSeed = 0x5ca77e5u;
constexpr int kCases = 50000;
constexpr size_t kMaxInputSize = 400;

const std::vector<std::string>& fragments() {
    static const std::vector<std::string> f = {
        "<string-array", " name", "name", "=", "\"sharedCameraInfo\"", "sharedCameraInfo", "\"", ">",
        "</string-array>", "<item>", "</item>", "<string-arr", "</string-arr", "ay>", "<ite", "</ite",
        "</item", "<item", "item>", "<item name=\"a\">", "\"sharedCamera", "<!-- ", " -->", "<![CDATA[", "]]>",
        "<", "/", " ", "\t", "\n", "\v", "\f", "\r", "A", "REAR_TELE", "REAR_MASTER", "x", "&amp;",
        "\x80", "\xa0", "\xc2\xa0", "\xff", "\0"s,
    };
    return f;
}

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    std::string next() {
        std::string s;
        switch (below(10)) {
            case 0:
            case 1: s = soup(1 + below(40)); break;  // fragments in any order
            default: s = structured(); break;        // an array with a few parts broken
        }
        if (below(4) == 0) mutateBytes(s);
        if (s.size() > kMaxInputSize) s.resize(kMaxInputSize);
        return s;
    }

private:
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool chance(uint32_t percent) { return below(100) < percent; }

    std::string whitespace(uint32_t maxLen) {
        static const char kSix[] = {' ', '\t', '\n', '\v', '\f', '\r'};
        std::string s;
        for (uint32_t n = below(maxLen + 1); n > 0; --n) s += kSix[below(6)];
        return s;
    }

    std::string soup(uint32_t count) {
        const auto& f = fragments();
        std::string s;
        while (count-- > 0) s += f[below(static_cast<uint32_t>(f.size()))];
        return s;
    }

    // `part` as written, or with a small chance dropped, replaced by a random
    // fragment or followed by one.
    std::string maybeBroken(const std::string& part, uint32_t percent) {
        if (!chance(percent)) return part;
        switch (below(3)) {
            case 0: return "";
            case 1: return soup(1);
            default: return part + soup(1);
        }
    }

    std::string itemText() {
        static const std::vector<std::string> t = {
            "REAR_TELE", "REAR_MASTER", "A", "b c", "&amp;", "&#82;", "\0"s, "\x80", "\xff", "\xa0",
            ">", "<", "<!-- c -->", " ", "\t", "\v", "\f", "\r\n",
        };
        std::string s;
        for (uint32_t n = below(4); n > 0; --n) s += t[below(static_cast<uint32_t>(t.size()))];
        return s;
    }

    std::string item() {
        // Now and then a longer whitespace run, still short enough for the
        // reference's backtracking.
        const uint32_t lead = chance(5) ? 40 : 3;
        const uint32_t trail = chance(5) ? 40 : 3;
        return maybeBroken("<item>", 8) + whitespace(lead) + itemText() + whitespace(trail) +
               maybeBroken("</item>", 10);
    }

    std::string openingTag() {
        std::string ws1 = whitespace(3);
        if (ws1.empty() && !chance(10)) ws1 = " ";  // \s+ is required; mostly honour it
        return maybeBroken("<string-array", 5) + ws1 + maybeBroken("name", 5) + whitespace(2) +
               maybeBroken("=", 5) + whitespace(2) + maybeBroken("\"sharedCameraInfo\"", 5) + whitespace(2) +
               maybeBroken(">", 5);
    }

    std::string structured() {
        std::string s = soup(below(4));
        if (chance(10)) s += "<string-array name=\"other\"><item>OTHER</item></string-array>";
        s += openingTag();
        for (uint32_t n = below(7); n > 0; --n) {
            s += whitespace(2);
            s += chance(12) ? soup(1 + below(3)) : item();
        }
        s += maybeBroken("</string-array>", 15);
        if (chance(20)) s += soup(1 + below(4));
        if (chance(15)) s += openingTag() + item() + "</string-array>";
        return s;
    }

    void mutateBytes(std::string& s) {
        static const char kBytes[] = {' ', '\t', '\n', '\v', '\f', '\r', '<', '>', '/', '"', '=', 'A',
                                      '\0', '\x80', '\xa0', '\xff'};
        for (uint32_t n = 1 + below(3); n > 0 && !s.empty(); --n) {
            const size_t at = below(static_cast<uint32_t>(s.size()));
            switch (below(3)) {
                case 0: s[at] = kBytes[below(sizeof kBytes)]; break;
                case 1: s.erase(at, 1); break;
                default: s.insert(at, 1, kBytes[below(sizeof kBytes)]); break;
            }
        }
    }

    std::mt19937 rng_;
};

bool disagrees(const std::string& input) {
    return !agreesWithReference(scanString(input), regexReferenceScan(input));
}

// Greedy reduction of a disagreeing input to a short one that still
// disagrees, so a report shows the bytes that matter.
std::string minimise(std::string input) {
    for (size_t chunk = input.size() / 2; chunk >= 1; chunk /= 2) {
        for (size_t at = 0; at + chunk <= input.size();) {
            std::string shorter = input;
            shorter.erase(at, chunk);
            if (disagrees(shorter)) {
                input = shorter;
            } else {
                ++at;
            }
        }
    }
    return input;
}

TEST(ScannerDifferential, AgreesWithRegexReferenceOnGeneratedTexts) {
    Generator gen(kSeed);
    int mismatches = 0;
    // What the generated texts exercised, so a generator that drifts into
    // producing only trivial texts fails loudly instead of passing.
    int noBlock = 0, emptyBlock = 0, withItems = 0, oneByteItem = 0, vtabOrFormFeedKept = 0, rawBytesKept = 0;

    for (int i = 0; i < kCases; ++i) {
        const std::string input = gen.next();
        const SharedCameraInfoScan scan = scanString(input);
        const RegexReferenceScan ref = regexReferenceScan(input);
        if (!agreesWithReference(scan, ref)) {
            if (++mismatches <= 5) {
                const std::string small = minimise(input);
                const SharedCameraInfoScan smallScan = scanString(small);
                const RegexReferenceScan smallRef = regexReferenceScan(small);
                ADD_FAILURE() << "case " << i << " (seed " << kSeed << ")\n"
                              << "  input     \"" << escapeBytes(input) << "\"\n"
                              << "  scanner   " << describe(scan.blockFound, scan.items) << "; "
                              << positionsOf(scan) << "\n"
                              << "  reference " << describe(ref.blockFound, ref.items) << "; "
                              << positionsOf(ref) << "\n"
                              << "  minimised \"" << escapeBytes(small) << "\"\n"
                              << "  scanner   " << describe(smallScan.blockFound, smallScan.items) << "; "
                              << positionsOf(smallScan) << "\n"
                              << "  reference " << describe(smallRef.blockFound, smallRef.items) << "; "
                              << positionsOf(smallRef);
            }
            continue;
        }
        if (!ref.blockFound) {
            ++noBlock;
        } else if (ref.items.empty()) {
            ++emptyBlock;
        } else {
            ++withItems;
        }
        for (const std::string& it : ref.items) {
            if (it.size() == 1 && (it[0] == '\v' || it[0] == '\f')) ++oneByteItem;
            if (it.size() > 1 && (it.back() == '\v' || it.back() == '\f')) ++vtabOrFormFeedKept;
            for (unsigned char c : it) {
                if (c == 0 || c >= 0x80) {
                    ++rawBytesKept;
                    break;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "texts on which the scanner and the reference disagree";

    RecordProperty("no_block", noBlock);
    RecordProperty("empty_block", emptyBlock);
    RecordProperty("with_items", withItems);
    const int enough = kCases / 100;
    EXPECT_GT(noBlock, enough);
    EXPECT_GT(emptyBlock, enough);
    EXPECT_GT(withItems, enough);
    EXPECT_GT(oneByteItem, enough);
    EXPECT_GT(vtabOrFormFeedKept, enough);
    EXPECT_GT(rawBytesKept, enough);
}

}  // namespace
