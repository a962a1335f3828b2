/*
 * Gives the rules their way into the finding store and the wording for elements and places. A rule
 * asks admit before building a costly message and then calls add, which fills in the position and
 * passes the finding on. Both hold back findings at or past the XML reader's first error when
 * their kind depends on that reading. Lookups by item are binary searches and need their lists
 * sorted. Descriptions are cached by const methods without a lock, so threads must not share a
 * context unguarded.
 */
#include <algorithm>
#include <cctype>
#include <utility>

#include "rules/rules.h"
#include "text/text_forms.h"

namespace zelt_settings_check {

namespace {

// Taking the byte as unsigned lets values from 0x80 up count as part of a name, so a UTF-8 name is
// not cut in the middle.
bool isNameByte(unsigned char c) {
    return c > ' ' && c != '/' && c != '>' && c != '=' && c != '"' && c != '\'';
}

}  // namespace

// With the error at 500, a finding at 499 stands and one at 500 does not. When the error has no
// known offset, the limit is 0 and all findings of such kinds are held back.
bool RuleContext::pastTheXmlError(FindingKind kind, size_t at) const {
    if (xml.wellFormed || !kindInfo(kind).needsXmlReading) return false;
    return at >= (xml.errorAt == kNoOffset ? 0 : xml.errorAt);
}

bool RuleContext::admit(FindingKind kind, size_t at) {
    // The order matters: the store counts what it refuses, and a finding held back because of the
    // XML error must not be counted.
    return !pastTheXmlError(kind, at) && store_.admit(kind, at);
}

void RuleContext::add(FindingKind kind, size_t at, std::string message) {
    // Checked again for callers that did not ask admit first.
    if (pastTheXmlError(kind, at)) return;
    Finding f;
    f.kind = kind;
    f.at = at;
    f.position = file.position(at);
    f.message = std::move(message);
    store_.add(std::move(f));
}

const XmlDetail& RuleContext::detail(const XmlElement& e) const {
    static const XmlDetail kNone;
    return e.detail != kNoOffset ? xml.details[e.detail] : kNone;
}

std::string RuleContext::describeElement(const XmlElement& e) const {
    // Many findings can name one element (each item after the array's end,
    // say, names what holds it), whose start tag may be megabytes long: each
    // is described once.
    const size_t index = &e >= xml.elements.data() && &e < xml.elements.data() + xml.elements.size()
                             ? static_cast<size_t>(&e - xml.elements.data())
                             : kNoOffset;
    if (index != kNoOffset) {
        if (described_.size() <= index) described_.resize(index + 1);
        // An empty string marks an element not yet described, which works because describe returns
        // at least "<>".
        if (!described_[index].empty()) return described_[index];
    }
    std::string description = describe(e);
    if (index != kNoOffset) described_[index] = description;
    return description;
}

std::string RuleContext::describe(const XmlElement& e) const {
    if (e.detail != kNoOffset) {
        const XmlDetail& d = detail(e);
        if (d.hasName) return "<" + shown(d.name) + " name=\"" + shown(d.nameValue) + "\">";
        return "<" + shown(d.name) + ">";
    }
    const std::string_view tag = file.view(e.at, e.startTagEnd + 1);
    if (tag.empty()) return "<>";
    size_t n = 1;
    while (n < tag.size() && isNameByte(static_cast<unsigned char>(tag[n]))) ++n;
    std::string out = "<" + shown(tag.substr(1, n - 1));
    // Looks for a name attribute in the tag as written. In <string-array name="x"> the element
    // name ends at 13, "name" is found at 14, the quote at 19 and its partner at 21, which leaves
    // x. A candidate that fails a check moves the search on by four bytes.
    for (size_t at = tag.find("name", n); at != std::string_view::npos; at = tag.find("name", at + 4)) {
        // Whitespace must come before it, so the end of "filename" or "android:name" is not taken
        // for the attribute.
        if (!std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        size_t p = at + 4;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
        // The value ends at the same kind of quote that opened it, so an apostrophe inside double
        // quotes does not cut it short.
        const size_t close = tag.find(tag[p], p + 1);
        if (close == std::string_view::npos) continue;
        out += " name=\"" + shown(tag.substr(p + 1, close - p - 1)) + "\"";
        break;
    }
    return out + ">";
}

std::string RuleContext::whereInMarkup(size_t at) const {
    const Markup markup = file.markupAround(xml, at);
    if (markup == Markup::None) return file.where(at);
    return file.where(at) + " (in " + markupName(markup) + ")";
}

bool RuleContext::utf16() const {
    return xml.encoding.kind == XmlEncodingKind::Utf16Le || xml.encoding.kind == XmlEncodingKind::Utf16Be;
}

std::string RuleContext::readAsAscii() const {
    return "the file is encoded in " + shown(xml.encoding.name) +
           ", and the library reads its bytes as ASCII";
}

// The XML reading answers for each library item, keeping only what is not
// its first array.
size_t RuleContext::around(size_t l) const {
    const std::vector<std::pair<size_t, size_t>>& a = xml.around;
    // Needs the pairs sorted by item index. If the only pair is (3, 17), item 3 lies in element 17
    // and item 2 in the first array.
    const auto it = std::lower_bound(
        a.begin(), a.end(), l, [](const std::pair<size_t, size_t>& p, size_t v) { return p.first < v; });
    if (it != a.end() && it->first == l) return it->second;
    return xml.arrays.empty() ? kNoOffset : xml.arrays[0];
}

bool RuleContext::libraryTakesItemAt(size_t at) const {
    const auto taken = std::lower_bound(lib.items.begin(), lib.items.end(), at,
                                        [](const LibraryItem& li, size_t v) { return li.at < v; });
    return taken != lib.items.end() && taken->at == at;
}

void RuleContext::addUnknownItem(size_t at, std::string_view item, const char* consequence) {
    // Asked before the search for a close name, so that items past the findings kept cost no
    // comparison.
    if (!admit(FindingKind::ItemUnknown, at)) return;
    std::string message = quoted(item) + " names no rear camera, so the registry " + consequence;
    if (const char* close = closeRearCameraName(std::string(item)))
        message += std::string("; did you mean ") + close + "?";
    add(FindingKind::ItemUnknown, at, message);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

}  // namespace zelt_settings_check
