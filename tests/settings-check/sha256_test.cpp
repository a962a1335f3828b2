// The SHA-256 digest the SARIF log gives for each file and the fix's proof
// compares: known answers, for messages whose last block leaves room for the
// padding's 0x80 and 64-bit length (55 bytes), only for the 0x80 (56 to 63)
// or for neither (64), in one update and split across many. The expected
// digests are those any SHA-256 gives (sha256sum, Python's hashlib). And
// the base64 of a SARIF rewrite's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fix/sha256.h"

namespace {

std::string allByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

struct KnownAnswer {
    const char* name;
    std::string message;
    const char* digest;
};

const std::vector<KnownAnswer>& knownAnswers() {
    static const std::vector<KnownAnswer> answers{
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"56 abcdbcde...", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"57 a", std::string(57, 'a'), "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
        {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"112 abcdefgh...",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "p"
         "qrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        // Bytes past 0x7f, which a file may hold and a signed char would spoil.
        {"all 256 byte values", allByteValues(),
         "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return answers;
}

TEST(Sha256, GivesTheKnownDigestOfEachMessage) {
    for (const KnownAnswer& k : knownAnswers()) {
        EXPECT_EQ(zelt_settings_check::sha256Hex(k.message.data(), k.message.size()), k.digest) << k.name;
    }
}

// The same messages fed in pieces: each piece size in turn, then uneven
// pieces (an empty one among them) that leave 56 bytes waiting, or none.
TEST(Sha256, GivesTheSameDigestWhateverPiecesTheMessageComesIn) {
    const std::vector<std::vector<size_t>> splits{
        {1}, {3}, {55}, {56}, {57}, {63}, {64}, {65}, {127}, {128}, {56, 0, 8, 64}, {3, 61, 56, 7, 129}};
    for (const KnownAnswer& k : knownAnswers()) {
        for (const std::vector<size_t>& split : splits) {
            zelt_settings_check::Sha256 hash;
            size_t at = 0;
            for (size_t i = 0; at < k.message.size() || i < split.size(); ++i) {
                const size_t piece = std::min(split[i % split.size()], k.message.size() - at);
                hash.update(k.message.data() + at, piece);
                at += piece;
            }
            std::string pieces;
            for (size_t size : split) pieces += std::to_string(size) + " ";
            EXPECT_EQ(hash.hex(), k.digest) << k.name << " in pieces of " << pieces;
        }
    }
}

// Base64 of what a SARIF rewrite inserts: the alphabet's test vectors,
// padding and all, bytes past 0x7f, and a text long enough to be encoded in
// pieces, which must read as if encoded in one (every 3 bytes their own 4
// digits, no padding but at the very end).
TEST(Base64, GivesTheStandardEncodingOfAnyLength) {
    const std::vector<std::pair<std::string, std::string>> answers{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xE9t\xE9", "6XTp"},
        {std::string("\xFF\xFE\0", 3), "//4A"},
    };
    for (const auto& a : answers)
        EXPECT_EQ(zelt_settings_check::base64(a.first.data(), a.first.size()), a.second) << a.first;

    const std::string bytes = allByteValues();
    std::string longText;
    for (int i = 0; i < 400; ++i) longText += bytes;  // 102,400 bytes: 34,133 groups and one byte
    std::string expected;
    for (size_t at = 0; at + 3 <= longText.size(); at += 3)
        expected += zelt_settings_check::base64(longText.data() + at, 3);
    expected += zelt_settings_check::base64(longText.data() + longText.size() - 1, 1);
    EXPECT_EQ(zelt_settings_check::base64(longText.data(), longText.size()), expected);
}

}  // namespace
