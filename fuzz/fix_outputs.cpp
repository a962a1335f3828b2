/*
 * Applies a unified diff, or the fixes in a SARIF log, to the original bytes, and hands back the
 * text they make for the caller to compare. Both ways refuse malformed input with a reason in
 * `why` instead of repairing it. A diff is split into lines and its hunks are matched one after
 * another against the original's lines. A SARIF log is parsed into a tree of Json values, from
 * which byte replacements are collected, sorted, stripped of duplicates and spliced in. After a
 * refusal `applied` may be empty or hold only part of the text.
 */
#include "fix_outputs.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace zelt_fix_fuzz {

namespace {

// ---------------------------------------------------------------------------
// JSON, strictly as RFC 8259 has it, in valid UTF-8 (as SARIF requires):
// strings decoded (\uXXXX to UTF-8, surrogate pairs joined, a lone
// surrogate refused), numbers kept as written.

struct Json {
    // Says which of the fields below counts. Null is the default, so parsing `null` sets nothing.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's bytes, a number as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Takes the first member with this key, which is the only one, since object() refuses repeated
    // keys. A value that is not an object has no members and gives nullptr.
    const Json* get(const char* key) const {
        for (const auto& m : members) {
            if (m.first == key) return &m.second;
        }
        return nullptr;
    }
};

// The length of the valid UTF-8 sequence at p (at most `left` bytes), 0 for
// none: no overlong form, no surrogate, nothing past U+10FFFF.
size_t utf8Length(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n = 0;
    // The range allowed for the second byte. Four lead bytes narrow it below: e0 and f0 to shut
    // out overlong forms, ed to shut out surrogates, f4 to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xbf;
    // c0 and c1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // The length is tested first, so p[1] is not read when the sequence is cut off by the end of
    // the input.
    if (left < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    }
    return n;
}

// Appends one code point as one to four bytes: U+20AC takes the three-byte branch and becomes e2
// 82 ac. It does no checking of its own; string() has already refused lone surrogates, and a
// joined pair cannot pass U+10FFFF.
void putUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// A recursive descent parser over one cursor, at_. Each parsing method starts with the cursor on
// its first character and, on success, leaves it just past its last. After a failure the cursor
// stays where parsing stopped, which is the offset document() reports.
class JsonReader {
public:
    explicit JsonReader(const std::string& s) : s_(s) {}

