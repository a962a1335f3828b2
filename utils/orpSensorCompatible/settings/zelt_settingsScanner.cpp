// The two expressions are matched by hand, not by a regex engine: backtracking
// engines overflow the stack or give up (libc++'s complexity limit) on
// ordinary-sized files, and the settings must be read whatever their size.
#include "zelt_settingsScanner.h"

#include <cstring>

namespace {

// The expressions' \s: space and \t \n \v \f \r (0x09..0x0D), nothing else,
// whatever the process's locale.
inline bool isPatternSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The trimming set is narrower: \v and \f survive trimming.
inline bool isTrimSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <size_t N>
inline bool startsWith(const char* p, const char* end, const char (&lit)[N]) {
    return static_cast<size_t>(end - p) >= N - 1 && std::memcmp(p, lit, N - 1) == 0;
}

template <size_t N>
inline bool endsWith(const char* begin, const char* p, const char (&lit)[N]) {
    return static_cast<size_t>(p - begin) >= N - 1 && std::memcmp(p - (N - 1), lit, N - 1) == 0;
}

template <size_t N>
inline const char* find(const char* from, const char* end, const char (&lit)[N]) {
    // memmem must not be given a null text, even an empty one.
    if (static_cast<size_t>(end - from) < N - 1) return nullptr;
    return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), lit, N - 1));
}

constexpr char kQuotedName[] = "\"sharedCameraInfo\"";
constexpr char kArrayOpen[] = "<string-array";
constexpr char kArrayClose[] = "</string-array>";
constexpr char kItemOpen[] = "<item>";
constexpr char kItemClose[] = "</item>";

// The opening tag is matched around its one distinctive part, the quoted name,
// so that finding it costs one fast substring search over the file. `name`
// points at an occurrence of kQuotedName; the bytes before it are all there.
// Backward: \s* '=' \s* "name" \s+ "<string-array". Each \s run is followed by
// a fixed non-space byte, so the greedy runs match in exactly one way and
// reading them backwards accepts the same tags. The bytes walked back over
// contain no '"', so walks from successive occurrences never overlap.
// Returns where the tag's '<' stands, or null.
const char* openingTagBefore(const char* text, const char* name) {
    const char* p = name;
    while (p > text && isPatternSpace(static_cast<unsigned char>(p[-1]))) --p;
    if (p == text || p[-1] != '=') return nullptr;
    --p;
    while (p > text && isPatternSpace(static_cast<unsigned char>(p[-1]))) --p;
    if (!endsWith(text, p, "name")) return nullptr;
    p -= 4;
    const char* const afterSpace = p;
    while (p > text && isPatternSpace(static_cast<unsigned char>(p[-1]))) --p;
    if (p == afterSpace || !endsWith(text, p, kArrayOpen)) return nullptr;
    return p - (sizeof(kArrayOpen) - 1);
}

// Trims [b, e) in place; false when nothing is left.
bool trim(const char*& b, const char*& e) {
    while (b < e && isTrimSpace(static_cast<unsigned char>(*b))) ++b;
    while (e > b && isTrimSpace(static_cast<unsigned char>(e[-1]))) --e;
    return b != e;
}

size_t findByte(const char* text, size_t from, size_t end, char c) {
    const void* hit = std::memchr(text + from, c, end - from);
    return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - text) : end;
}

constexpr size_t kLongestTagAtLt = sizeof(kArrayClose) - 1;  // what is tested at a '<'

}  // namespace

