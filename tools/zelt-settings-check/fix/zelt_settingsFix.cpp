#include "zelt_settingsFix.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "fix/sha256.h"
#include "read/check_bounds.h"
#include "read/line_index.h"
#include "rules/rules.h"
#include "text/xml_space.h"
// A rewrite is proved by checking the rewritten text again, the whole check.
#include "zelt_settingsComparison.h"
#include "zelt_wholeFile.h"

namespace zelt_settings_check {

namespace {

constexpr char kArrayOpenTag[] = "<string-array name=\"sharedCameraInfo\">";
constexpr char kArrayElement[] = "<string-array name=\"sharedCameraInfo\"></string-array>";

bool declaresNamespace(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        if (n == "xmlns" || n.compare(0, 6, "xmlns:") == 0) return true;
    }
    return false;
}

// A character a reviewer cannot see in a diff, as UTF-8 at `p` (`n` bytes
// left): a C1 control (U+0080 to U+009F, U+0085 a line end in XML 1.1), a
// no-break space (U+00A0), a zero-width character (U+200B to U+200F), a
// line separator (U+2028, a line end in XML 1.1), a bidirectional control
// (U+202A to U+202E, U+2066 to U+2069) or a zero-width no-break space
// (U+FEFF). Written as a reference it shows; written raw it does not.
bool invisibleAt(const unsigned char* p, size_t n) {
    if (n >= 2 && p[0] == 0xc2 && p[1] >= 0x80 && p[1] <= 0xa0) return true;
    if (n < 3) return false;
    if (p[0] == 0xe2 && p[1] == 0x80)
        return (p[2] >= 0x8b && p[2] <= 0x8f) || p[2] == 0xa8 || (p[2] >= 0xaa && p[2] <= 0xae);
    if (p[0] == 0xe2 && p[1] == 0x81) return p[2] >= 0xa6 && p[2] <= 0xa9;
    return p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf;
}

// A text the library reads as the XML does once it is written as it stands,
// and that a reviewer reads in the diff as it is: no markup or reference
// characters, no control characters, none of the characters invisibleAt
// names, and in a one-byte encoding only ASCII (the XML reader's text is
// UTF-8).
bool plain(std::string_view text, bool asciiOnly) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = p[i];
        if (c == '<' || c == '&' || c == '>' || c < 0x20 || c == 0x7f) return false;
        if (asciiOnly && c >= 0x80) return false;
        if (c >= 0xc2 && invisibleAt(p + i, text.size() - i)) return false;
    }
    return true;
}

bool bytesAre(const FileCheck& c, size_t at, size_t end, const char* literal) {
    const size_t n = std::strlen(literal);
    return end - at == n && std::memcmp(c.text.get() + at, literal, n) == 0;
}

uint32_t u32(size_t v) { return static_cast<uint32_t>(v); }

// Why no rewrite is looked for in the file at all, or null.
const char* whyNotAttempted(const FileCheck& c) {
    const XmlReading& xml = c.xml;
    if (!xml.read) return "the file's encoding is not one the check reads";
    if (!xml.wellFormed)
        return "the file is not well-formed XML, so no rewrite can be proved to keep its reading";
    if (xml.encoding.kind == XmlEncodingKind::Utf16Le || xml.encoding.kind == XmlEncodingKind::Utf16Be)
        return "the file is UTF-16, in which the library's scanner sees no tag at all; save it in UTF-8";
    if (xml.encoding.kind != XmlEncodingKind::Utf8 && xml.encoding.kind != XmlEncodingKind::SingleByte)
        return "the file's encoding is not one the check reads";
    return nullptr;
}

// An item as its rewrite sees it: its element, its content between the
// tags without the white space around it, [from, to), and the text the XML
// reads there.
struct ItemText {
    XmlElement e;
    size_t from = 0;
    size_t to = 0;
    std::string_view text;
    bool asWritten = true;  // the text is those bytes as they stand
    // What writing the text out adds to the file: a reference to a long
    // entity (<item>&x;</item>, &x; 300 bytes) adds all but its own bytes.
    size_t adds() const { return !asWritten && text.size() > to - from ? text.size() - (to - from) : 0; }
};

