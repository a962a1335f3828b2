#include "zelt_settingsScanner.h"

#include <cstring>

namespace {

// The expressions' \s: space and \t \n \v \f \r (0x09..0x0D), nothing else,
// whatever the process's locale.
inline bool isPatternSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The trimming set is narrower: \v and \f survive trimming.
inline bool isTrimSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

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
    return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), lit, N - 1));
}

constexpr char kQuotedName[] = "\"sharedCameraInfo\"";
constexpr char kArrayOpen[] = "<string-array";
constexpr char kArrayClose[] = "</string-array>";
constexpr char kItemOpen[] = "<item>";
constexpr char kItemClose[] = "</item>";

// The opening tag is matched around its one distinctive part, the quoted name,
// so that finding it costs one fast substring search over the file. `name`
// points at an occurrence of kQuotedName. Returns where the block body starts
// (just past '>') or null when no opening tag surrounds this occurrence.
//
// Backward: \s* '=' \s* "name" \s+ "<string-array". Each \s run is followed by
// a fixed non-space byte, so the greedy runs match in exactly one way and
// reading them backwards accepts the same tags. The bytes walked back over
// contain no '"', so walks from successive occurrences never overlap.
const char* openingTagBodyStart(const char* text, const char* name, const char* end) {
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

    const char* f = name + (sizeof(kQuotedName) - 1);
    while (f < end && isPatternSpace(static_cast<unsigned char>(*f))) ++f;
    if (f == end || *f != '>') return nullptr;
    return f + 1;
}

void trimInto(const char* b, const char* e, std::vector<std::string>& out) {
    while (b < e && isTrimSpace(static_cast<unsigned char>(*b))) ++b;
    while (e > b && isTrimSpace(static_cast<unsigned char>(e[-1]))) --e;
    if (b != e) out.emplace_back(b, static_cast<size_t>(e - b));
}

// Walks the block body from `b` to the first "</string-array>", collecting
// its items: "<item>" \s* ([^<]+) \s* "</item>". Returns false when the text
// ends before a closing tag, which means the block does not match at all.
//
// Every tag of interest starts with '<', so one memchr walk over the '<'
// positions crosses the body once. After "<item>", [^<]+ can only run up to
// the next '<', and the item matches only when "</item>" stands exactly there:
// no shorter split of that run ends at a '<'. On a miss, the walk resumes at
// that '<', which may itself close the block or open the next item. Because
// the item text holds no '<', an item never reaches past the closing tag.
bool scanBody(const char* b, const char* end, std::vector<std::string>& out) {
    const char* cur = b;
    for (;;) {
        const char* const lt =
            static_cast<const char*>(std::memchr(cur, '<', static_cast<size_t>(end - cur)));
        if (lt == nullptr) return false;
        if (startsWith(lt, end, kArrayClose)) return true;
        if (!startsWith(lt, end, kItemOpen)) {
            cur = lt + 1;
            continue;
        }
        const char* const text = lt + (sizeof(kItemOpen) - 1);
        const char* const next =
            static_cast<const char*>(std::memchr(text, '<', static_cast<size_t>(end - text)));
        if (next == nullptr) return false;
        if (next == text || !startsWith(next, end, kItemClose)) {
            cur = next;
            continue;
        }
        // The leading \s* is greedy, but [^<]+ needs at least one byte: an item
        // of nothing but pattern spaces captures the last of them.
        const char* capture = text;
        while (capture < next && isPatternSpace(static_cast<unsigned char>(*capture))) ++capture;
        if (capture == next) capture = next - 1;
        trimInto(capture, next, out);
        cur = next + (sizeof(kItemClose) - 1);
    }
}

}  // namespace

SharedCameraInfoScan scanSharedCameraInfo(const char* text, size_t size) {
    SharedCameraInfoScan result;
    if (text == nullptr || size == 0) return result;
    const char* const end = text + size;

    // The first opening tag in the text decides: if no closing tag follows it,
    // none follows any later opening tag either.
    const char* from = text;
    while (const char* name = find(from, end, kQuotedName)) {
        if (const char* body = openingTagBodyStart(text, name, end)) {
            result.blockFound = scanBody(body, end, result.items);
            if (!result.blockFound) result.items.clear();
            return result;
        }
        from = name + 1;
    }
    return result;
}
