/*
 * Finds where the library's reading of a settings file, a match on bytes, departs from what an XML
 * reader makes of the same bytes. checkFile reads and scans the file, and fills a FileCheck with
 * its text, its line index and the places of the library's items. Checker::run then completes the
 * library's side, has readXml read the text and answer questions about the library's places, and
 * compares the two. Each finding passes through admit and add, which cap how many are kept, and
 * the survivors are sorted into file order. Whether the readings agree is worked out from the item
 * texts themselves, not from the findings.
 */
#include "zelt_settingsComparison.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "edit_distance.h"
#include "line_index.h"
#include "text_forms.h"
#include "zelt_settingsScanner.h"
#include "zelt_sharedRearCameras.h"
#include "zelt_wholeFile.h"

namespace zelt_settings_check {

// Kinds are compared by address, as in pastTheXmlError, so a finding must be made with one of
// these arrays and not with a literal of the same spelling.
const char kNotWellFormed[] = "not-well-formed";
const char kEncodingUnsupported[] = "encoding-unsupported";
const char kArrayMissing[] = "array-missing";
const char kArrayNotRecognised[] = "array-not-recognised";
const char kArrayInComment[] = "array-in-comment";
const char kArrayMisplaced[] = "array-misplaced";
const char kBlockRunsOn[] = "block-runs-on";
const char kSecondArray[] = "second-array";
const char kElementUnexpected[] = "element-unexpected";
const char kItemIgnored[] = "item-ignored";
const char kItemExtra[] = "item-extra";
const char kItemDiffers[] = "item-differs";
const char kItemUnknown[] = "item-unknown";
const char kItemOutsideArray[] = "item-outside-array";
const char kEntityExpansion[] = "entity-expansion";

const FindingKind kFindingKinds[] = {
    {kNotWellFormed, "the file is not well-formed XML (libxml2's first error)"},
    {kEncodingUnsupported, "an encoding other than UTF-8, UTF-16 and ISO-8859, not compared"},
    {kArrayMissing, "no sharedCameraInfo array: the library shares nothing"},
    {kArrayNotRecognised, "the library does not take the array's opening tag, and why"},
    {kArrayInComment, "the library reads an array in a comment, CDATA or instruction"},
    {kArrayMisplaced, "the array is not a child of the root element"},
    {kBlockRunsOn, "the library's block ends at another closing tag"},
    {kSecondArray, "a later sharedCameraInfo array, which the library ignores"},
    {kElementUnexpected, "a child element of the array that is not <item>"},
    {kItemIgnored, "the library skips an item the XML has, and why"},
    {kItemExtra, "the library takes an item the XML does not have there"},
    {kItemDiffers, "the two read an item's text differently"},
    {kItemUnknown, "an item that names no rear camera"},
    {kItemOutsideArray, "an <item> outside any array, which neither reading takes"},
    {kEntityExpansion, "references expand past the file's budget; nothing more is expanded"},
};
// Derived from the table, so a row added above is counted without a change here.
const size_t kFindingKindCount = sizeof kFindingKinds / sizeof kFindingKinds[0];

namespace {

constexpr char kArrayClose[] = "</string-array>";

// The largest file compared (libxml2 reads at most this much).
constexpr size_t kLargestCompared = 0x7fffffff;

// A file can hold a finding in every few bytes: the check keeps the first
// this many in file order and counts the others.
constexpr size_t kKeptFindings = 10000;
constexpr char kItemOpen[] = "<item>";
constexpr char kItemClose[] = "</item>";

// The spans must be sorted by start and must not overlap: then the last span starting at or before
// `at` is the one that could hold it. A span from 10 to 20 holds 10 but not 20, as its end is
// exclusive.
bool insideSpan(const std::vector<XmlSpan>& spans, size_t at) {
    const auto it =
        std::upper_bound(spans.begin(), spans.end(), at, [](size_t v, const XmlSpan& s) { return v < s.at; });
    return it != spans.begin() && at < std::prev(it)->end;
}

// Stops at white space, control bytes and the marks that delimit a name in a tag. Bytes of 0x80
// and above pass, so a name in UTF-8 is taken whole.
bool isNameByte(unsigned char c) {
    return c > ' ' && c != '/' && c != '>' && c != '=' && c != '"' && c != '\'';
}

// Does the comparison for one FileCheck and writes the outcome back into it. The check's text and
// line index must be set before construction, since the constructor dereferences `lines`, and the
// check must outlive the Checker, which keeps references into it.
class Checker {
public:
    explicit Checker(FileCheck& check)
        : text_(check.text.get()), length_(check.length), lines_(*check.lines), check_(check) {}