// Whether a rewrite of `item` may be looked for, with its text: not for an
// item self-closing, without an end tag, or holding a comment, an element or
// an instruction; nor for one whose text the XML reads otherwise than it is
// written unless the text reads as it stands once written out (no reference
// or CDATA left; decoded from a one-byte encoding, the same ASCII) and is
// whole (not cut short past the file's budget).
bool itemText(const FileCheck& c, const XmlItem& item, bool asciiOnly, ItemText& out) {
    const XmlReading& xml = c.xml;
    out.e = xml.elementOf(item);
    // Never rewritten: an item an entity brings (it has no tags in the
    // file), one whose text holds what a rewrite would drop (a comment, an
    // element or an instruction, written in it or brought by an entity), and
    // one that refers to an entity the check does not read (its text may be
    // more than is known).
    if (item.selfClosing || out.e.endTagAt == kNoOffset || item.comment || item.childElement ||
        item.processingInstruction || item.fromEntity || item.externalEntity)
        return false;
    out.from = out.e.startTagEnd + 1;
    out.to = out.e.endTagAt;
    while (out.from < out.to && isXmlSpace(c.text[out.from])) ++out.from;
    while (out.to > out.from && isXmlSpace(c.text[out.to - 1])) --out.to;
    out.text = c.textOf(item);
    out.asWritten = item.text == kNoItemOffset ||
                    out.text == std::string_view(c.text.get() + out.from, out.to - out.from);
    return out.asWritten || (!xml.expansionExhausted && plain(out.text, asciiOnly));
}

// Where the proposed rewrites go, in file order: the text they make is
// written as they come, beside the file, with a 20-byte record each.
//
// The text is sized once, for what the rewrites can add. A tag's rewrite is
// never longer than the tag but for the array's (its name may be a
// reference, and a self-closing array gets its end tag): sizeof
// kArrayElement covers it. An item's rewrite adds at most what its text
// adds. Those may add kFixGrowth in all: past that, no item text that
// would add bytes is written out, the same on every run over the file, so
// that a second --fix finds nothing to do either. Every rewrite is counted
// against the room before a byte of it is written, so whatever the shapes
// the text never outgrows its size, nor does any part of the rewrites the
// proof tries.
class Proposals {
public:
    Proposals(const FileCheck& c, bool asciiOnly) : c_(c) {
        const size_t most = c.length < kLargestCompared ? kLargestCompared - c.length : 0;
        size_t texts = 0;
        ItemText t;
        for (auto item = c.xml.items.begin(); item != c.xml.items.end() && texts <= kFixGrowth; ++item) {
            if (itemText(c, *item, asciiOnly, t)) texts += t.adds();
        }
        textsMayGrow_ = texts <= kFixGrowth;
        room_ = std::min(sizeof kArrayElement + (textsMayGrow_ ? texts : 0), most);
        text_.reset(new char[c.length + room_ == 0 ? 1 : c.length + room_]);
    }
    // Whether an item's text may be written out when that adds bytes.
    bool textsMayGrow() const { return textsMayGrow_; }
    // Bytes [at, at + length) replaced by `with`, for the element at
    // `element`; false, and nothing written, when it adds more than the
    // room left. An item's rewrite joins the one before it when both are
    // items without a finding of their own (they are part of the array's
    // fix) and only white space lies between them, or nothing but the same
    // line: an array of millions of such items then costs a record for each
    // run of them, not for each.
    bool add(size_t at, size_t length, size_t element, std::string_view with, bool joinable = false) {
        // Counted by the rewrite, not by the text so far: the proof may try
        // these rewrites without those that shorten the text.
        const size_t adds = with.size() > length ? with.size() - length : 0;
        if (adds > room_) {
            lastJoinable_ = false;  // no later rewrite joins across its bytes
            return false;
        }
        room_ -= adds;
        if (joinable && lastJoinable_ && !rewrites_.empty() && joinableGap(at)) {
            copyUpTo(at);
            Rewrite& last = rewrites_.back();
            std::memcpy(text_.get() + to_, with.data(), with.size());
            to_ += with.size();
            from_ = at + length;
            last.length = u32(from_ - last.at);
            last.newLength = u32(to_ - last.newAt);
            return true;
        }
        copyUpTo(at);
        std::memcpy(text_.get() + to_, with.data(), with.size());
        rewrites_.push_back({u32(at), u32(length), u32(to_), u32(with.size()), u32(element)});
        to_ += with.size();
        from_ = at + length;
        lastJoinable_ = joinable;
        return true;
    }
    bool empty() const { return rewrites_.empty(); }
    // The whole text, once every rewrite is in.
    size_t finish() {
        copyUpTo(c_.length);
        return to_;
    }
    std::deque<Rewrite>& rewrites() { return rewrites_; }
    std::unique_ptr<char[]>& text() { return text_; }

private:
    // Whether the bytes from the last rewrite up to `at` may go inside a
    // joined one without changing which lines a diff shows changed: only
    // white space, or all on one line.
    bool joinableGap(size_t at) const {
        bool space = true;
        bool oneLine = true;
        for (size_t i = from_; i < at && (space || oneLine); ++i) {
            const char ch = c_.text[i];
            space = space && isXmlSpace(ch);
            oneLine = oneLine && ch != '\n' && ch != '\r';
        }
        return space || oneLine;
    }
    void copyUpTo(size_t at) {
        std::memcpy(text_.get() + to_, c_.text.get() + from_, at - from_);
        to_ += at - from_;
        from_ = at;
    }
    const FileCheck& c_;
    std::unique_ptr<char[]> text_;
    size_t room_ = 0;  // what the rewrites may still add to the file's length
    bool textsMayGrow_ = false;
    size_t from_ = 0;  // in the file
    size_t to_ = 0;    // in the text made
    bool lastJoinable_ = false;
    std::deque<Rewrite> rewrites_;
};