    // The comma expression skips trailing white space only once a value has been read, then
    // demands the end of the input, so a second value or stray bytes after the first are refused.
    bool document(Json& out, std::string& why) {
        space();
        if (!value(out, 0) || (space(), at_ != s_.size())) {
            why = "the SARIF log is not JSON (at byte " + std::to_string(at_) + ")";
            return false;
        }
        return true;
    }

private:
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    // Moves the cursor only on a match. Near the end compare() sees fewer than n characters, which
    // simply differ from the word.
    bool word(const char* w) {
        const size_t n = std::strlen(w);
        if (s_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }
    // Picks the parser from the first character. The outermost value has depth 0 and anything
    // deeper than 64 is refused, which bounds the recursion on nested input.
    bool value(Json& v, int depth) {
        if (depth > 64 || at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind = Json::Kind::String;
            return string(v.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        // Nothing here checks what follows the word: `truex` passes this point and fails in the
        // caller, which finds `x` where a comma, a bracket or the end must stand.
        if (word("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (word("false")) {
            v.kind = Json::Kind::Bool;
            return true;
        }
        if (word("null")) return true;
        return false;
    }
    bool digits() {
        const size_t from = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > from;
    }
    bool number(Json& v) {
        const size_t from = at_;
        if (s_[at_] == '-') ++at_;
        // A leading zero stands alone. For `01` the number ends after the 0, and the caller then
        // refuses the 1.
        if (at_ < s_.size() && s_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits()) return false;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return false;
        }
        v.kind = Json::Kind::Number;
        v.text = s_.substr(from, at_ - from);
        return true;
    }
    // Reads exactly four hex digits of either case. The subtraction cannot wrap, because the
    // cursor never passes the end of the input.
    bool hex4(uint32_t& v) {
        if (s_.size() - at_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }
    // Appends the decoded bytes to `out`, so callers pass an empty string. Input that ends before
    // the closing quote is refused.
    bool string(std::string& out) {
        ++at_;  // '"'
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s_.data());
        while (at_ < s_.size()) {
            const unsigned char c = p[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            // JSON allows control characters in a string only as escapes.
            if (c < 0x20) return false;
            if (c >= 0x20 && c < 0x80 && c != '\\') {
                // A run of plain ASCII, as most of the log is, at once.
                size_t end = at_ + 1;
                while (end < s_.size() && p[end] >= 0x20 && p[end] < 0x80 && p[end] != '"' && p[end] != '\\')
                    ++end;
                out.append(s_, at_, end - at_);
                at_ = end;
                continue;
            }
            // Plain ASCII was taken above, so a byte that is not a backslash here is 0x80 or more
            // and must begin a valid UTF-8 sequence.
            if (c != '\\') {
                const size_t n = utf8Length(p + at_, s_.size() - at_);
                if (n == 0) return false;
                out.append(s_, at_, n);
                at_ += n;
                continue;
            }
            if (++at_ >= s_.size()) return false;
            const char e = s_[at_++];
            if (e != 'u') {
                // The two tables run in parallel: `n` is at index 5 of the first, and index 5 of
                // the second is the newline.
                static const char kEscapes[] = "\"\\/bfnrt";
                static const char kDecoded[] = "\"\\/\b\f\n\r\t";
                // strchr also finds a string's terminating zero, so without the test a backslash
                // followed by a zero byte would pass as an escape.
                const char* simple = e != '\0' ? std::strchr(kEscapes, e) : nullptr;
                if (simple == nullptr) return false;
                out += kDecoded[simple - kEscapes];
                continue;
            }
            uint32_t cp = 0;
            if (!hex4(cp)) return false;
            // A low surrogate with no high one before it.
            if (cp >= 0xdc00 && cp <= 0xdfff) return false;
            if (cp >= 0xd800 && cp <= 0xdbff) {
                uint32_t low = 0;
                if (!word("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
                // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200, which
                // is U+1F600.
                cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            }
            putUtf8(out, cp);
        }
        return false;
    }
    bool array(Json& v, int depth) {
        v.kind = Json::Kind::Array;
        ++at_;
        space();
        // The empty array is accepted only here. After a comma the loop demands a value, so `[1,]`
        // is refused.
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            space();
            // The element is added first and parsed in place. The reference stays valid because
            // the nested call grows only the element's own vectors, not this one.
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1)) return false;
            space();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == ']') {
                ++at_;
                return true;
            }
            if (s_[at_++] != ',') return false;
        }
    }
    bool object(Json& v, int depth) {
        v.kind = Json::Kind::Object;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            space();
            if (at_ >= s_.size() || s_[at_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            for (const auto& m : v.members) {
                if (m.first == key) return false;  // SARIF readers differ on which one counts
            }
            space();
            if (at_ >= s_.size() || s_[at_++] != ':') return false;
            space();
            v.members.emplace_back(std::move(key), Json());
            if (!value(v.members.back().second, depth + 1)) return false;
            space();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == '}') {
                ++at_;
                return true;
            }
            if (s_[at_++] != ',') return false;
        }
    }

    // Held by reference: the string must outlive the reader.
    const std::string& s_;
    size_t at_ = 0;
};

// A JSON number that is a whole number written as one (SARIF's byte
// offsets and lengths), in 64 bits.
bool wholeNumber(const Json* v, uint64_t& out) {
    // A sign, a point or an exponent is refused, so `-0`, `1.0` and `1e3` do not count, though all
    // are valid JSON numbers.
    if (v == nullptr || v->kind != Json::Kind::Number || v->text.empty()) return false;
    out = 0;
    for (char c : v->text) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying that out * 10 + d still fits. With 1844674407370955161 read so
        // far, a final 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (out > (UINT64_MAX - d) / 10) return false;
        out = out * 10 + d;
    }
    return true;
}

// Decodes padded base64 and appends to `out`. The length must be a multiple of four; an empty
// input gives no bytes and succeeds.
bool base64(const std::string& in, std::string& out) {
    if (in.size() % 4 != 0) return false;
    const auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    for (size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        // Padding counts only at the end of the last group. An `=` elsewhere goes to digit(),
        // which gives -1, and the input is refused.
        const size_t pad = last ? (in[i + 3] == '=' ? (in[i + 2] == '=' ? 2 : 1) : 0) : 0;
        // Gathers four six-bit digits into 24 bits, padding as zeros. `QQ==` gives 0x410000, hence
        // the one byte 0x41; `QR==` gives 0x411000, whose leftover bits are not zero, and is
        // refused.
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int d = k >= 4 - pad ? 0 : digit(in[i + k]);
            if (d < 0) return false;
            v = v << 6 | static_cast<uint32_t>(d);
        }
        // The bits a padded group leaves over must be zero (one encoding
        // for each text).
        if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return false;
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
    }
    return true;
}

// A missing member and one of the wrong kind both give nullptr, so callers need a single test.
const Json* member(const Json& v, const char* key, Json::Kind kind) {
    const Json* m = v.get(key);
    return m != nullptr && m->kind == kind ? m : nullptr;
}

// Follows the keys down through nested objects and gives nullptr as soon as one is missing or a
// value on the way is not an object. The last value is returned whatever its kind.
const Json* path(const Json& v, std::initializer_list<const char*> keys) {
    const Json* at = &v;
    for (const char* k : keys) {
        if (at == nullptr || at->kind != Json::Kind::Object) return nullptr;
        at = at->get(k);
    }
    return at;
}

// ---------------------------------------------------------------------------
// Unified diffs.

struct Line {
    size_t at;
    size_t length;  // with its '\n', when it has one
};

// Splits without copying: `a\nb` gives the ranges {0, 2} and {2, 1}. A last line without a newline
// still counts, and empty text has no lines.
std::vector<Line> linesOf(const char* text, size_t length) {
    std::vector<Line> lines;
    for (size_t at = 0; at < length;) {
        const void* nl = std::memchr(text + at, '\n', length - at);
        const size_t end =
            nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text) + 1 : length;
        lines.push_back({at, end - at});
        at = end;
    }
    return lines;
}

