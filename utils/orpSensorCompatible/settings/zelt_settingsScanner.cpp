// The two expressions are matched by hand, not by a regex engine: backtracking
// engines overflow the stack or give up (libc++'s complexity limit) on
// ordinary-sized files, and the settings must be read whatever their size.
//
// Everything is matched forwards, a byte at most once per role, so that the
// text can arrive in pieces that are not kept: every tag of interest starts
// with '<' and holds no other '<', so a tag that fails to match is abandoned
// at the byte where it fails, and that byte, if it is a '<', is where the next
// attempt starts. No byte before it is needed again.
#include "zelt_settingsScanner.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The expressions' \s: space and \t \n \v \f \r (0x09..0x0D), nothing else,
// whatever the process's locale.
inline bool isPatternSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The trimming set is narrower: \v and \f survive trimming.
inline bool isTrimSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The opening tag, \s runs between its parts: "<string-array" \s+ "name" \s*
// "=" \s* "\"sharedCameraInfo\"" \s* ">". Each run is followed by a fixed byte
// that is no \s, so the greedy runs match in exactly one way.
struct Literal {
    const char* text;
    unsigned char length;
};
constexpr char kArrayOpen[] = "<string-array";
constexpr Literal kOpeningParts[] = {
    {kArrayOpen, 13}, {"name", 4}, {"=", 1}, {"\"sharedCameraInfo\"", 18}, {">", 1},
};
constexpr unsigned char kOpeningPartCount = sizeof(kOpeningParts) / sizeof(kOpeningParts[0]);

// What a '<' inside the block may begin, one bit each.
constexpr Literal kBodyTags[] = {{"</string-array>", 15}, {"<item>", 6}, {"</item>", 7}};
constexpr unsigned char kArrayClose = 1, kItemOpen = 2, kItemClose = 4;

using Bytes = unsigned char __attribute__((vector_size(16)));

inline Bytes load16(const char* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

using Lanes = decltype(Bytes{} == 0);  // a comparison's answer, all ones where it holds

inline bool anyLane(Lanes lanes) {
    uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The first "<string-array" that lies wholly in [p, end), or null, byte by
// byte.
const char* findArrayOpenIn(const char* p, const char* end) {
    for (; end - p >= static_cast<ptrdiff_t>(sizeof(kArrayOpen) - 1); ++p) {
        if (*p == '<' && std::memcmp(p, kArrayOpen, sizeof(kArrayOpen) - 1) == 0) return p;
    }
    return nullptr;
}

// The same, sixteen places at a time. The file holds one at every
// string-array, and '<' in nearly every line; a '<' with the 'y' twelve bytes
// on is rare.
const char* findArrayOpen(const char* p, const char* end) {
    constexpr ptrdiff_t kLast = sizeof(kArrayOpen) - 2;  // from the '<' to the 'y'
    for (; end - p >= 16 + kLast; p += 16) {
        if (!anyLane((load16(p) == '<') & (load16(p + kLast) == 'y'))) continue;
        if (const char* tag = findArrayOpenIn(p, p + 16 + kLast)) return tag;
    }
    return findArrayOpenIn(p, end);
}

// How many of the last bytes of [p, end) begin "<string-array" (a tag that the
// next piece may complete); 0 when none do.
unsigned char openingTagBegun(const char* p, const char* end) {
    size_t n = static_cast<size_t>(end - p);
    if (n > sizeof(kArrayOpen) - 2) n = sizeof(kArrayOpen) - 2;
    for (; n > 0; --n) {
        if (std::memcmp(end - n, kArrayOpen, n) == 0) return static_cast<unsigned char>(n);
    }
    return 0;
}

// Lanes that are not zero where a byte is no \s. A whitespace run inside an
// item is crossed before its end is known, so this is the scan's costliest
// test on a hostile file; SSE2 has no unsigned comparison, so there it is
// the lesser of (c - 9, less 4, saturating) and c ^ ' ', which are 0 only
// for \t..\r and for ' '.
#if defined(__SSE2__)
using SpaceLanes = __m128i;
inline SpaceLanes notSpaces(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_min_epu8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(9)), _mm_set1_epi8(4)),
                        _mm_xor_si128(v, _mm_set1_epi8(' ')));
}
inline bool anyNotSpace(SpaceLanes lanes) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_setzero_si128())) != 0xFFFF;
}
#else
using SpaceLanes = Lanes;
inline SpaceLanes notSpaces(const char* p) {
    const Bytes v = load16(p);
    // \t..\r are the five bytes from 9: below 5 once 9 is taken off.
    return ~((v == ' ') | ((v - 9) < 5));
}
inline bool anyNotSpace(SpaceLanes lanes) { return anyLane(lanes); }
#endif