// The rewrites that would make the library take the XML's first array and
// its items as the XML reads them, in file order: the array's opening tag,
// each item (one rewrite from the first byte it changes to the last), and
// the array's closing tag. True when an item was left because its text
// would add more than a fix may.
bool propose(const FileCheck& c, bool asciiOnly, Proposals& out) {
    const XmlReading& xml = c.xml;
    if (xml.arrays.empty()) return false;
    const XmlElement& array = xml.elements[xml.arrays[0]];
    const bool libraryReadsIt = c.library.found && c.library.arrayAt == array.at;
    std::vector<std::string> names;
    // An opening tag written as the library needs it is left as it is: the
    // library misses such an array for something else (its closing tag, an
    // array before it), and a rewrite must change a byte.
    const bool openExact = !array.selfClosing && bytesAre(c, array.at, array.startTagEnd + 1, kArrayOpenTag);
    bool openFixed = libraryReadsIt || openExact;
    if (!openFixed && startTagAttributes(c.text.get(), array.at, array.startTagEnd, names) &&
        !declaresNamespace(names)) {
        openFixed = array.selfClosing
                        ? out.add(array.at, array.end - array.at, array.at, kArrayElement)
                        : out.add(array.at, array.startTagEnd + 1 - array.at, array.at, kArrayOpenTag);
    }
    const bool closeToFix = !array.selfClosing && array.endTagAt != kNoOffset &&
                            !bytesAre(c, array.endTagAt, array.end, kArrayCloseTag);
    bool textsLeft = false;
    // Unless the library is to read this array, nothing in it changes what
    // the library reads.
    if (openFixed) {
        // The items that have findings of their own, kept: their rewrites
        // are their findings' fixes, each a record of its own.
        std::vector<size_t> withFindings;
        for (const Finding& f : c.findings) {
            if (kindInfo(f.kind).fixes == FixTarget::ItemElement) withFindings.push_back(f.at);
        }
        std::string with;
        ItemText t;
        for (const XmlItem& item : xml.items) {
            if (!itemText(c, item, asciiOnly, t)) continue;
            const XmlElement& e = t.e;
            const bool openExact = bytesAre(c, e.at, e.startTagEnd + 1, kItemOpenTag);
            const bool closeExact = bytesAre(c, e.endTagAt, e.end, kItemCloseTag);
            if (openExact && closeExact && t.asWritten) continue;
            // Its tags alone would not do: the library would then read the
            // references the XML expands.
            if (t.adds() != 0 && !out.textsMayGrow()) {
                textsLeft = true;
                continue;
            }
            if (!openExact &&
                (!startTagAttributes(c.text.get(), e.at, e.startTagEnd, names) || declaresNamespace(names)))
                continue;
            const size_t start = !openExact ? e.at : !t.asWritten ? t.from : e.endTagAt;
            const size_t end = !closeExact ? e.end : !t.asWritten ? t.to : e.startTagEnd + 1;
            with.clear();
            size_t at = start;
            if (!openExact) {
                with += kItemOpenTag;
                at = e.startTagEnd + 1;
            }
            if (!t.asWritten) {
                with.append(c.text.get() + at, t.from - at);
                with += t.text;
                at = t.to;
            }
            if (!closeExact) {
                with.append(c.text.get() + at, e.endTagAt - at);
                with += kItemCloseTag;
                at = e.end;
            }
            with.append(c.text.get() + at, end - at);
            // (Past the findings kept, an item's findings are counted, not
            // kept, and no fix of the log names them.)
            const bool joinable = !std::binary_search(withFindings.begin(), withFindings.end(), e.at);
            out.add(start, end - start, e.at, with, joinable);
        }
    }
    if (closeToFix) out.add(array.endTagAt, array.end - array.endTagAt, array.at, kArrayCloseTag);
    return textsLeft;
}