    void run(const SharedCameraInfoScan& scan) {
        // Must come before readXml, because it fills in the queries that the XML reading answers
        // along the way.
        readLibrary(scan);
        check_.xml = readXml(text_, length_, check_.file, &queries_);
        // The queries hold a pointer into the library's items and are of no use once answered.
        queries_ = XmlQueries();
        if (!xml().arrays.empty()) check_.xmlArrayPosition = position(xml().elements[xml().arrays[0]].at);
        compare();
        check_.findingsNotKept += xml().findingsNotKept;
        // Near misses are reported by compare() just when neither reading has an array, so those
        // the XML reading left out are counted under the same condition.
        if (xml().arrays.empty() && !lib().found) check_.findingsNotKept += xml().nearMissesNotKept;
        // Between trims `kept_` may hold nearly twice the limit, unsorted; this last call cuts it
        // to the limit and puts it in file order.
        keepFirstFindings(kKeptFindings);
        check_.findings.reserve(kept_.size());
        for (Kept& k : kept_) check_.findings.push_back(std::move(k.finding));
        kept_ = std::vector<Kept>();
        // Compared in place: a copy of every text would double what the
        // check keeps for an array of millions of items.
        check_.agree = true;
        // `l` counts the XML items that are not empty, which are the ones set against the
        // library's. XML texts "a", "" and "b" agree with library texts "a" and "b": the empty one
        // is passed over and `l` ends at 2. Library items left over show up in the test after the
        // loop.
        size_t l = 0;
        for (const XmlItem& item : xml().items) {
            if (item.empty()) continue;
            if (l >= lib().items.size() || text(lib().items[l]) != text(item)) check_.agree = false;
            ++l;
        }
        if (l != lib().items.size()) check_.agree = false;
    }

private:
    const XmlReading& xml() const { return check_.xml; }
    const LibraryReading& lib() const { return check_.library; }
    XmlElement element(const XmlItem& item) const { return xml().elementOf(item); }
    std::string_view text(const LibraryItem& item) const { return check_.textOf(item); }
    std::string_view text(const XmlItem& item) const { return check_.textOf(item); }
    // An offset past the end, kNoOffset among them, gives the position of the end of the text.
    Position position(size_t at) const { return lines_.at(at < length_ ? at : length_); }
    std::string where(size_t at) const { return lineColumn(position(at)); }
    std::string raw(size_t from, size_t to) const {
        // A range that starts past the file or is empty or reversed gives an empty string, and an
        // end past the file is cut back to it, so callers may pass offsets from a broken file.
        if (from >= length_ || to <= from) return std::string();
        return std::string(text_ + from, std::min(to, length_) - from);
    }
    bool rawIs(size_t at, const char* lit) const {
        const size_t n = std::strlen(lit);
        // `at` is tested against the length first, so that the subtraction cannot wrap; kNoOffset
        // therefore simply gives false.
        return at <= length_ && length_ - at >= n && std::memcmp(text_ + at, lit, n) == 0;
    }
    // Elements without recorded details share one empty object, so callers can read its fields
    // without a test of their own. It is static, which keeps the returned reference valid.
    const XmlDetail& detail(const XmlElement& e) const {
        static const XmlDetail kNone;
        return e.detail != kNoOffset ? xml().details[e.detail] : kNone;
    }
    // "<name>" or "<name name="value">", from the details where there are
    // any, else from the start tag as written.
    std::string describeElement(const XmlElement& e) const {
        if (e.detail != kNoOffset) {
            const XmlDetail& d = detail(e);
            if (d.hasName) return "<" + shown(d.name) + " name=\"" + shown(d.nameValue) + "\">";
            return "<" + shown(d.name) + ">";
        }
        // Without details the tag's own bytes are searched: <array id="3" name="x"> is described
        // as <array name="x">. An attempt that fails one of the tests below moves on to the next
        // "name" in the tag.
        const std::string tag = raw(e.at, e.startTagEnd + 1);
        size_t n = 1;
        while (n < tag.size() && isNameByte(static_cast<unsigned char>(tag[n]))) ++n;
        std::string out = "<" + shown(tag.substr(1, n - 1));
        for (size_t at = tag.find("name", n); at != std::string::npos; at = tag.find("name", at + 4)) {
            // The byte before must be white space, or the end of an attribute such as "surname" or
            // "android:name" would be taken for the name.
            if (!std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
            size_t p = at + 4;
            while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
            if (p >= tag.size() || tag[p] != '=') continue;
            ++p;
            while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
            if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
            const size_t close = tag.find(tag[p], p + 1);
            if (close == std::string::npos) continue;
            out += " name=\"" + shown(tag.substr(p + 1, close - p - 1)) + "\"";
            break;
        }
        return out + ">";
    }
    bool inComment(size_t at) const { return insideSpan(xml().comments, at); }
    bool inCdata(size_t at) const { return insideSpan(xml().cdata, at); }
    bool inInstruction(size_t at) const { return insideSpan(xml().instructions, at); }
    bool utf16() const {
        return xml().encoding.kind == XmlEncodingKind::Utf16Le ||
               xml().encoding.kind == XmlEncodingKind::Utf16Be;
    }
    // The library's scanner matches ASCII bytes: in UTF-16 it sees no tag.
    std::string readAsAscii() const {
        return "the file is encoded in " + shown(xml().encoding.name) +
               ", and the library reads its bytes as ASCII";
    }

    // Past the XML reader's first error its recovered reading is a guess:
    // findings that compare against it stop there.
    bool pastTheXmlError(const char* kind, size_t at) const {
        if (xml().wellFormed) return false;
        // The kinds listed here are reported wherever they fall, since they do not set an item or
        // array against the recovered part of the XML reading. A caller that adds one of them on
        // the strength of that part has to check the error's place itself, as compare() does for
        // unknown items.
        const bool libraryOnly = kind == kNotWellFormed || kind == kEncodingUnsupported ||
                                 kind == kArrayMissing || kind == kItemUnknown || kind == kEntityExpansion;
        // With the error at 120, a comparing finding at 119 is kept and one at 120 is dropped. If
        // the reader gave no place, the error counts as being at 0 and all comparing findings are
        // dropped.
        return !libraryOnly && at >= (xml().errorAt == kNoOffset ? 0 : xml().errorAt);
    }

    // Whether a finding of `kind` at `at` is to be made: false, and counted,
    // when it falls past the findings kept (see keepFirstFindings), so that
    // a file of millions of findings costs no message for most of them.
    bool admit(const char* kind, size_t at) {
        // Findings past the XML error are dropped without being counted, as they may not be real;
        // the ones past the limit are real and go into findingsNotKept. A caller that asks first
        // and gets false must not call add as well, or the finding would be counted twice.
        if (pastTheXmlError(kind, at)) return false;
        if (at >= keptUpTo_) {
            ++check_.findingsNotKept;
            return false;
        }
        return true;
    }

    void add(const char* kind, size_t at, std::string message) {
        // Asked again for callers that did not ask themselves. For those that did, the answer is
        // the same, since nothing has been added or trimmed in between.
        if (!admit(kind, at)) return;
        Kept k;
        // The sum goes up with each finding and is unchanged by a trim, which merely moves
        // findings from `kept_` to the count: 20000 + 0 becomes 10000 + 10000. Later findings
        // therefore always get a higher number.
        k.order = kept_.size() + check_.findingsNotKept;
        k.finding.kind = kind;
        k.finding.at = at;
        k.finding.position = position(at);
        k.finding.message = std::move(message);
        kept_.push_back(std::move(k));
        // Trimming at twice the limit, not at each finding past it, spreads the linear cost of a
        // trim over at least 10000 additions and still bounds the memory.
        if (kept_.size() >= 2 * kKeptFindings) keepFirstFindings(kKeptFindings);
    }

    // The first `n` findings in file order (those at one place in the order
    // they were made), sorted; the others counted in findingsNotKept. Later
    // findings at or past the last one kept are only counted.
    void keepFirstFindings(size_t n) {
        // Neither nth_element nor sort keeps equal elements in order, so findings at one place are
        // told apart by when they were made.
        const auto before = [](const Kept& a, const Kept& b) {
            return a.finding.at != b.finding.at ? a.finding.at < b.finding.at : a.order < b.order;
        };
        if (kept_.size() > n) {
            // Puts the `n` smallest in front without sorting the rest, which is about to be
            // erased.
            std::nth_element(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(n), kept_.end(),
                             before);
            check_.findingsNotKept += kept_.size() - n;
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(n), kept_.end());
            size_t last = 0;
            for (const Kept& k : kept_) last = std::max(last, k.finding.at);
            // A later finding at this same offset would sort behind the one kept there, so it need
            // not be stored. With a limit of 2 and findings at 5, 9, 9 and 12, those at 5 and the
            // first 9 stay; another at 9 is then only counted, while one at 7 is still admitted
            // and pushes out the 9 at the next trim.
            keptUpTo_ = last;
        }
        std::sort(kept_.begin(), kept_.end(), before);
    }