// The first byte in [p, end) that is no \s. Whitespace runs of any length are
// crossed 128 bytes at a time, the last bytes (and the short runs of an
// ordinary file) one at a time.
const char* skipPatternSpaces(const char* p, const char* end) {
    for (; end - p >= 128; p += 128) {
        SpaceLanes lanes = notSpaces(p);
        for (int i = 16; i < 128; i += 16) lanes = lanes | notSpaces(p + i);
        if (anyNotSpace(lanes)) break;
    }
    while (p < end && isPatternSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

}  // namespace

void SharedCameraInfoScanner::feed(const char* piece, size_t length) {
    if (length == 0) return;
    piece_ = piece;
    const char* p = piece;
    const char* const end = piece + length;
    while (p < end) {
        switch (phase_) {
            case Phase::Opening:
                p = scanOpening(p, end);
                break;
            case Phase::Body: {
                const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
                if (lt == nullptr) {
                    p = end;
                    break;
                }
                p = static_cast<const char*>(lt);
                tagAt_ = offsetOf(p);
                ++p;
                candidates_ = kArrayClose | kItemOpen;
                matched_ = 1;
                phase_ = Phase::Tag;
                break;
            }
            case Phase::Tag:
                p = scanTag(p, end);
                break;
            case Phase::ItemText:
                p = scanItemText(p, end);
                break;
            case Phase::Done:
                p = end;
                break;
        }
    }
    pieceAt_ += length;
    piece_ = nullptr;
}

void SharedCameraInfoScanner::finish() {
    // A block still open (or never opened) is no match: nothing it took counts.
    if (phase_ != Phase::Done) result_ = SharedCameraInfoScan();
    phase_ = Phase::Done;
}

// The opening tag's first literal, "<string-array", is found sixteen places
// at a time unless a piece ended inside it; the rest is matched byte by byte.
// A byte that fails the tag goes back to the search, which may start the
// next tag there.
const char* SharedCameraInfoScanner::scanOpening(const char* p, const char* end) {
    while (p < end) {
        if (part_ == 0 && matched_ == 0) {
            const char* tag = findArrayOpen(p, end);
            if (tag == nullptr) {
                matched_ = openingTagBegun(p, end);
                if (matched_ != 0) openAt_ = offsetOf(end - matched_);
                return end;
            }
            openAt_ = offsetOf(tag);
            p = tag + kOpeningParts[0].length;
            part_ = 1;
            spaced_ = false;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        const Literal& part = kOpeningParts[part_];
        if (part_ != 0 && matched_ == 0 && isPatternSpace(c)) {
            spaced_ = true;
            p = skipPatternSpaces(p + 1, end);
            continue;
        }
        if ((part_ == 1 && matched_ == 0 && !spaced_) ||
            c != static_cast<unsigned char>(part.text[matched_])) {
            part_ = 0;  // not the tag; this byte may begin the next one
            matched_ = 0;
            continue;
        }
        ++p;
        if (++matched_ < part.length) continue;
        matched_ = 0;
        spaced_ = false;
        if (++part_ == kOpeningPartCount) {
            phase_ = Phase::Body;
            return p;
        }
    }
    return p;
}

// At a '<' in the block: which of the tags it may begin (candidates_) still
// match, byte by byte, so that a tag split between two pieces needs no copy.
// Every tag's first two bytes tell it from the others, so at most one
// completes.
const char* SharedCameraInfoScanner::scanTag(const char* p, const char* end) {
    while (p < end) {
        const char c = *p;
        unsigned char still = 0;
        for (unsigned char i = 0; i < 3; ++i) {
            const unsigned char bit = static_cast<unsigned char>(1u << i);
            if ((candidates_ & bit) != 0 && kBodyTags[i].text[matched_] == c) still |= bit;
        }
        if (still == 0) {
            phase_ = Phase::Body;  // nothing this '<' begins; an item it ends did not close
            return p;              // this byte may be the next '<'
        }
        candidates_ = still;
        ++p;
        // While two candidates are left ("</" so far) neither is complete.
        const unsigned char tag = still == kArrayClose ? 0 : still == kItemOpen ? 1 : 2;
        if (++matched_ != kBodyTags[tag].length) continue;
        if (still == kItemClose) {
            takeItem();
            phase_ = Phase::Body;
        } else if (still == kArrayClose) {
            result_.blockFound = true;
            if (places_.block != nullptr) places_.block(places_.context, openAt_, tagAt_);
            phase_ = Phase::Done;
        } else {
            startItem();
        }
        return p;
    }
    return p;
}

// The item's text, up to the next '<'. [^<]+ can only run up to it, and the
// item matches only when "</item>" stands exactly there: no shorter split of
// that run ends at a '<'. The leading \s* is greedy, so the capture begins at
// the first byte that is no \s (or, when there is none, at the last of them:
// [^<]+ needs one byte). Trimming then keeps the capture up to its last byte
// outside the trimming set. Leading spaces are crossed and forgotten; trailing
// ones are counted while they repeat one byte, and written out only when
// more text follows them.
const char* SharedCameraInfoScanner::scanItemText(const char* p, const char* end) {
    if (!captured_) {
        const char* text = skipPatternSpaces(p, end);
        if (text != p) lastSpace_ = text[-1];
        if (text == end) return end;
        p = text;
        if (*p != '<') {
            captured_ = true;
            captureAt_ = offsetOf(p);
        }
    }
    const void* found = std::memchr(p, '<', static_cast<size_t>(end - p));
    const char* const stop = found != nullptr ? static_cast<const char*>(found) : end;
    const bool keepText = places_.item == nullptr;
    while (p < stop) {
        const char* kept = p;
        while (kept < stop && !isTrimSpace(static_cast<unsigned char>(*kept))) ++kept;
        if (kept != p) {
            textEnd_ = offsetOf(kept);
            if (keepText) {
                itemText_.append(runLength_, runByte_);
                itemText_.append(p, static_cast<size_t>(kept - p));
                itemKept_ = itemText_.size();
            }
            runLength_ = 0;
        }
        for (p = kept; p < stop && isTrimSpace(static_cast<unsigned char>(*p)); ++p) {
            if (runLength_ != 0 && *p != runByte_) {
                if (keepText) itemText_.append(runLength_, runByte_);
                runLength_ = 0;
            }
            runByte_ = *p;
            ++runLength_;
        }
    }
    if (found == nullptr) return end;
    tagAt_ = offsetOf(stop);
    // An empty item matches nothing: its '<' is one of the block's.
    const bool closesText = tagAt_ != itemAt_ + kBodyTags[1].length;
    candidates_ = closesText ? (kArrayClose | kItemOpen | kItemClose) : (kArrayClose | kItemOpen);
    matched_ = 1;
    phase_ = Phase::Tag;
    return stop + 1;
}

void SharedCameraInfoScanner::takeItem() {
    size_t textAt = captureAt_;
    size_t textLength = textEnd_ - captureAt_;
    if (!captured_) {
        // Only \s bytes: the capture is the last of them, which trimming
        // keeps when it is \v or \f.
        if (isTrimSpace(static_cast<unsigned char>(lastSpace_))) return;
        textAt = tagAt_ - 1;
        textLength = 1;
        if (places_.item == nullptr) itemText_.assign(1, lastSpace_);
        itemKept_ = 1;
    }
    if (places_.item != nullptr) {
        places_.item(places_.context, itemAt_, textAt, textLength);
    } else {
        result_.items.emplace_back(itemText_.data(), itemKept_);
    }
}

// What an item's text left behind (whether it was taken or not) goes when
// the next item begins.
void SharedCameraInfoScanner::startItem() {
    itemAt_ = tagAt_;
    captured_ = false;
    itemText_.clear();
    itemKept_ = 0;
    runLength_ = 0;
    phase_ = Phase::ItemText;
}