// What the XML reading says, as far as a fix must keep it.
struct XmlSummary {
    bool wellFormed = false;
    XmlEncodingKind encoding = XmlEncodingKind::Utf8;
    size_t arrays = 0;
    bool childOfRoot = false;
    size_t unexpected = 0;
    size_t nearMisses = 0;
    size_t items = 0;
    std::string itemTexts;  // SHA-256 of the item texts in order, each with its length
    bool operator==(const XmlSummary& o) const {
        return wellFormed == o.wellFormed && encoding == o.encoding && arrays == o.arrays &&
               childOfRoot == o.childOfRoot && unexpected == o.unexpected && nearMisses == o.nearMisses &&
               items == o.items && itemTexts == o.itemTexts;
    }
};

XmlSummary summarize(const FileCheck& c) {
    const XmlReading& xml = c.xml;
    XmlSummary s;
    s.wellFormed = xml.wellFormed;
    s.encoding = xml.encoding.kind;
    s.arrays = xml.arrays.size() + xml.dropped.arrays;
    if (!xml.arrays.empty()) {
        const XmlElement& array = xml.elements[xml.arrays[0]];
        if (array.detail != kNoOffset) s.childOfRoot = xml.details[array.detail].childOfRoot;
    }
    s.unexpected = xml.unexpected.size() + xml.dropped.unexpected;
    s.nearMisses = xml.nearMisses.size() + xml.dropped.nearMisses;
    Sha256 hash;
    for (const XmlItem& item : xml.items) {
        if (item.empty()) continue;  // kept only where the library takes an item there
        const std::string_view text = c.textOf(item);
        const uint64_t n = text.size();
        hash.update(&n, sizeof n);
        hash.update(text.data(), text.size());
        ++s.items;
    }
    s.itemTexts = hash.hex();
    return s;
}

// The rewrites' kinds of finding: what each fixes at its element.
bool targeted(FindingKind kind, bool arrayElement) {
    return kindInfo(kind).fixes == (arrayElement ? FixTarget::ArrayElement : FixTarget::ItemElement);
}