    // The library's own answer, and what the registry makes of it (its items
    // are already in the reading, taken by the scan).
    void readLibrary(const SharedCameraInfoScan& scan) {
        LibraryReading& r = check_.library;
        r.found = scan.blockFound;
        if (r.found) r.position = position(r.arrayAt);
        // The items are places in the text and not strings, so the registry gets a function that
        // turns each into its text.
        r.registry = sharedRearCamerasOf(r.items, [this](const LibraryItem& item) { return text(item); });
        // Where the XML reading is to say what holds each item, and which
        // element the library's closing tag closes.
        queries_.count = r.items.size();
        // readXml sees the items as an untyped pointer, and the cast in `offsetOf` must name
        // exactly the type pointed to here. The deque must not be changed or moved until readXml
        // returns.
        queries_.context = &r.items;
        queries_.offsetOf = [](const void* items, size_t i) {
            return (*static_cast<const std::deque<LibraryItem>*>(items))[i].at;
        };
        // kNoOffset stands for no question when the library found no block, so the default offsets
        // are not taken for real places.
        queries_.arrayAt = r.found ? r.arrayAt : kNoOffset;
        queries_.endTagAt = r.found ? r.arrayCloseAt : kNoOffset;
    }

    // Why the library does not take the XML's array `e` as its block.
    std::string whyArrayNotRead(const XmlElement& e) const {
        // For an empty-element tag startTagEnd is counted from the '/', so the tag takes two more
        // bytes to its end; otherwise it is at the '>' and one more does.
        const size_t tagEnd = e.selfClosing ? e.startTagEnd + 2 : e.startTagEnd + 1;
        const std::string tag = raw(e.at, tagEnd);
        // The library's own scanner is run on just this tag with a correct closing tag put after
        // it. If it finds a block at 0 the opening tag is good, and the cause lies elsewhere: an
        // earlier array or the closing tag. If not, the tag itself is at fault and the branch
        // below looks for what is wrong in it.
        const std::string probe = tag + kArrayClose;
        const LocatedSharedCameraInfoScan alone = scanSharedCameraInfoLocated(probe.data(), probe.size());
        std::vector<std::string> why;
        if (utf16()) {
            why.push_back(readAsAscii() + ", where no <string-array name=\"sharedCameraInfo\"> is written");
        } else if (!alone.blockFound || alone.arrayAt != 0) {
            if (e.selfClosing)
                why.push_back(
                    "it is an empty-element tag (\"/>\"), and the library needs a closing </string-array>");
            // Each step hands npos on to the next, so a tag without a name, an equals sign or a
            // value ends with `quote` at npos and no remark about quotes.
            const size_t name = tag.find("name");
            const size_t eq = name == std::string::npos ? name : tag.find('=', name);
            const size_t quote = eq == std::string::npos ? eq : tag.find_first_not_of(" \t\r\n", eq + 1);
            if (quote != std::string::npos && tag[quote] == '\'') {
                why.push_back(
                    "the name is in single quotes; the library needs name=\"sharedCameraInfo\" in double "
                    "quotes");
            }
            if (detail(e).hasOtherAttributes) {
                why.push_back("another attribute (" + shown(detail(e).otherAttributes) +
                              ") besides name; the library needs name to be the only one");
            }
            // The XML reader decodes references in the name, so a tag like
            // name="shared&#67;ameraInfo" is an array to it, while the library sees other bytes.
            if (tag.find('&') != std::string::npos) {
                why.push_back("the tag holds a reference, which the library does not decode");
            }
            if (tag.find('\0') != std::string::npos) {
                why.push_back(
                    "the file is not in an ASCII-compatible encoding (UTF-16?), and the library matches "
                    "bytes");
            }
            // Reached when none of the known causes fits, so that the finding never goes out
            // without a reason.
            if (why.empty())
                why.push_back("its opening tag " + quoted(tag) +
                              " does not match <string-array name=\"sharedCameraInfo\">");
            if (lib().found)
                why.push_back("the library reads the array at " + libraryArrayWhere() + " instead");
        } else if (lib().found && lib().arrayAt < e.at) {
            why.push_back("the library reads the array at " + libraryArrayWhere() + " instead");
        } else if (e.endTagAt != kNoOffset && !rawIs(e.endTagAt, kArrayClose)) {
            why.push_back("its closing tag is written " + quoted(raw(e.endTagAt, e.end)) +
                          ", and no </string-array> the library accepts follows");
        } else {
            why.push_back("the library finds no closing </string-array> after it");
        }
        std::string out;
        for (const std::string& w : why) out += (out.empty() ? "" : "; ") + w;
        return out;
    }