// "N" or "N,M" at `at`; a count left out is 1, as diff writes a one-line
// range.
bool range(const std::string& s, size_t& at, size_t& start, size_t& count) {
    // Takes at most 12 digits, which keeps the value within 64 bits. Further digits are left at
    // the cursor, where the header's next expected character then fails to match.
    const auto number = [&](size_t& out) {
        const size_t from = at;
        out = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - from < 12)
            out = out * 10 + (s[at++] - '0');
        return at > from;
    };
    if (!number(start)) return false;
    count = 1;
    if (at < s.size() && s[at] == ',') {
        ++at;
        if (!number(count)) return false;
    }
    return true;
}

struct BodyLine {
    char sign;
    std::string text;  // with its '\n' unless the diff says it has none
};

}  // namespace

// Works through the hunks in file order. For each it parses the header, collects the body, checks
// counts and position, copies the untouched lines before it, then matches the body against the
// original while appending the new side. `next` and `delta` carry the position from one hunk to
// the following one.
bool applyUnifiedDiff(const std::string& diff, const char* original, size_t length, std::string& applied,
                      std::string& why) {
    applied.clear();
    // The final newline is also what lets the loop below find an end for every line.
    if (diff.empty() || diff.back() != '\n') {
        why = "the diff is empty or does not end with a newline";
        return false;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < diff.size();) {
        const size_t nl = diff.find('\n', at);
        lines.push_back(diff.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    if (lines.size() < 3 || lines[0].compare(0, 4, "--- ") != 0 || lines[1].compare(0, 4, "+++ ") != 0) {
        why = "the diff does not start with its ---/+++ lines";
        return false;
    }
    const std::vector<Line> old = linesOf(original, length);
    const auto oldLine = [&](size_t i) { return std::string(original + old[i].at, old[i].length); };
    size_t next = 0;           // the first line of the original not yet copied
    size_t lastChangeEnd = 0;  // one past the previous hunk's last changed line
    bool first = true;
    long long delta = 0;  // lines added less lines removed, so far
    for (size_t i = 2; i < lines.size();) {
        const std::string& head = lines[i];
        const std::string where = "hunk " + head.substr(0, head.size() - 1) + ": ";
        size_t at = 4;
        size_t oldStart = 0, oldCount = 0, newStart = 0, newCount = 0;
        // The order matters: each test moves `at` on for the one after it, and the comma
        // expression steps over ` +` only once it has matched. Text after the closing ` @@` is not
        // looked at.
        if (head.compare(0, 4, "@@ -") != 0 || !range(head, at, oldStart, oldCount) ||
            head.compare(at, 2, " +") != 0 || (at += 2, !range(head, at, newStart, newCount)) ||
            head.compare(at, 3, " @@") != 0) {
            why = "not a hunk header: " + head;
            return false;
        }
        std::vector<BodyLine> body;
        bool oldEnded = false, newEnded = false;
        // The body runs to the next line starting with `@@`. File content cannot be taken for a
        // header, since in the body it stands behind a sign character.
        for (++i; i < lines.size() && lines[i].compare(0, 2, "@@") != 0; ++i) {
            const std::string& l = lines[i];
            if (l == "\\ No newline at end of file\n") {
                // The marker speaks of the line just before it, which must exist and still have
                // its newline; a second marker in a row is refused here.
                if (body.empty() || body.back().text.empty() || body.back().text.back() != '\n') {
                    why = where + "a stray \"No newline\" line";
                    return false;
                }
                body.back().text.pop_back();
                // A context line belongs to both sides, so a marker after one ends both.
                oldEnded = oldEnded || body.back().sign != '+';
                newEnded = newEnded || body.back().sign != '-';
                continue;
            }
            if (l[0] != ' ' && l[0] != '-' && l[0] != '+') {
                why = where + "a line that is neither context, removed nor added: " + l;
                return false;
            }
            // The last line of a side (old: context and removed, new:
            // context and added) may lack its newline; nothing of that side
            // comes after it.
            if ((l[0] != '+' && oldEnded) || (l[0] != '-' && newEnded)) {
                why = where + "a line after the last of its side, which had no newline";
                return false;
            }
            body.push_back({l[0], l.substr(1)});
        }
        size_t olds = 0, news = 0, changes = 0;
        for (const BodyLine& b : body) {
            olds += b.sign != '+';
            news += b.sign != '-';
            changes += b.sign != ' ';
        }
        if (olds != oldCount || news != newCount) {
            why = where + "its counts are not those of its lines (" + std::to_string(olds) + " old, " +
                  std::to_string(news) + " new)";
            return false;
        }
        if (changes == 0) {
            why = where + "no line changes";
            return false;
        }
        // With a count of 0 the start names the line after which text is inserted, so it is
        // already the index. Given the context checks below, such a hunk passes only for an empty
        // original, as `-0,0`.
        const size_t from = oldCount == 0 ? oldStart : oldStart - 1;  // index of its first old line
        // Here `from` has wrapped round, so the hunk must be refused before it is used.
        if (oldCount != 0 && oldStart == 0) {
            why = where + "line 0";
            return false;
        }
        // Once this holds, and the counts match, every oldLine(o) below is inside the original.
        if (from < next || from + oldCount > old.size()) {
            why = where + "out of order or past the end of the file";
            return false;
        }
        // If the hunks so far added one line net, a hunk with old start 20 must have new start 21.
        const long long newFrom = static_cast<long long>(newCount == 0 ? newStart : newStart - 1);
        if (newFrom != static_cast<long long>(from) + delta) {
            why = where + "its new start is not where its old start has moved to";
            return false;
        }
        for (size_t k = next; k < from; ++k) applied += oldLine(k);
        // The lines, checked against the original; the places of the first
        // and last change, for the context around them.
        size_t o = from;
        size_t firstChange = SIZE_MAX, changeEnd = 0;
        // `leading` stops growing at the first change; `trailing` starts again from 0 after each
        // run of changes, so at the end it counts only the context after the last one.
        size_t leading = 0, trailing = 0;
        for (size_t k = 0; k < body.size();) {
            if (body[k].sign == ' ') {
                if (body[k].text != oldLine(o)) {
                    why = where + "context line " + std::to_string(o + 1) + " is not the file's";
                    return false;
                }
                applied += body[k].text;
                if (firstChange == SIZE_MAX) ++leading;
                ++trailing;
                ++o;
                ++k;
                continue;
            }
            // A run of removed and added lines: the removed ones are the
            // file's, and the run neither starts nor ends with a line that it
            // removes and adds again unchanged.
            std::vector<const std::string*> removed, added;
            if (firstChange == SIZE_MAX) firstChange = o;
            for (; k < body.size() && body[k].sign != ' '; ++k) {
                if (body[k].sign == '-') {
                    if (body[k].text != oldLine(o)) {
                        why = where + "removed line " + std::to_string(o + 1) + " is not the file's";
                        return false;
                    }
                    removed.push_back(&body[k].text);
                    ++o;
                } else {
                    added.push_back(&body[k].text);
                    applied += body[k].text;
                }
            }
            // Only the ends of the run are compared. Removing `a`, `b` and adding `a`, `c` is
            // refused, because `a` belongs in the context.
            if (!removed.empty() && !added.empty() &&
                (*removed.front() == *added.front() || *removed.back() == *added.back())) {
                why = where + "an unchanged line is shown as removed and added again";
                return false;
            }
            // One past the last line removed; for a pure insertion, the index of the old line that
            // follows it.
            changeEnd = o;
            trailing = 0;
        }
        const size_t wantLeading = std::min<size_t>(3, firstChange);
        const size_t wantTrailing = std::min<size_t>(3, old.size() - changeEnd);
        if (leading != wantLeading || trailing != wantTrailing) {
            why = where + "context of " + std::to_string(leading) + " and " + std::to_string(trailing) +
                  " lines, not " + std::to_string(wantLeading) + " and " + std::to_string(wantTrailing);
            return false;
        }
        // Hunks as diff -u makes them: changes with at most twice the
        // context between them share one.
        if (!first && firstChange - lastChangeEnd <= 6) {
            why = where + "only " + std::to_string(firstChange - lastChangeEnd) +
                  " unchanged line(s) after the hunk before it, which it should have joined";
            return false;
        }
        first = false;
        lastChangeEnd = changeEnd;
        delta += static_cast<long long>(newCount) - static_cast<long long>(oldCount);
        next = from + oldCount;
    }
    // The rest of the file after the last hunk is unchanged.
    for (size_t k = next; k < old.size(); ++k) applied += oldLine(k);
    return true;
}

// Expects one run with one artifact, named `uri`. Replacements from all results are gathered
// before any is applied, since results need not come in file order. The counts in `seen` are added
// to, so the caller passes a fresh one.
bool applySarifFixes(const std::string& log, const std::string& uri, const char* original, size_t length,
                     std::string& applied, SarifFixes& seen, std::string& why) {
    applied.clear();
    Json doc;
    if (!JsonReader(log).document(doc, why)) return false;
    const Json* runs = member(doc, "runs", Json::Kind::Array);
    if (runs == nullptr || runs->items.size() != 1) {
        why = "the SARIF log has no one run";
        return false;
    }
    const Json& run = runs->items[0];
    const Json* artifacts = member(run, "artifacts", Json::Kind::Array);
    const Json* results = member(run, "results", Json::Kind::Array);
    if (artifacts == nullptr || artifacts->items.size() != 1 || results == nullptr) {
        why = "the run has no results or not one artifact";
        return false;
    }
    const Json& artifact = artifacts->items[0];
    const Json* artifactUri = path(artifact, {"location", "uri"});
    if (artifactUri == nullptr || artifactUri->text != uri ||
        !wholeNumber(artifact.get("length"), seen.artifactLength)) {
        why = "the artifact is not " + uri + " with its length";
        return false;
    }
    // A missing hash is no error here: `seen.artifactHash` is left as it was, for the caller to
    // judge.
    if (const Json* hash = path(artifact, {"hashes", "sha-256"})) seen.artifactHash = hash->text;
    struct Replacement {
        uint64_t at;
        uint64_t length;
        std::string bytes;
    };
    std::vector<Replacement> replacements;
    for (const Json& result : results->items) {
        ++seen.results;
        // A result without fixes is allowed and only counted; one that has the member must hold at
        // least one complete fix.
        const Json* fixes = result.get("fixes");
        if (fixes == nullptr) continue;
        ++seen.withFixes;
        if (fixes->kind != Json::Kind::Array || fixes->items.empty()) {
            why = "a result's fixes are not a list of fixes";
            return false;
        }
        for (const Json& fix : fixes->items) {
            const Json* changes = member(fix, "artifactChanges", Json::Kind::Array);
            if (changes == nullptr || changes->items.empty() ||
                path(fix, {"description", "text"}) == nullptr) {
                why = "a fix without a description or artifact changes";
                return false;
            }
            for (const Json& change : changes->items) {
                const Json* changeUri = path(change, {"artifactLocation", "uri"});
                const Json* reps = member(change, "replacements", Json::Kind::Array);
                if (changeUri == nullptr || changeUri->text != uri || reps == nullptr ||
                    reps->items.empty()) {
                    why = "an artifact change not of " + uri + " or without replacements";
                    return false;
                }
                for (const Json& rep : reps->items) {
                    Replacement r;
                    const Json* region = member(rep, "deletedRegion", Json::Kind::Object);
                    const Json* content = member(rep, "insertedContent", Json::Kind::Object);
                    if (region == nullptr || !wholeNumber(region->get("byteOffset"), r.at) ||
                        !wholeNumber(region->get("byteLength"), r.length) || content == nullptr) {
                        why = "a replacement without its byte region or inserted content";
                        return false;
                    }
                    // Bytes that are not valid UTF-8 cannot stand in a JSON string, so they can
                    // come only as base64. Either form will do, but when both are given they must
                    // agree.
                    const Json* text = member(*content, "text", Json::Kind::String);
                    const Json* binary = member(*content, "binary", Json::Kind::String);
                    std::string decoded;
                    if ((text == nullptr && binary == nullptr) ||
                        (binary != nullptr && !base64(binary->text, decoded))) {
                        why = "inserted content with neither text nor valid base64";
                        return false;
                    }
                    if (text != nullptr && binary != nullptr && text->text != decoded) {
                        why = "inserted content whose text and binary differ at byte offset " +
                              std::to_string(r.at);
                        return false;
                    }
                    r.bytes = binary != nullptr ? decoded : text->text;
                    replacements.push_back(std::move(r));
                }
            }
        }
    }
    // Counted before duplicates are merged, so a rewrite shared by two findings counts twice.
    seen.replacements = replacements.size();
    // Ordering by offset, length and bytes puts equal replacements side by side, which std::unique
    // needs. It also puts an insertion before a deletion at the same offset, so the two do not
    // count as overlapping.
    std::sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
        return a.at != b.at ? a.at < b.at : a.length != b.length ? a.length < b.length : a.bytes < b.bytes;
    });
    // Two findings fixed by one rewrite (an item's item-differs and its
    // item-unknown) each carry it: the same replacement, made once.
    replacements.erase(std::unique(replacements.begin(), replacements.end(),
                                   [](const Replacement& a, const Replacement& b) {
                                       return a.at == b.at && a.length == b.length && a.bytes == b.bytes;
                                   }),
                       replacements.end());
    uint64_t at = 0;
    for (const Replacement& r : replacements) {
        // `at` is the end of the previous replacement; one may start exactly there. The offset is
        // checked against the length first, so that length - r.at cannot wrap.
        if (r.at < at || r.at > length || r.length > length - r.at) {
            why = "replacements overlap or reach past the file (byte offset " + std::to_string(r.at) + ")";
            return false;
        }
        applied.append(original + at, r.at - at);
        applied += r.bytes;
        at = r.at + r.length;
    }
    // Copies what follows the last replacement. With no replacements at all, this is the whole
    // original.
    applied.append(original + at, length - at);
    return true;
}

}  // namespace zelt_fix_fuzz