// The file as read, its findings, and what a fix must keep: all that is
// left of the check once its rewrites are known.
struct Before {
    XmlSummary xml;
    uint32_t arrayAt = 0;
    // The last place of a finding kept: past it the findings are counted only.
    size_t keptUpTo = kNoOffset;
};

// Where a finding stands, comparable between the file as read and the text
// the rewrites make: a place outside every rewrite, as an offset in the file
// as read; a place inside one, as that rewrite (a joined run of items holds
// many findings, each of them "inside this rewrite" on both sides).
struct Place {
    bool inside;
    size_t at;  // the offset, or the rewrite's index
    bool operator<(const Place& o) const { return inside != o.inside ? inside < o.inside : at < o.at; }
};

// `at` in the text the rewrites make (`fixed`) or in the file as read.
Place placeOf(const std::deque<Rewrite>& rewrites, size_t at, bool fixed) {
    const auto start = [fixed](const Rewrite& r) { return static_cast<size_t>(fixed ? r.newAt : r.at); };
    const auto length = [fixed](const Rewrite& r) {
        return static_cast<size_t>(fixed ? r.newLength : r.length);
    };
    auto after = std::upper_bound(rewrites.begin(), rewrites.end(), at,
                                  [&](size_t x, const Rewrite& r) { return x < start(r); });
    if (after == rewrites.begin()) return {false, at};
    const Rewrite& r = *(after - 1);
    if (at < start(r) + length(r)) return {true, static_cast<size_t>(after - 1 - rewrites.begin())};
    if (!fixed) return {false, at};
    return {false,
            at - (r.newAt + static_cast<size_t>(r.newLength)) + (r.at + static_cast<size_t>(r.length))};
}

class Prover {
public:
    Prover(FileFix& fix, Proposals& proposals) : fix_(fix), c_(fix.check) {
        before_.xml = summarize(c_);
        before_.arrayAt = u32(c_.xml.elements[c_.xml.arrays[0]].at);
        fix_.arrayAt = before_.arrayAt;
        if (c_.findingsNotKept != 0 && !c_.findings.empty()) before_.keptUpTo = c_.findings.back().at;
        if (fix_.fromPath) fix_.sha256 = sha256Hex(c_.text.get(), c_.length);
        fullLength_ = proposals.finish();
        full_ = std::move(proposals.text());
        all_ = std::move(proposals.rewrites());
        // The readings are no longer needed: each attempt's check takes
        // their place.
        XmlEncoding encoding = c_.xml.encoding;
        c_.xml = XmlReading();
        c_.xml.encoding = std::move(encoding);
        // The elements that have findings the rewrites are to fix.
        for (const Finding& f : c_.findings) {
            const bool arrayKind = targeted(f.kind, true);
            if (arrayKind || targeted(f.kind, false)) targets_[arrayKind ? before_.arrayAt : u32(f.at)] += 1;
        }
    }