    // Where the library's array is, and what holds it when the XML does not
    // see it as an element.
    std::string libraryArrayWhere() const {
        const size_t at = lib().arrayAt;
        if (inComment(at)) return where(at) + " (in a comment)";
        if (inCdata(at)) return where(at) + " (in a CDATA section)";
        if (inInstruction(at)) return where(at) + " (in a processing instruction)";
        return where(at);
    }

    // The causes are tested one by one and may add up: a value with both a space inside the quotes
    // and a letter in the wrong case gets two reasons, joined with "; ".
    std::string whyNearMiss(const XmlElement& e) const {
        const XmlDetail& d = detail(e);
        std::vector<std::string> why;
        if (d.name != "string-array")
            why.push_back("the element is <" + shown(d.name) + ">, and names are case-sensitive");
        if (d.looseAttribute != "name")
            why.push_back("the attribute is " + shown(d.looseAttribute) + ", not name");
        // The spaces are taken off both ends first, so that spacing is reported by itself and the
        // spelling is judged on the bare name.
        std::string trimmedValue = d.looseValue;
        while (!trimmedValue.empty() && std::strchr(" \t\r\n", trimmedValue.back()) != nullptr)
            trimmedValue.pop_back();
        size_t lead = 0;
        while (lead < trimmedValue.size() && std::strchr(" \t\r\n", trimmedValue[lead]) != nullptr) ++lead;
        trimmedValue.erase(0, lead);
        if (trimmedValue != d.looseValue)
            why.push_back("spacing: the name " + quoted(d.looseValue) + " has spaces inside the quotes");
        if (trimmedValue != "sharedCameraInfo") {
            // The two strings are known to be unequal here, so a distance of 0 is taken to mean
            // that they differ in case alone.
            const bool caseOnly = editDistanceUpTo2(trimmedValue, "sharedCameraInfo") == 0;
            why.push_back(std::string(caseOnly ? "case" : "spelling") + ": the name is " +
                          quoted(trimmedValue) + ", not \"sharedCameraInfo\"");
        }
        std::string out;
        for (const std::string& w : why) out += (out.empty() ? "" : "; ") + w;
        if (trimmedValue != "sharedCameraInfo") out += "; did you mean sharedCameraInfo?";
        return "this looks meant as the sharedCameraInfo array, but neither the library nor an XML reader "
               "takes it: " +
               out;
    }

    // The innermost element around the library's item `l`, or kNoOffset:
    // the XML reading answers for each, keeping only what is not its first
    // array.
    size_t around(size_t l) const {
        const std::vector<std::pair<size_t, size_t>>& a = xml().around;
        const auto it = std::lower_bound(
            a.begin(), a.end(), l, [](const std::pair<size_t, size_t>& p, size_t v) { return p.first < v; });
        if (it != a.end() && it->first == l) return it->second;
        // No entry for `l` means the first array holds it; without any array there is nothing to
        // name, hence kNoOffset.
        return xml().arrays.empty() ? kNoOffset : xml().arrays[0];
    }

    // Called when both readings start from the same array. It reports nothing if they also end at
    // the same tag, and otherwise says what the library's closing tag really belongs to and what
    // became of the array's own.
    void compareBlockEnd(const XmlElement& array) {
        const size_t closeAt = lib().arrayCloseAt;
        if (closeAt == array.endTagAt) return;
        std::string own;
        if (array.endTagAt == kNoOffset) {
            own = "the array has no closing tag of its own";
        } else if (!rawIs(array.endTagAt, kArrayClose)) {
            own = "the array's own closing tag at " + where(array.endTagAt) + " is written " +
                  quoted(raw(array.endTagAt, array.end)) + ", which the library does not accept";
        } else {
            own = std::string(closeAt < array.endTagAt ? "before" : "after") +
                  " the array's own closing tag at " + where(array.endTagAt);
        }
        // Stays empty when the XML reading cannot say what is there, and the message then leaves
        // that clause out.
        std::string closes;
        if (inComment(closeAt)) {
            closes = "inside a comment";
        } else if (inCdata(closeAt)) {
            closes = "inside a CDATA section";
        } else if (inInstruction(closeAt)) {
            closes = "inside a processing instruction";
        } else if (xml().closedAtEndTag != kNoOffset) {
            // This is the answer to the `endTagAt` question readLibrary asked: the element that
            // the library's closing tag ends for the XML reader.
            const XmlElement& e = xml().elements[xml().closedAtEndTag];
            closes = "which closes " + describeElement(e) + " opened at " + where(e.at);
        }
        add(kBlockRunsOn, closeAt,
            "the library's sharedCameraInfo block ends at this </string-array>" +
                (closes.empty() ? std::string() : ", " + closes) + "; " + own);
    }