// After the opening tag the block body is crossed once, on its '<' positions:
// every tag of interest starts with '<'. After "<item>", [^<]+ can only run up
// to the next '<', and the item matches only when "</item>" stands exactly
// there: no shorter split of that run ends at a '<'. On a miss the walk
// resumes at that '<', which may itself close the block or open the next
// item. Because item text holds no '<', an item never reaches past the
// closing tag. The first opening tag in the text decides: if no closing tag
// follows it, none follows any later opening tag either.
//
// Where a test needs bytes that have not arrived yet, the scan stops and
// resumes at the same position on the next call; at the end of the text the
// same tests simply fail, as on a whole buffer.
void SharedCameraInfoScanner::scan(const char* text, size_t available, bool atEnd) {
    const char* const end = text + available;
    for (;;) {
        switch (phase_) {
            case Phase::FindName: {
                const char* name = find(text + pos_, end, kQuotedName);
                if (name == nullptr) {
                    if (atEnd) {
                        phase_ = Phase::Done;
                        continue;
                    }
                    // A later occurrence may begin in the last bytes seen.
                    const size_t keep = sizeof(kQuotedName) - 2;
                    if (available > keep && available - keep > pos_) pos_ = available - keep;
                    return;
                }
                const size_t at = static_cast<size_t>(name - text);
                const char* const tag = openingTagBefore(text, name);
                if (tag == nullptr) {
                    pos_ = at + 1;
                    continue;
                }
                tagAt_ = static_cast<size_t>(tag - text);
                nameAt_ = at;
                pos_ = at + (sizeof(kQuotedName) - 1);
                phase_ = Phase::AfterName;
                continue;
            }
            case Phase::AfterName: {
                while (pos_ < available && isPatternSpace(static_cast<unsigned char>(text[pos_]))) ++pos_;
                if (pos_ == available && !atEnd) return;
                if (pos_ < available && text[pos_] == '>') {
                    pos_ += 1;
                    phase_ = Phase::Body;
                } else {
                    pos_ = nameAt_ + 1;
                    phase_ = Phase::FindName;
                }
                continue;
            }
            case Phase::Body: {
                const size_t lt = findByte(text, pos_, available, '<');
                if (lt == available || (available - lt < kLongestTagAtLt && !atEnd)) {
                    pos_ = lt;
                    if (!atEnd) return;
                    result_ = SharedCameraInfoScan();  // the block never closed: no match at all
                    phase_ = Phase::Done;
                    continue;
                }
                if (startsWith(text + lt, end, kArrayClose)) {
                    result_.blockFound = true;
                    if (places_.block != nullptr) places_.block(places_.context, tagAt_, lt);
                    phase_ = Phase::Done;
                } else if (startsWith(text + lt, end, kItemOpen)) {
                    itemText_ = lt + (sizeof(kItemOpen) - 1);
                    pos_ = itemText_;
                    phase_ = Phase::ItemText;
                } else {
                    pos_ = lt + 1;
                }
                continue;
            }
            case Phase::ItemText: {
                const size_t next = findByte(text, pos_, available, '<');
                if (next == available || (available - next < sizeof(kItemClose) - 1 && !atEnd)) {
                    pos_ = next;
                    if (!atEnd) return;
                    result_ = SharedCameraInfoScan();
                    phase_ = Phase::Done;
                    continue;
                }
                if (next == itemText_ || !startsWith(text + next, end, kItemClose)) {
                    pos_ = next;  // this '<' may close the block or open another item
                    phase_ = Phase::Body;
                    continue;
                }
                // The leading \s* is greedy, but [^<]+ needs at least one byte:
                // an item of nothing but pattern spaces captures the last of them.
                size_t capture = itemText_;
                while (capture < next && isPatternSpace(static_cast<unsigned char>(text[capture]))) {
                    ++capture;
                }
                if (capture == next) capture = next - 1;
                const char* b = text + capture;
                const char* e = text + next;
                if (trim(b, e)) {
                    if (places_.item != nullptr) {
                        places_.item(places_.context, itemText_ - (sizeof(kItemOpen) - 1),
                                     static_cast<size_t>(b - text), static_cast<size_t>(e - b));
                    } else {
                        result_.items.emplace_back(b, static_cast<size_t>(e - b));
                    }
                }
                pos_ = next + (sizeof(kItemClose) - 1);
                phase_ = Phase::Body;
                continue;
            }
            case Phase::Done:
                return;
        }
    }
}

SharedCameraInfoScan scanSharedCameraInfo(const char* text, size_t size) {
    SharedCameraInfoScanner scanner;
    if (text != nullptr) scanner.finish(text, size);
    return scanner.take();
}