    // The largest of the whole fix, the array's rewrites alone and the
    // items' alone that holds, with each element whose findings stay
    // dropped from it.
    void run() {
        const uint32_t arrayAt = before_.arrayAt;
        bool arrays = false;
        bool items = false;
        for (const Rewrite& r : all_) (r.element == arrayAt ? arrays : items) = true;
        if (attempt("the rewrites", [](const Rewrite&) { return true; })) return;
        if (!arrays || !items) return;
        if (attempt("the array's rewrites alone",
                    [arrayAt](const Rewrite& r) { return r.element == arrayAt; }))
            return;
        // Alone, an item that has no finding now has nothing to fix.
        attempt("the items' rewrites alone", [this, arrayAt](const Rewrite& r) {
            return r.element != arrayAt && targets_.count(r.element) != 0;
        });
    }

private:
    template <typename Keep>
    bool attempt(const char* what, Keep keep) {
        std::vector<uint32_t> dropped;  // elements, sorted
        for (int round = 0; round < 3; ++round) {
            const auto kept = [&](const Rewrite& r) {
                return keep(r) && !std::binary_search(dropped.begin(), dropped.end(), r.element);
            };
            // The whole fix is checked on its own text and records, as they
            // are: no second copy of either.
            const bool everything = std::all_of(all_.begin(), all_.end(), kept);
            std::deque<Rewrite> subset;
            std::unique_ptr<char[]> text;
            size_t length = fullLength_;
            if (everything) {
                text = std::move(full_);
            } else {
                for (const Rewrite& r : all_) {
                    if (kept(r)) subset.push_back(r);
                }
                if (subset.empty()) return false;
                text = textOf(subset, length);
            }
            const std::deque<Rewrite>& chosen = everything ? all_ : subset;
            // While the fixed text is checked, the file's own text is not
            // held (it is read again after): the check of the fixed text is
            // what a check of the file costs, and no more.
            releaseOriginal();
            FileCheck after = checkText(c_.file, std::move(text), length);
            if (after.outOfMemory) {
                fix_.check.outOfMemory = true;
                return true;
            }
            const XmlSummary summary = summarize(after);
            after.xml.items = std::deque<XmlItem>();
            after.library.items = std::deque<LibraryItem>();
            if (!restoreOriginal()) return true;
            std::vector<uint32_t> stay;
            std::vector<size_t> fixed;
            std::string why;
            const bool holds = judge(after, summary, chosen, stay, fixed, why);
            if (holds && stay.empty()) {
                fix_.rewrites = std::move(everything ? all_ : subset);
                fix_.fixed = std::move(fixed);
                fix_.left = std::move(after);
                return true;
            }
            if (everything) full_ = std::move(after.text);
            if (!holds) {
                fix_.rejected.push_back(std::string(what) + " are not made: " + why);
                return false;
            }
            dropped.insert(dropped.end(), stay.begin(), stay.end());
            std::sort(dropped.begin(), dropped.end());
        }
        return false;
    }

    // The text `chosen` (some of the rewrites) makes, their places in it
    // set.
    std::unique_ptr<char[]> textOf(std::deque<Rewrite>& chosen, size_t& length) {
        length = c_.length;
        for (const Rewrite& r : chosen) length = length - r.length + r.newLength;
        std::unique_ptr<char[]> text(new char[length == 0 ? 1 : length]);
        size_t from = 0;
        size_t to = 0;
        for (Rewrite& r : chosen) {
            std::memcpy(text.get() + to, c_.text.get() + from, r.at - from);
            to += r.at - from;
            std::memcpy(text.get() + to, full_.get() + r.newAt, r.newLength);
            r.newAt = u32(to);
            to += r.newLength;
            from = static_cast<size_t>(r.at) + r.length;
        }
        std::memcpy(text.get() + to, c_.text.get() + from, c_.length - from);
        return text;
    }

    // The file as read, freed and read again, when it came from a path:
    // then the bytes read again must be those read first.
    void releaseOriginal() {
        if (!fix_.fromPath || c_.text == nullptr) return;
        c_.lines.reset();
        c_.text.reset();
    }
    bool restoreOriginal() {
        if (c_.text != nullptr) return true;
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if (!readWholeFile(c_.file.c_str(), text, length) || length != c_.length ||
            sha256Hex(text.get(), length) != fix_.sha256) {
            // Nothing about this file holds any more.
            fix_.check.readable = false;
            fix_.check.reason = "it changed while it was being fixed";
            fix_.rewrites.clear();
            return false;
        }
        c_.text = std::move(text);
        c_.lines.reset(new LineIndex(c_.text.get(), c_.length, lineUnitsOf(c_.xml.encoding)));
        return true;
    }