    // Collects all the causes that apply to the item, as more than one may have to be mended
    // before the library takes it.
    std::string whyItemIgnored(size_t index) const {
        const XmlItem& item = xml().items[index];
        const XmlElement e = element(item);
        std::vector<std::string> why;
        if (item.attributes) {
            static const XmlDetail kNone;
            const XmlDetail* found = xml().detailOf(index);
            const XmlDetail& d = found != nullptr ? *found : kNone;
            std::string names = d.hasName ? "name" : "";
            if (d.hasOtherAttributes) names += (names.empty() ? "" : ", ") + d.otherAttributes;
            // Told only when there are no attributes, since they already explain an opening tag
            // that is not exactly <item>. It covers forms such as "<item >".
            why.push_back("it has attributes (" + shown(names) + ")");
        } else if (!rawIs(e.at, kItemOpen) && !e.selfClosing) {
            why.push_back("its opening tag is written " + quoted(raw(e.at, e.startTagEnd + 1)) +
                          ", and the library needs exactly <item>");
        }
        if (item.comment) why.push_back("a comment inside");
        if (item.cdata) why.push_back("a CDATA section inside");
        if (item.childElement) why.push_back("an element inside");
        if (item.processingInstruction) why.push_back("a processing instruction inside");
        if (e.endTagAt != kNoOffset && !rawIs(e.endTagAt, kItemClose)) {
            why.push_back("its closing tag is written " + quoted(raw(e.endTagAt, e.end)) +
                          ", and the library needs exactly </item>");
        }
        // Mentioned only if nothing in the item's own writing explains it: an item that is badly
        // written would be skipped inside the block too.
        if (why.empty() && lib().found && e.at > lib().arrayCloseAt) {
            why.push_back("it comes after the </string-array> at " + where(lib().arrayCloseAt) +
                          " where the library's block ends");
        }
        if (why.empty()) why.push_back("the library's pattern does not match it");
        std::string out;
        for (const std::string& w : why) out += (out.empty() ? "" : "; ") + w;
        return out;
    }

    std::string whyItemDiffers(const LibraryItem& li, const XmlItem& xi) const {
        std::vector<std::string> why;
        const XmlElement e = element(xi);
        // Without an end tag (the XML reader stopped inside the item), up to
        // the next tag.
        size_t contentEnd = e.endTagAt;
        if (contentEnd == kNoOffset) {
            const void* lt = e.startTagEnd + 1 < length_
                                 ? std::memchr(text_ + e.startTagEnd + 1, '<', length_ - e.startTagEnd - 1)
                                 : nullptr;
            contentEnd = lt != nullptr ? static_cast<size_t>(static_cast<const char*>(lt) - text_) : length_;
        }
        // The bytes as written, not the XML reader's text, in which a reference like &amp; has
        // already been replaced.
        const std::string content = raw(e.startTagEnd + 1, contentEnd);
        if (content.find('&') != std::string::npos) {
            why.push_back(xi.entityReference
                              ? "the library does not decode references; the XML reader expands "
                                "internal entities within libxml2's bounds and loads no external one"
                              : "the library does not decode references");
        }
        if (text(li).find_first_of("\v\f") != std::string_view::npos) {
            why.push_back("the library keeps a vertical tab or form feed, which is not even allowed in XML");
        }
        if (why.empty()) why.push_back("the two read the bytes differently");
        std::string out;
        for (const std::string& w : why) out += (out.empty() ? "" : "; ") + w;
        return out;
    }

    // Walks both lists together by offset, which works because each is in file order. An XML item
    // with no library item at its place was ignored, a library item with no XML item there is
    // extra, and two at the same place are compared by text. With the library's at 10 and 50 and
    // the XML's at 10, 30, 50 and 70, the pairs are 10 and 50, and 30 and 70 are ignored items.
    void compareItems(const XmlElement& array) {
        const std::deque<XmlItem>& xs = xml().items;
        const std::deque<LibraryItem>& ls = lib().items;
        size_t x = 0;
        // Runs one turn past the last library item, with kNoOffset as its place, so that the XML
        // items after it are still visited.
        for (size_t l = 0; l <= ls.size(); ++l) {
            const size_t lat = l < ls.size() ? ls[l].at : kNoOffset;
            for (; x < xs.size() && xs[x].at < lat; ++x) {
                if (xs[x].empty()) continue;  // both skip it
                // Asked before the message is built, which would otherwise cost a few strings for
                // each finding that is not kept.
                if (!admit(kItemIgnored, xs[x].at)) continue;
                add(kItemIgnored, xs[x].at,
                    "the library skips this item, which the XML reader reads as " + quoted(text(xs[x])) +
                        ": " + whyItemIgnored(x));
            }
            if (l == ls.size()) break;
            const LibraryItem& li = ls[l];
            if (x < xs.size() && xs[x].at == li.at) {
                const XmlItem& xi = xs[x++];
                // An empty XML item counts as different whatever the library took, since the XML
                // side drops it and the library does not.
                const bool differs = xi.empty() || text(xi) != text(li);
                if (differs && !admit(kItemDiffers, li.at)) continue;
                if (xi.empty()) {
                    add(kItemDiffers, li.at,
                        "the library reads " + quoted(text(li)) +
                            ", the XML reader an empty item, which it drops: " + whyItemDiffers(li, xi));
                } else if (text(xi) != text(li)) {
                    add(kItemDiffers, li.at,
                        "the library reads " + quoted(text(li)) + ", the XML reader " + quoted(text(xi)) +
                            ": " + whyItemDiffers(li, xi));
                }
                continue;
            }
            if (!admit(kItemExtra, li.at)) continue;
            std::string why;
            if (inComment(li.at)) {
                why = "it is inside a comment";
            } else if (inCdata(li.at)) {
                why = "it is inside a CDATA section";
            } else if (inInstruction(li.at)) {
                why = "it is inside a processing instruction";
            } else {
                // around() takes the item's index in the library's list, not its offset, because
                // the queries were put in that order.
                const size_t in = around(l);
                // Tested before the enclosing element: past the array's end an item is misplaced
                // for that reason, and what holds it is merely added.
                if (array.end != kNoOffset && li.at >= array.end) {
                    why = "it lies after the array's end at " + where(array.endTagAt);
                    if (in != kNoOffset) {
                        why += ", in " + describeElement(xml().elements[in]) + " opened at " +
                               where(xml().elements[in].at);
                    }
                } else if (in != kNoOffset && xml().elements[in].at != array.at) {
                    why = "it is inside " + describeElement(xml().elements[in]) + " opened at " +
                          where(xml().elements[in].at) + ", not an item of the array";
                } else {
                    why = "the XML reader sees no item of the array there";
                }
            }
            add(kItemExtra, li.at, "the library takes " + quoted(text(li)) + " from here, but " + why);
        }
    }

