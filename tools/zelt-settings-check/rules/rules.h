// The rules that turn the two readings of a file into findings, and what
// they share: the file, both readings, the store of findings, and the ways
// the messages describe elements and places. Each rule is a function of its
// own; the comparison runs them in the order of kRules (findings at one
// place keep the order their rules are run in).
#ifndef ZELT_SETTINGS_RULES_H
#define ZELT_SETTINGS_RULES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "read/file_view.h"
#include "rules/finding_store.h"
#include "zelt_fileCheck.h"
#include "zelt_findingKinds.h"
#include "zelt_xmlReading.h"

namespace zelt_settings_check {

constexpr char kArrayCloseTag[] = "</string-array>";
constexpr char kItemOpenTag[] = "<item>";
constexpr char kItemCloseTag[] = "</item>";

class RuleContext {
public:
    RuleContext(const FileView& file, const LibraryReading& library, const XmlReading& xml,
                FindingStore& store)
        : file(file), lib(library), xml(xml), store_(store) {}

    const FileView& file;
    const LibraryReading& lib;
    const XmlReading& xml;

    // Whether a finding of `kind` at `at` is to be made: not past the XML
    // reader's first error for a kind that compares against it, and not
    // past the findings kept (then counted). Rules ask before they build a
    // message that costs something.
    bool admit(FindingKind kind, size_t at);
    void add(FindingKind kind, size_t at, std::string message);
    // Findings of records the XML reading dropped: counted, never kept.
    void countDropped(FindingKind kind, size_t n) { store_.countNotKept(kind, n); }

    // The XML's first sharedCameraInfo array, or null; and whether the
    // library reads that very array.
    const XmlElement* xmlArray() const { return xml.arrays.empty() ? nullptr : &xml.elements[xml.arrays[0]]; }
    bool libraryReadsXmlArray() const {
        const XmlElement* array = xmlArray();
        return lib.found && array != nullptr && lib.arrayAt == array->at;
    }

    std::string_view text(const LibraryItem& item) const {
        return std::string_view(file.text() + item.at + item.textOffset, item.textLength);
    }
    std::string_view text(const XmlItem& item) const { return xml.textOf(item, file.text()); }
    const XmlDetail& detail(const XmlElement& e) const;
    // "<name>" or "<name name="value">", from the details where there are
    // any, else from the start tag as written.
    std::string describeElement(const XmlElement& e) const;
    // "LINE:COLUMN", and " (in a comment)" and the like where markup holds it.
    std::string whereInMarkup(size_t at) const;
    bool utf16() const;
    // The library's scanner matches ASCII bytes: in UTF-16 it sees no tag.
    std::string readAsAscii() const;
    // The innermost element around the library's item `l`, or kNoOffset.
    size_t around(size_t l) const;
    // Whether the library takes an item whose <item> stands at `at`: one
    // lookup in its items, which are in file order.
    bool libraryTakesItemAt(size_t at) const;
    // An item-unknown for `item`, the registry's `consequence` said, with a
    // hint where a rear camera's name is close.
    void addUnknownItem(size_t at, std::string_view item, const char* consequence);

private:
    bool pastTheXmlError(FindingKind kind, size_t at) const;
    std::string describe(const XmlElement& e) const;
    FindingStore& store_;
    mutable std::vector<std::string> described_;  // by index into xml.elements
};

// "A; B; C".
std::string joined(const std::vector<std::string>& parts);

// The recognised name that `item` is close to (case aside, or within two
// edits), or null.
const char* closeRearCameraName(const std::string& item);

// Entity declarations: one past the '>' that ends the declaration at `at`,
// whether `at` lies in the one at `declaration` (kNoOffset: none), and
// "the entity "NAME" (declared at LINE:COL)".
size_t declarationEnd(const RuleContext& c, size_t at);
bool insideDeclaration(const RuleContext& c, size_t declaration, size_t at);
std::string entityNamed(const RuleContext& c, const std::string& name, size_t declaration);
// An item-from-entity for the XML's item at `index`.
void addItemFromEntity(RuleContext& c, size_t index);

// The rules of a file the XML reader reads, in the order they run.
void notWellFormed(RuleContext& c);
void entityExpansion(RuleContext& c);
void arrayInComment(RuleContext& c);
void arrayMissing(RuleContext& c);
void arrayNotRecognised(RuleContext& c);
void lookAlikes(RuleContext& c);
void arrayMisplaced(RuleContext& c);
void secondArray(RuleContext& c);
void elementUnexpected(RuleContext& c);
void itemOutsideArray(RuleContext& c);
void blockRunsOn(RuleContext& c);
void itemsCompared(RuleContext& c);
void unreadArrayItems(RuleContext& c);
void libraryItemsUnknown(RuleContext& c);
void arrayFromEntity(RuleContext& c);
void externalEntities(RuleContext& c);
void bomContradicts(RuleContext& c);
// ... and of one it does not read.
void encodingUnsupported(RuleContext& c);

using Rule = void (*)(RuleContext&);
constexpr Rule kRules[] = {
    bomContradicts,   notWellFormed,       entityExpansion,    externalEntities, arrayInComment,
    arrayMissing,     arrayFromEntity,     arrayNotRecognised, lookAlikes,       arrayMisplaced,
    secondArray,      elementUnexpected,   itemOutsideArray,   blockRunsOn,      itemsCompared,
    unreadArrayItems, libraryItemsUnknown,
};
constexpr Rule kUnreadRules[] = {encodingUnsupported, libraryItemsUnknown};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_RULES_H
