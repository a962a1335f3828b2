// Differential run: many small generated settings texts through the scanner
// and through the std::regex reference of whichever C++ library the build
// uses; both must give the same answer.
//
// The texts are built from the pieces the two expressions care about (tag
// fragments, the six \s bytes, '<', letters, NUL and high bytes), mostly in
// the shape of a real array with a few parts broken, so that matches, near
// misses and every branch of the matcher come up often. Sizes stay at a few
// hundred bytes: libstdc++'s engine recurses per byte and turns polynomial on
// whitespace before a stray '<'. libc++'s gives up on some of them (it throws
// after a fixed number of steps): those texts get no verdict, are counted and
// reported, and only the scanner's answer is checked for its shape.
//
// Every value is drawn from the raw std::mt19937 output, whose sequence the
// standard fixes: the distributions (std::uniform_int_distribution and
// friends) are free to differ between C++ libraries, and did. And every draw
// stands in a statement of its own: the order in which the operands of one
// expression are evaluated is the compiler's choice, and GCC and clang
// choose differently. Only so are the texts the same in every build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "scan_test_util.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t kSeed = 0x5ca77e5u;
constexpr int kCases = 50000;
constexpr size_t kMaxInputSize = 400;
// FNV-1a over the lengths and bytes of the kCases texts from kSeed. The same
// under every C++ library; it changes only when the generator does (then
// update it from the failure message).
constexpr uint64_t kTextsDigest = 0xf0615ad52a91d6bfu;

const std::vector<std::string>& fragments() {
    static const std::vector<std::string> f = {
        "<string-array",
        " name",
        "name",
        "=",
        "\"sharedCameraInfo\"",
        "sharedCameraInfo",
        "\"",
        ">",
        "</string-array>",
        "<item>",
        "</item>",
        "<string-arr",
        "</string-arr",
        "ay>",
        "<ite",
        "</ite",
        "</item",
        "<item",
        "item>",
        "<item name=\"a\">",
        "\"sharedCamera",
        "<!-- ",
        " -->",
        "<![CDATA[",
        "]]>",
        "<",
        "/",
        " ",
        "\t",
        "\n",
        "\v",
        "\f",
        "\r",
        "A",
        "REAR_TELE",
        "REAR_MASTER",
        "x",
        "&amp;",
        "\x80",
        "\xa0",
        "\xc2\xa0",
        "\xff",
        "\0"s,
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
            case 1:
                s = soup(1 + below(40));
                break;  // fragments in any order
            default:
                s = structured();
                break;  // an array with a few parts broken
        }
        if (below(4) == 0) mutateBytes(s);
        if (s.size() > kMaxInputSize) s.resize(kMaxInputSize);
        return s;
    }

private:
    // 0..n-1 from one raw 32-bit draw (multiply and keep the high half).
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(rng_()) * n) >> 32); }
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
            case 0:
                return "";
            case 1:
                return soup(1);
            default:
                return part + soup(1);
        }
    }

    std::string itemText() {
        static const std::vector<std::string> t = {
            "REAR_TELE", "REAR_MASTER", "A", "b c",        "&amp;", "&#82;", "\0"s, "\x80", "\xff",
            "\xa0",      ">",           "<", "<!-- c -->", " ",     "\t",    "\v",  "\f",   "\r\n",
        };
        std::string s;
        for (uint32_t n = below(4); n > 0; --n) s += t[below(static_cast<uint32_t>(t.size()))];
        return s;
    }

    std::string item() {
        // Now and then a longer whitespace run, still short enough for
        // libstdc++'s backtracking; the longest ones go past the point where
        // libc++'s engine gives up (about 70 bytes before a closing tag), so
        // that path is taken in those builds too.
        const uint32_t lead = chance(1) ? 160 : chance(5) ? 40 : 3;
        const uint32_t trail = chance(1) ? 160 : chance(5) ? 40 : 3;
        std::string s = maybeBroken("<item>", 8);
        s += whitespace(lead);
        s += itemText();
        s += whitespace(trail);
        s += maybeBroken("</item>", 10);
        return s;
    }

    std::string openingTag() {
        std::string ws1 = whitespace(3);
        if (ws1.empty() && !chance(10)) ws1 = " ";  // \s+ is required; mostly honour it
        std::string s = maybeBroken("<string-array", 5);
        s += ws1;
        s += maybeBroken("name", 5);
        s += whitespace(2);
        s += maybeBroken("=", 5);
        s += whitespace(2);
        s += maybeBroken("\"sharedCameraInfo\"", 5);
        s += whitespace(2);
        s += maybeBroken(">", 5);
        return s;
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
        if (chance(15)) {
            s += openingTag();
            s += item();
            s += "</string-array>";
        }
        return s;
    }

    void mutateBytes(std::string& s) {
        static const char kBytes[] = {' ', '\t', '\n', '\v', '\f', '\r',   '<',    '>',
                                      '/', '"',  '=',  'A',  '\0', '\x80', '\xa0', '\xff'};
        for (uint32_t n = 1 + below(3); n > 0 && !s.empty(); --n) {
            const size_t at = below(static_cast<uint32_t>(s.size()));
            switch (below(3)) {
                case 0:
                    s[at] = kBytes[below(sizeof kBytes)];
                    break;
                case 1:
                    s.erase(at, 1);
                    break;
                default:
                    s.insert(at, 1, kBytes[below(sizeof kBytes)]);
                    break;
            }
        }
    }

    std::mt19937 rng_;
};