    // `consequence` finishes the sentence "so the registry ...", which lets the caller say whether
    // the item is ignored already or would be.
    void addUnknownItem(size_t at, std::string_view item, const char* consequence) {
        if (!admit(kItemUnknown, at)) return;
        std::string message = quoted(item) + " names no rear camera, so the registry " + consequence;
        if (const char* close = closeRearCameraName(std::string(item)))
            message += std::string("; did you mean ") + close + "?";
        add(kItemUnknown, at, message);
    }

    // An <item> outside any array: neither reading takes it, and whoever
    // wrote it believes that camera shared. Where the library takes an item
    // there, item-extra says what it makes of it instead.
    void compareStrayItem(const std::pair<size_t, size_t>& stray, const XmlElement* array) {
        const XmlElement& e = xml().elements[stray.first];
        // The first library item at or after the element; it is the same item only if its offset
        // is equal.
        const auto taken = std::lower_bound(lib().items.begin(), lib().items.end(), e.at,
                                            [](const LibraryItem& li, size_t v) { return li.at < v; });
        // The library's own items are ruled out before admit is asked, so that one already covered
        // by item-extra is not counted here a second time.
        if ((taken != lib().items.end() && taken->at == e.at) || !admit(kItemOutsideArray, e.at)) return;
        const std::string in = stray.second == kNoOffset
                                   ? std::string("it is the root element")
                                   : "inside " + describeElement(xml().elements[stray.second]) +
                                         " opened at " + where(xml().elements[stray.second].at);
        std::string arrayEnd;
        if (array == nullptr) {
            arrayEnd = "the file has no sharedCameraInfo array";
        } else if (array->endTagAt != kNoOffset) {
            arrayEnd = "the sharedCameraInfo array ends at " + where(array->endTagAt);
        } else if (array->selfClosing) {
            arrayEnd = "the sharedCameraInfo array is the empty element at " + where(array->at);
        } else {
            arrayEnd = "the sharedCameraInfo array opened at " + where(array->at) + " has no end tag";
        }
        add(kItemOutsideArray, e.at,
            "this <item> is outside any array (" + in +
                "), so neither the library nor an XML reader takes it as an item; " + arrayEnd);
    }

    // Everything the library gets from a file the XML reader does not read.
    void compareUnread() {
        // The encoding concerns the whole file, so the finding is put at its start.
        add(kEncodingUnsupported, 0,
            "the file is encoded in " + shown(xml().encoding.name) +
                ", which the checker does not compare (it reads UTF-8, UTF-16 and ISO-8859); the library "
                "reads its bytes as ASCII" +
                (lib().found ? std::string() : " and finds no sharedCameraInfo array in them"));
        for (const LibraryItem& li : lib().items) {
            if (check_.rearCameraOf(li) == nullptr) addUnknownItem(li.at, text(li), "ignores it");
        }
    }