    bool judge(const FileCheck& after, const XmlSummary& summary, const std::deque<Rewrite>& chosen,
               std::vector<uint32_t>& stay, std::vector<size_t>& fixed, std::string& why) {
        if (!after.readable || !(summary == before_.xml)) {
            why = "the XML's reading of the file would change";
            return false;
        }
        for (size_t k = 0; k < kFindingKindCount; ++k) {
            if (after.findingsOfKind[k] > c_.findingsOfKind[k]) {
                why = std::string("a finding would appear [") + kFindingKinds[k].name + "]";
                return false;
            }
        }
        // The findings before, by kind and place; each one after must be one
        // of them (as far as both keep theirs).
        std::multimap<std::pair<FindingKind, Place>, size_t> was;
        for (size_t i = 0; i < c_.findings.size(); ++i) {
            was.emplace(std::make_pair(c_.findings[i].kind, placeOf(chosen, c_.findings[i].at, false)), i);
        }
        std::vector<bool> stays(c_.findings.size(), false);
        std::vector<bool> unknown(c_.findings.size(), false);
        // Past the last finding either side keeps, findings are counted, not
        // compared one by one. A joined run of items that reaches past the
        // last one kept before, or any rewrite that reaches past the last
        // one kept after, is compared by the counts alone: its findings
        // before are neither fixed nor known to stay.
        const size_t oldCut = before_.keptUpTo;
        const size_t newCut =
            after.findingsNotKept != 0 && !after.findings.empty() ? after.findings.back().at : kNoOffset;
        const auto straddles = [&](const Place& p) {
            if (!p.inside) return false;
            const Rewrite& r = chosen[p.at];
            const bool joined = r.element != before_.arrayAt && targets_.count(r.element) == 0;
            return (joined && oldCut != kNoOffset && r.at + static_cast<size_t>(r.length) > oldCut + 1) ||
                   (newCut != kNoOffset && r.newAt + static_cast<size_t>(r.newLength) > newCut + 1);
        };
        for (auto it = was.begin(); it != was.end();) {
            if (straddles(it->first.second)) {
                unknown[it->second] = true;
                it = was.erase(it);
            } else {
                ++it;
            }
        }
        for (const Finding& f : after.findings) {
            const Place place = placeOf(chosen, f.at, true);
            const size_t at = place.inside ? chosen[place.at].at : place.at;
            if ((oldCut != kNoOffset && at > oldCut) || straddles(place)) continue;
            auto it = was.find(std::make_pair(f.kind, place));
            if (it == was.end()) {
                const Position p = c_.positionOf(at);
                why = std::string("a finding would appear at ") + std::to_string(p.line) + ":" +
                      std::to_string(p.column) + " [" + kindName(f.kind) + "]";
                return false;
            }
            stays[it->second] = true;
            was.erase(it);
        }
        if (after.findingCount() == 0 && !after.agree) {
            why = "the two readings would still differ";
            return false;
        }
        // The elements with a targeted finding that stays, then those of
        // them that are rewritten (one pass over the rewrites, which may be
        // millions, against at most the findings kept).
        for (size_t i = 0; i < c_.findings.size(); ++i) {
            const Finding& f = c_.findings[i];
            const bool arrayKind = targeted(f.kind, true);
            if ((arrayKind || targeted(f.kind, false)) && stays[i])
                stay.push_back(arrayKind ? before_.arrayAt : u32(f.at));
        }
        std::sort(stay.begin(), stay.end());
        stay.erase(std::unique(stay.begin(), stay.end()), stay.end());
        std::vector<bool> rewritten(stay.size(), false);
        for (const Rewrite& r : chosen) {
            auto it = std::lower_bound(stay.begin(), stay.end(), r.element);
            if (it != stay.end() && *it == r.element)
                rewritten[static_cast<size_t>(it - stay.begin())] = true;
        }
        size_t kept = 0;
        for (size_t k = 0; k < stay.size(); ++k) {
            if (rewritten[k]) stay[kept++] = stay[k];
        }
        stay.resize(kept);
        for (size_t i = 0; i < c_.findings.size(); ++i) {
            if (!stays[i] && !unknown[i] && !(oldCut != kNoOffset && c_.findings[i].at > oldCut))
                fixed.push_back(i);
        }
        if (after.findingCount() >= c_.findingCount()) {
            why = "no finding would go";
            return false;
        }
        return true;
    }