// Whether both answer and the answers differ; a text the reference gives up
// on never counts as a disagreement.
bool disagrees(const std::string& input) {
    const RegexReferenceScan ref = regexReferenceScan(input);
    return !ref.gaveUp && !agreesWithReference(scanString(input), ref);
}

void addToDigest(uint64_t& digest, const std::string& text) {
    auto mix = [&digest](unsigned char byte) {
        digest ^= byte;
        digest *= 0x100000001b3u;
    };
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(text.size() >> shift));
    for (unsigned char c : text) mix(c);
}

bool isTrimByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What any answer of the scanner must look like: items only in a found block,
// each non-empty, trimmed and free of '<'.
::testing::AssertionResult wellShaped(const LocatedSharedCameraInfoScan& scan) {
    if (!scan.blockFound && !scan.items.empty()) {
        return ::testing::AssertionFailure() << "items without a block";
    }
    for (const std::string& it : scan.items) {
        if (it.empty() || isTrimByte(it.front()) || isTrimByte(it.back()) ||
            it.find('<') != std::string::npos) {
            return ::testing::AssertionFailure() << "malformed item \"" << escapeBytes(it) << "\"";
        }
    }
    return ::testing::AssertionSuccess();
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

// ZELT_SCANNER_DIFFERENTIAL_CASES=N runs N texts instead, for long runs by
// hand; the digest it prints can then be compared between builds.
int caseCount() {
    const char* n = std::getenv("ZELT_SCANNER_DIFFERENTIAL_CASES");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : kCases;
}

TEST(ScannerDifferential, AgreesWithRegexReferenceOnGeneratedTexts) {
    const int cases = caseCount();
    Generator gen(kSeed);
    int mismatches = 0;
    int noVerdict = 0, gaveUpComplexity = 0, gaveUpStack = 0, malformedWithoutVerdict = 0;
    uint64_t digest = 0xcbf29ce484222325u;
    // What the generated texts exercised, so a generator that drifts into
    // producing only trivial texts fails loudly instead of passing.
    int noBlock = 0, emptyBlock = 0, withItems = 0, oneByteItem = 0, vtabOrFormFeedKept = 0, rawBytesKept = 0;
    // A long run by hand (millions of texts, minutes) says how far it is
    // every 10 s; the default run ends before the first line is due.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    Clock::time_point nextProgress = started + std::chrono::seconds(10);

    for (int i = 0; i < cases; ++i) {
        if (i % 1024 == 0 && Clock::now() >= nextProgress) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
            std::fprintf(stderr, "scanner differential: %d of %d texts so far, %lld s\n", i, cases,
                         static_cast<long long>(seconds.count()));
            nextProgress += std::chrono::seconds(10);
        }
        const std::string input = gen.next();
        addToDigest(digest, input);
        const LocatedSharedCameraInfoScan scan = scanString(input);
        const RegexReferenceScan ref = regexReferenceScan(input);
        if (ref.gaveUp) {
            ++noVerdict;
            (ref.gaveUpWith == std::regex_constants::error_stack ? gaveUpStack : gaveUpComplexity)++;
            // The scanner still answers; with nothing to compare against,
            // its answer must at least have the right shape.
            const ::testing::AssertionResult shaped = wellShaped(scan);
            if (!shaped && ++malformedWithoutVerdict <= 5) {
                ADD_FAILURE() << "case " << i << " (seed " << kSeed
                              << "), no verdict from the reference: " << shaped.message() << "\n  input   \""
                              << escapeBytes(input) << "\"\n"
                              << "  scanner " << describe(scan.blockFound, scan.items);
            }
            continue;
        }
        if (!agreesWithReference(scan, ref)) {
            if (++mismatches <= 5) {
                const std::string small = minimise(input);
                const LocatedSharedCameraInfoScan smallScan = scanString(small);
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
    EXPECT_EQ(malformedWithoutVerdict, 0);

    std::printf(
        "regex reference: %d of %d texts no verdict (error_complexity %d, error_stack %d), "
        "%d compared; texts digest 0x%016llx\n",
        noVerdict, cases, gaveUpComplexity, gaveUpStack, cases - noVerdict,
        static_cast<unsigned long long>(digest));
    RecordProperty("no_verdict", noVerdict);
    RecordProperty("compared", cases - noVerdict);
    // The generated texts must not depend on the C++ library or the
    // compiler, or the builds would not test the same inputs.
    if (cases == kCases) {
        EXPECT_EQ(digest, kTextsDigest) << "the generated texts changed (digest 0x" << std::hex << digest
                                        << "): a distribution or another library-dependent draw crept "
                                           "into the generator, or the generator was changed on purpose";
    }

    RecordProperty("no_block", noBlock);
    RecordProperty("empty_block", emptyBlock);
    RecordProperty("with_items", withItems);
    const int enough = cases / 100;
    EXPECT_GT(noBlock, enough);
    EXPECT_GT(emptyBlock, enough);
    EXPECT_GT(withItems, enough);
    EXPECT_GT(oneByteItem, enough);
    EXPECT_GT(vtabOrFormFeedKept, enough);
    EXPECT_GT(rawBytesKept, enough);
}

}  // namespace