    // Makes all the findings, from those about the whole file to those about the arrays and then
    // the items. The order of the steps shows in the result only among findings at the same
    // offset, since the rest are sorted by place.
    void compare() {
        const XmlReading& x = xml();
        // Without an XML reading there are no elements to compare with, and the library's unknown
        // items are all that can still be named.
        if (!x.read) {
            compareUnread();
            return;
        }
        if (!x.wellFormed) {
            add(kNotWellFormed, x.errorAt == kNoOffset ? 0 : x.errorAt,
                "not well-formed XML: " + shown(x.error) + "; the readings are compared only up to here");
        }
        if (x.expansionExhausted) {
            add(kEntityExpansion, x.expansionExhaustedAt == kNoOffset ? 0 : x.expansionExhaustedAt,
                "the entity references expand to more than " + std::to_string(x.expansionBudget) +
                    " bytes of text (twice the file's size, at least 1 MiB), the most the check "
                    "expands for one file; from this reference on nothing more is expanded, and the XML "
                    "reader's texts are cut short");
        }
        // `same` asks about the first XML array, `libraryReadsAnXmlArray` about any. If the first
        // array has its name in single quotes and the second is written plainly, the library reads
        // the second: `same` is false and the first is reported as not recognised, but the
        // library's block is a real element and gets no array-in-comment finding.
        const XmlElement* array = x.arrays.empty() ? nullptr : &x.elements[x.arrays[0]];
        const bool same = lib().found && array != nullptr && lib().arrayAt == array->at;
        bool libraryReadsAnXmlArray = same;
        for (size_t index : x.arrays) {
            if (lib().found && x.elements[index].at == lib().arrayAt) libraryReadsAnXmlArray = true;
        }

        if (lib().found && !libraryReadsAnXmlArray) {
            const std::string missed =
                array != nullptr ? "; the array at " + where(array->at) + " is not read" : std::string();
            if (inComment(lib().arrayAt)) {
                add(kArrayInComment, lib().arrayAt,
                    "the library reads the sharedCameraInfo array in this comment, which an XML reader "
                    "skips" +
                        missed);
            } else if (inCdata(lib().arrayAt)) {
                add(kArrayInComment, lib().arrayAt,
                    "the library reads the sharedCameraInfo array in this CDATA section, which an XML reader "
                    "takes as text" +
                        missed);
            } else if (inInstruction(lib().arrayAt)) {
                add(kArrayInComment, lib().arrayAt,
                    "the library reads the sharedCameraInfo array in this processing instruction, which an "
                    "XML reader passes on as the instruction's data" +
                        missed);
            } else if (x.wellFormed) {
                add(kArrayInComment, lib().arrayAt,
                    "the library reads a sharedCameraInfo array here that an XML reader does not see as an "
                    "element" +
                        missed);
            }
        }
        // A near miss gets a finding of its own, which says more than that the array is missing.
        if (!lib().found && x.arrays.empty() && x.nearMisses.empty()) {
            // An empty array is how a product says that nothing is shared;
            // no array at all is what the library warns about.
            const std::string encoding = utf16() ? " (" + readAsAscii() + ")" : std::string();
            add(kArrayMissing, x.elements.empty() ? 0 : x.elements[0].at,
                length_ == 0
                    ? std::string("the file is empty: the library warns \"ODM config file is empty\" "
                                  "and shares no rear camera")
                    : "the file has no sharedCameraInfo array" + encoding +
                          ": the library warns \"sharedCameraInfo string-array not found in config "
                          "file\" and shares no rear camera; a product that shares none says so with "
                          "an empty <string-array name=\"sharedCameraInfo\"></string-array>");
        }
        if (array != nullptr && !same) {
            add(kArrayNotRecognised, array->at,
                "the library does not read this sharedCameraInfo array: " + whyArrayNotRead(*array));
        }
        if (x.arrays.empty() && !lib().found) {
            for (size_t index : x.nearMisses)
                if (admit(kArrayNotRecognised, x.elements[index].at))
                    add(kArrayNotRecognised, x.elements[index].at, whyNearMiss(x.elements[index]));
        }
        for (size_t index : x.arrays) {
            const XmlElement& e = x.elements[index];
            const XmlDetail& d = detail(e);
            if (d.childOfRoot || !admit(kArrayMisplaced, e.at)) continue;
            const std::string root = describeElement(x.elements[0]);
            add(kArrayMisplaced, e.at,
                (d.parent == kNoOffset
                     ? "this sharedCameraInfo array is the root element"
                     : "this sharedCameraInfo array is inside " + describeElement(x.elements[d.parent]) +
                           " opened at " + where(x.elements[d.parent].at) +
                           ", not a child of the root element " + root) +
                    ": resource tools take only the root element's children");
        }
        // Starts at 1 because the first array is dealt with above. A later one that the library
        // does read is passed over, as it is not ignored.
        for (size_t k = 1; k < x.arrays.size(); ++k) {
            const XmlElement& e = x.elements[x.arrays[k]];
            if ((lib().found && e.at == lib().arrayAt) || !admit(kSecondArray, e.at)) continue;
            add(kSecondArray, e.at,
                "another sharedCameraInfo array; the library reads only the first it recognises" +
                    (lib().found ? " (at " + where(lib().arrayAt) + ")" : std::string()) +
                    " and ignores this one");
        }
        for (size_t index : x.unexpected) {
            const XmlElement& e = x.elements[index];
            if (!admit(kElementUnexpected, e.at)) continue;
            const std::string& name = detail(e).name;
            std::string message =
                "the array holds <" + shown(name) +
                ">, which neither the library nor an XML reader takes as an item: only an "
                "element written <item> is one (names are case-sensitive, and a prefix makes "
                "another element)";
            // Up to two edits count as a slip, so "itm" gets the question while an unrelated name
            // does not.
            if (editDistanceUpTo2(name, "item") <= 2) message += "; did you mean <item>?";
            add(kElementUnexpected, e.at, message);
        }
        for (const std::pair<size_t, size_t>& stray : x.strayItems) compareStrayItem(stray, array);
        // Ends and items are compared only if both readings mean the same array; otherwise each
        // item would be reported for the one fact that the array was missed.
        if (same) {
            compareBlockEnd(*array);
            compareItems(*array);
        } else if (array != nullptr) {
            // The library misses this array: its unknown items would come up
            // only once that is fixed, so they are named now. Past the XML
            // reader's first error its items are a guess.
            const size_t errorAt = x.wellFormed ? kNoOffset : (x.errorAt == kNoOffset ? 0 : x.errorAt);
            for (const XmlItem& item : x.items) {
                const size_t at = element(item).at;
                if (item.empty() || sharedRearCameraOf(text(item)) != nullptr || at >= errorAt) continue;
                // The library's items are in file order: one lookup each, so
                // the cost stays linear in the two lists.
                const auto taken =
                    std::lower_bound(lib().items.begin(), lib().items.end(), at,
                                     [](const LibraryItem& li, size_t v) { return li.at < v; });
                // An item the library did take is left to the last loop, so that it is not
                // reported twice.
                if (taken != lib().items.end() && taken->at == at) continue;
                addUnknownItem(at, text(item), "would ignore it even once the library reads this array");
            }
        }
        // Runs whether or not the arrays match, since the registry gets these items in any case.
        for (const LibraryItem& li : lib().items) {
            if (check_.rearCameraOf(li) == nullptr) addUnknownItem(li.at, text(li), "ignores it");
        }
    }

