// The rules about items: the array's other children, items outside any
// array, each item of the array the library reads against the library's,
// and items that name no rear camera.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rules/rules.h"
#include "text/edit_distance.h"
#include "text/text_forms.h"

namespace zelt_settings_check {

namespace {

// Gathers the reasons the library passes over an item that the XML reader took. Reasons in the
// item's own markup add up, so one item can show several; its place after the library's block, and
// then the general sentence, are used only when nothing before them applied.
std::string whyItemIgnored(const RuleContext& c, size_t index) {
    const XmlItem& item = c.xml.items[index];
    const XmlElement e = c.xml.elementOf(item);
    std::vector<std::string> why;
    if (item.attributes) {
        static const XmlDetail kNone;
        const XmlDetail* found = c.xml.detailOf(index);
        const XmlDetail& d = found != nullptr ? *found : kNone;
        std::string names = d.hasName ? "name" : "";
        // The size is kept apart from the text because the other attributes count by
        // otherAttributesSize, not by the length of the text held for them. A name attribute and
        // others of size 10 give 4 + 2 + 10 = 16.
        size_t size = names.size();
        if (d.hasOtherAttributes) {
            const std::string separator = names.empty() ? "" : ", ";
            names += separator + d.otherAttributes;
            size += separator.size() + d.otherAttributesSize;
        }
        // Attributes already mean that the tag is not the bare <item>, so the check of its
        // spelling is left to items without any, such as one written "<item >".
        why.push_back("it has attributes (" + shown(names, size) + ")");
    } else if (!c.file.rawIs(e.at, kItemOpenTag) && !e.selfClosing) {
        why.push_back("its opening tag is written " + quoted(c.file.raw(e.at, e.startTagEnd + 1)) +
                      ", and the library needs exactly <item>");
    }
    if (item.comment) why.push_back("a comment inside");
    if (item.cdata) why.push_back("a CDATA section inside");
    if (item.childElement) why.push_back("an element inside");
    if (item.processingInstruction) why.push_back("a processing instruction inside");
    // An item without an end tag has no bytes to compare, hence the kNoOffset test first. "</item
    // >" is well-formed XML but fails the byte comparison.
    if (e.endTagAt != kNoOffset && !c.file.rawIs(e.endTagAt, kItemCloseTag)) {
        why.push_back("its closing tag is written " + quoted(c.file.raw(e.endTagAt, e.end)) +
                      ", and the library needs exactly </item>");
    }
    // Asked only when the item's own markup gave no reason: an item written just as the library
    // needs is still skipped once the block has closed. arrayCloseAt is used only when the library
    // found its array.
    if (why.empty() && c.lib.found && e.at > c.lib.arrayCloseAt) {
        why.push_back("it comes after the </string-array> at " + c.file.where(c.lib.arrayCloseAt) +
                      " where the library's block ends");
    }
    if (why.empty()) why.push_back("the library's pattern does not match it");
    return joined(why);
}

// Explains two readings that start at the same offset but disagree on the text, or where the XML
// reader's item is empty. It looks for causes in the bytes, and falls back to a general sentence
// so that the message has a reason even when neither check applies.
std::string whyItemDiffers(const RuleContext& c, const LibraryItem& li, const XmlItem& xi) {
    std::vector<std::string> why;
    const XmlElement e = c.xml.elementOf(xi);
    // Without an end tag (the XML reader stopped inside the item), up to the
    // next tag.
    size_t contentEnd = e.endTagAt;
    if (contentEnd == kNoOffset) {
        const char* text = c.file.text();
        const size_t length = c.file.length();
        // The bounds test keeps the unsigned length from wrapping when the start tag ends the
        // file. With startTagEnd 9 and length 10 there is nothing to search, so the content is the
        // empty range from 10 to 10.
        const void* lt = e.startTagEnd + 1 < length
                             ? std::memchr(text + e.startTagEnd + 1, '<', length - e.startTagEnd - 1)
                             : nullptr;
        contentEnd = lt != nullptr ? static_cast<size_t>(static_cast<const char*>(lt) - text) : length;
    }
    const std::string content = c.file.raw(e.startTagEnd + 1, contentEnd);
    // The raw bytes are searched because a reference that the XML reader has expanded no longer
    // shows in its text.
    if (content.find('&') != std::string::npos) {
        why.push_back(xi.entityReference
                          ? "the library does not decode references; the XML reader expands "
                            "internal entities within libxml2's bounds and loads no external one"
                          : "the library does not decode references");
    }
    if (c.text(li).find_first_of("\v\f") != std::string_view::npos) {
        why.push_back("the library keeps a vertical tab or form feed, which is not even allowed in XML");
    }
    if (why.empty()) why.push_back("the two read the bytes differently");
    return joined(why);
}

// Why the library's item `l`, which the XML reader has no item for, stands
// where it does.
std::string whyItemExtra(const RuleContext& c, size_t l, const XmlElement& array) {
    const LibraryItem& li = c.lib.items[l];
    // Markup is asked about first: inside a comment, say, the item is hidden from the XML reader
    // whatever element surrounds it.
    const Markup markup = c.file.markupAround(c.xml, li.at);
    if (markup != Markup::None) return std::string("it is inside ") + markupName(markup);
    const size_t in = c.around(l);
    // An array with no known end cannot have items after it, so this case is skipped and the
    // element around the item decides.
    if (array.end != kNoOffset && li.at >= array.end) {
        std::string why = "it lies after the array's end at " + c.file.where(array.endTagAt);
        if (in != kNoOffset) {
            why += ", in " + c.describeElement(c.xml.elements[in]) + " opened at " +
                   c.file.where(c.xml.elements[in].at);
        }
        return why;
    }
    // When the innermost element is the array itself there is no nested element to name, and the
    // general sentence below is used.
    if (in != kNoOffset && c.xml.elements[in].at != array.at) {
        return "it is inside " + c.describeElement(c.xml.elements[in]) + " opened at " +
               c.file.where(c.xml.elements[in].at) + ", not an item of the array";
    }
    return "the XML reader sees no item of the array there";
}

}  // namespace

// Reports the child elements of the array that are not items. The name hint allows two edits, so
// <itm>, one letter short, gets it. Records the XML reading dropped have no offset to report here,
// so they are added to the counts after the loop.
void elementUnexpected(RuleContext& c) {
    for (size_t index : c.xml.unexpected) {
        const XmlElement& e = c.xml.elements[index];
        if (!c.admit(FindingKind::ElementUnexpected, e.at)) continue;
        const std::string& name = c.detail(e).name;
        std::string message = "the array holds <" + shown(name) +
                              ">, which neither the library nor an XML reader takes as an item: only an "
                              "element written <item> is one (names are case-sensitive, and a prefix makes "
                              "another element)";
        if (editDistanceUpTo2(name, "item") <= 2) message += "; did you mean <item>?";
        c.add(FindingKind::ElementUnexpected, e.at, message);
    }
    c.countDropped(FindingKind::ElementUnexpected, c.xml.dropped.unexpected);
}

// An <item> outside any array: neither reading takes it, and whoever wrote
// it believes that camera shared. Where the library takes an item there,
// item-extra says what it makes of it instead.
void itemOutsideArray(RuleContext& c) {
    const XmlElement* array = c.xmlArray();
    for (const std::pair<size_t, size_t>& stray : c.xml.strayItems) {
        const XmlElement& e = c.xml.elements[stray.first];
        // The library is asked before admit because admit counts what it refuses: the other way
        // round, an item that item-extra reports could be counted under this kind as well.
        if (c.libraryTakesItemAt(e.at) || !c.admit(FindingKind::ItemOutsideArray, e.at)) continue;
        const std::string in = stray.second == kNoOffset
                                   ? std::string("it is the root element")
                                   : "inside " + c.describeElement(c.xml.elements[stray.second]) +
                                         " opened at " + c.file.where(c.xml.elements[stray.second].at);
        std::string arrayEnd;
        if (array == nullptr) {
            // The cases run from no array to an array without an end, and the entity case comes
            // before the end tag, so that an array brought by an entity is described by that
            // entity.
            arrayEnd = "the file has no sharedCameraInfo array";
        } else if (c.detail(*array).fromEntity) {
            arrayEnd = "the sharedCameraInfo array is the one " +
                       entityNamed(c, c.detail(*array).entityName, c.detail(*array).entityDeclaration) +
                       " brings at " + c.file.where(array->at);
        } else if (array->endTagAt != kNoOffset) {
            arrayEnd = "the sharedCameraInfo array ends at " + c.file.where(array->endTagAt);
        } else if (array->selfClosing) {
            arrayEnd = "the sharedCameraInfo array is the empty element at " + c.file.where(array->at);
        } else {
            arrayEnd = "the sharedCameraInfo array opened at " + c.file.where(array->at) + " has no end tag";
        }
        c.add(FindingKind::ItemOutsideArray, e.at,
              "this <item> is outside any array (" + in +
                  "), so neither the library nor an XML reader takes it as an item; " + arrayEnd);
    }
    c.countDropped(FindingKind::ItemOutsideArray, c.xml.dropped.strayItems);
}

// The array's items, both readings in file order side by side, where the
// library reads the XML's array.
void itemsCompared(RuleContext& c) {
    // The merge below pairs items by offset, which means something only when both readings are of
    // the same array.
    if (!c.libraryReadsXmlArray()) return;
    const XmlElement& array = *c.xmlArray();
    const std::deque<XmlItem>& xs = c.xml.items;
    const std::deque<LibraryItem>& ls = c.lib.items;
    size_t x = 0;
    // One round more than the library has items: in the last, lat is kNoOffset, which must lie
    // above every real offset, so the XML items left over are reported too. With library items at
    // 40 and 90 and XML items at 40, 60 and 90, the first round pairs 40, the second reports 60 as
    // ignored and pairs 90, and the last finds nothing left.
    for (size_t l = 0; l <= ls.size(); ++l) {
        const size_t lat = l < ls.size() ? ls[l].at : kNoOffset;
        for (; x < xs.size() && xs[x].at < lat; ++x) {
            if (xs[x].empty()) continue;  // both skip it
            // Such an item gets its own kind of finding, and the reasons about how its tags are
            // written are not looked for.
            if (xs[x].fromEntity) {
                if (c.admit(FindingKind::ItemFromEntity, xs[x].at)) addItemFromEntity(c, x);
                continue;
            }
            if (!c.admit(FindingKind::ItemIgnored, xs[x].at)) continue;
            c.add(FindingKind::ItemIgnored, xs[x].at,
                  "the library skips this item, which the XML reader reads as " + quoted(c.text(xs[x])) +
                      ": " + whyItemIgnored(c, x));
        }
        if (l == ls.size()) break;
        const LibraryItem& li = ls[l];
        // The inner loop stopped at the first XML item not before li, so equal offsets mean the
        // same <item>. Taking it with x++ here keeps it from being reported as ignored in the next
        // round.
        if (x < xs.size() && xs[x].at == li.at) {
            const XmlItem& xi = xs[x++];
            // admit is asked only when the readings differ, since a refusal is counted as a
            // finding.
            const bool differs = xi.empty() || c.text(xi) != c.text(li);
            if (differs && !c.admit(FindingKind::ItemDiffers, li.at)) continue;
            if (xi.empty()) {
                c.add(FindingKind::ItemDiffers, li.at,
                      "the library reads " + quoted(c.text(li)) +
                          ", the XML reader an empty item, which it drops: " + whyItemDiffers(c, li, xi));
            } else if (c.text(xi) != c.text(li)) {
                c.add(FindingKind::ItemDiffers, li.at,
                      "the library reads " + quoted(c.text(li)) + ", the XML reader " + quoted(c.text(xi)) +
                          ": " + whyItemDiffers(c, li, xi));
            }
            continue;
        }
        // No XML item starts here. x stays where it is, so the XML item it points to is still
        // compared with later library items.
        if (!c.admit(FindingKind::ItemExtra, li.at)) continue;
        c.add(FindingKind::ItemExtra, li.at,
              "the library takes " + quoted(c.text(li)) + " from here, but " + whyItemExtra(c, l, array));
    }
}

// Uses the library's reading alone, which lets it also run for a file the XML reader does not
// read. addUnknownItem asks admit itself, so no check is needed here.
void libraryItemsUnknown(RuleContext& c) {
    for (const LibraryItem& li : c.lib.items) {
        if (sharedRearCameraOf(c.text(li)) == nullptr) c.addUnknownItem(li.at, c.text(li), "ignores it");
    }
}

}  // namespace zelt_settings_check