    FileFix& fix_;
    FileCheck& c_;
    Before before_;
    std::unique_ptr<char[]> full_;
    size_t fullLength_ = 0;
    std::deque<Rewrite> all_;
    std::map<uint32_t, size_t> targets_;
};

void prove(FileFix& fix) {
    FileCheck& c = fix.check;
    if (!c.readable || c.outOfMemory || c.findingCount() == 0) return;
    if (const char* why = whyNotAttempted(c)) {
        fix.notAttempted = why;
        return;
    }
    // The library's items have given their findings, and no rewrite needs
    // them: they are not held beside the rewritten text.
    c.library.items = std::deque<LibraryItem>();
    // A file whose byte order mark and declaration disagree is read as
    // UTF-8 by some readers and not by others: only ASCII reads alike.
    const bool asciiOnly =
        c.xml.encoding.kind != XmlEncodingKind::Utf8 || !c.xml.encoding.contradicted.empty();
    Proposals proposals(c, asciiOnly);
    if (propose(c, asciiOnly, proposals)) {
        fix.rejected.push_back(
            "the item texts that references make longer are not written out: together they would add "
            "more than " +
            std::to_string(kFixGrowth) + " bytes to the file");
    }
    if (proposals.empty()) return;
    Prover(fix, proposals).run();
}

}  // namespace

bool startTagAttributes(const char* text, size_t at, size_t tagEnd, std::vector<std::string>& names) {
    names.clear();
    if (at == kNoOffset || tagEnd == kNoOffset || tagEnd <= at || text[at] != '<') return false;
    const auto nameEnds = [](char ch) { return isXmlSpace(ch) || ch == '=' || ch == '/' || ch == '>'; };
    size_t i = at + 1;
    while (i < tagEnd && !nameEnds(text[i])) ++i;  // the element's name
    for (;;) {
        while (i < tagEnd && isXmlSpace(text[i])) ++i;
        if (i >= tagEnd) return text[tagEnd] == '>' || text[tagEnd] == '/';
        const size_t nameAt = i;
        while (i < tagEnd && !nameEnds(text[i])) ++i;
        if (i == nameAt) return false;
        names.emplace_back(text + nameAt, i - nameAt);
        while (i < tagEnd && isXmlSpace(text[i])) ++i;
        if (i >= tagEnd || text[i] != '=') return false;
        ++i;
        while (i < tagEnd && isXmlSpace(text[i])) ++i;
        if (i >= tagEnd || (text[i] != '"' && text[i] != '\'')) return false;
        const char quote = text[i++];
        const void* close = std::memchr(text + i, quote, tagEnd - i);
        if (close == nullptr) return false;
        i = static_cast<size_t>(static_cast<const char*>(close) - text) + 1;
    }
}

const Rewrite* FileFix::rewriteOfItem(size_t element) const {
    // The array's rewrites come first (its opening tag) and last (its
    // closing tag); between them, one for each item rewritten.
    size_t b = 0;
    size_t e = rewrites.size();
    if (b < e && rewrites[b].element == arrayAt) ++b;
    if (b < e && rewrites[e - 1].element == arrayAt) --e;
    auto it = std::lower_bound(rewrites.begin() + static_cast<std::ptrdiff_t>(b),
                               rewrites.begin() + static_cast<std::ptrdiff_t>(e), element,
                               [](const Rewrite& r, size_t x) { return r.element < x; });
    return it != rewrites.begin() + static_cast<std::ptrdiff_t>(e) && it->element == element ? &*it : nullptr;
}

FileFix fixFile(const std::string& path) {
    FileFix fix;
    if (path != kStandardInput) {
        fix.statusKnown = ::stat(path.c_str(), &fix.status) == 0;
        fix.fromPath = true;
    }
    fix.check = checkFile(path);
    prove(fix);
    return fix;
}

FileFix fixText(const std::string& name, const char* text, size_t length) {
    FileFix fix;
    std::unique_ptr<char[]> copy(new char[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(copy.get(), text, length);
    fix.check = checkText(name, std::move(copy), length);
    prove(fix);
    return fix;
}

}  // namespace zelt_settings_check