    const char* text_;
    size_t length_;
    const LineIndex& lines_;
    FileCheck& check_;
    XmlQueries queries_;
    struct Kept {
        size_t order;  // in which the findings were made
        Finding finding;
    };
    // In the order made until keepFirstFindings sorts or cuts it; a trim in add keeps it below
    // twice the limit.
    std::vector<Kept> kept_;
    // Starts at kNoOffset, so offsets in the file are all admitted until the first cut. From then
    // on each cut can lower it or leave it, but not raise it.
    size_t keptUpTo_ = kNoOffset;  // findings from here on are only counted
};

// In UTF-16 a line break takes two bytes and their order matters, so the line index has to know
// both. Any other encoding is counted in single bytes.
LineUnits lineUnitsOf(const char* text, size_t length) {
    switch (detectXmlEncoding(text, length).kind) {
        case XmlEncodingKind::Utf16Le:
            return LineUnits::Utf16Le;
        case XmlEncodingKind::Utf16Be:
            return LineUnits::Utf16Be;
        default:
            return LineUnits::Bytes;
    }
}

// Standard input read whole, whatever it is (a pipe, a terminal, a file),
// and scanned as the library scans a file's text. False, with the system's
// reason, when a read fails.
SettingsFileScan readAndScanStandardInput(SharedCameraInfoScanner& scanner, std::unique_ptr<char[]>& text,
                                          std::string& reason) {
    SettingsFileScan file;
    size_t capacity = 64 * 1024;
    size_t length = 0;
    text.reset(new char[capacity]);
    for (;;) {
        // Grown before the read, not after, because a read into no space returns 0, which would
        // look like the end of the input.
        if (length == capacity) {
            std::unique_ptr<char[]> bigger(new char[capacity * 2]);
            std::memcpy(bigger.get(), text.get(), length);
            text = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t n = read(STDIN_FILENO, text.get() + length, capacity - length);
        if (n > 0) {
            length += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            reason = std::strerror(errno);
            text.reset();
            return file;
        }
    }
    file.read = true;
    file.length = length;
    // Scanned in one go after the end of the input, as the buffer moves to a new address whenever
    // it grows.
    scanner.finish(text.get(), length);
    file.scan = scanner.take();
    return file;
}

}  // namespace

const char kStandardInput[] = "-";

// A system error is reported in the system's words. Without one the file was opened but is of the
// wrong type, and its mode bits say which; a directory borrows the text of EISDIR, so that it
// reads like the usual message.
std::string whyNotRead(const WholeFileFailure& failure) {
    if (failure.error != 0) return std::strerror(failure.error);
    const mode_t type = static_cast<mode_t>(failure.fileType);
    if (S_ISDIR(type)) return std::strerror(EISDIR);
    const char* what = S_ISFIFO(type)                   ? "a FIFO"
                       : S_ISCHR(type) || S_ISBLK(type) ? "a device"
                       : S_ISSOCK(type)                 ? "a socket"
                                                        : "not a file";
    return std::string("not a regular file (") + what + ")";
}

const char* closeRearCameraName(const std::string& item) {
    const char* best = nullptr;
    // Starting at 3 makes a distance of 2 the largest accepted. The strict comparison below keeps
    // the first of several names that are equally close, and if none is close enough the result is
    // null.
    size_t bestDistance = 3;
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        const size_t d = editDistanceUpTo2(item, rear.item);
        if (d < bestDistance) {
            bestDistance = d;
            // Points into the static table, so the caller has nothing to free.
            best = rear.item;
        }
    }
    return best;
}

// Always returns a FileCheck: if the file could not be read or is too large, `readable` is not set
// and `reason` says why. Findings are made only when the whole file was read.
FileCheck checkFile(const std::string& path) {
    FileCheck check;
    check.file = path;
    std::unique_ptr<char[]> text;
    // The library's scan, its items taken as places in the file (which the
    // check keeps) rather than as copies of their texts.
    SharedCameraInfoPlaces places;
    // The callbacks below capture nothing and reach the reading through this pointer. `check` must
    // therefore stay where it is until the scan is over.
    places.context = &check.library;
    places.item = [](void* library, size_t at, size_t textAt, size_t textLength) {
        // Wrapped only in a file of more than 4 GiB, which is not compared.
        static_cast<LibraryReading*>(library)->items.push_back(
            {at, static_cast<uint32_t>(textAt - at), static_cast<uint32_t>(textLength)});
    };
    places.block = [](void* library, size_t at, size_t closeAt) {
        static_cast<LibraryReading*>(library)->arrayAt = at;
        static_cast<LibraryReading*>(library)->arrayCloseAt = closeAt;
    };
    SharedCameraInfoScanner scanner(places);
    std::string unreadable;
    SettingsFileScan file = path == kStandardInput ? readAndScanStandardInput(scanner, text, unreadable)
                                                   : readAndScanSettingsFile(path.c_str(), scanner, &text);
    if (!file.read) {
        check.library.items = std::deque<LibraryItem>();  // what a failed read had scanned
        check.reason = path == kStandardInput ? unreadable : whyNotRead(file.failure);
        return check;
    }
    // The scanner hands items on as it meets them, but a block that never
    // closes is no match at all: the library then takes none of them.
    if (!file.scan.blockFound) check.library = LibraryReading();
    // A file of exactly 0x7fffffff bytes is still compared; one byte more is refused. Because of
    // this test the 32-bit lengths stored by the callback are exact for all files that go further.
    if (file.length > kLargestCompared) {
        // libxml2 reads no more, and the items' places are kept in 32 bits.
        check.library.items = std::deque<LibraryItem>();
        check.reason = "larger than 2 GiB, which the checker does not compare";
        return check;
    }
    check.readable = true;
    // Moving the pointer leaves the bytes where they are, so what was recorded as offsets still
    // fits the text.
    check.text = std::move(text);
    check.length = file.length;
    // Built after the text has reached its final owner and before the Checker, which takes a
    // reference to it.
    check.lines.reset(
        new LineIndex(check.text.get(), check.length, lineUnitsOf(check.text.get(), check.length)));
    Checker(check).run(file.scan);
    return check;
}

// Defined here, where LineIndex is a complete type, as a unique_ptr needs to delete one.
FileCheck::FileCheck() = default;
FileCheck::~FileCheck() = default;
FileCheck::FileCheck(FileCheck&&) noexcept = default;
FileCheck& FileCheck::operator=(FileCheck&&) noexcept = default;

Position FileCheck::positionOf(size_t at) const {
    // A file that was not read has no line index, and the answer is then a default Position.
    if (lines == nullptr) return Position();
    return lines->at(at < length ? at : length);
}

}  // namespace zelt_settings_check
