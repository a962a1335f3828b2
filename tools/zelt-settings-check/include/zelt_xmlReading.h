// What an XML reader (libxml2) makes of a settings file, with the byte offset
// of every construct the checker compares against the library's reading.
//
// What the check holds, besides the file itself (read whole, as the library
// reads it) and libxml2's window on it: libxml2's tree only for the element
// being read, with nothing of the file's content (every element is freed at
// its end tag; an item's text, CDATA and references are gathered as they are
// parsed, and text, comments and instructions make no node); 24 bytes for
// each item of the first array (its text is the file's bytes where it stands
// as written, else it is kept once in XmlTextPool's blocks); 16 bytes for
// each item the library takes; 16 bytes of line index per 4 KiB; a decoded
// copy of an ISO-8859 or UTF-16 file, of exactly its decoded size; records
// only for the elements the comparison names, and at most about 10,000
// arrays, look-alikes, stray children, stray items, items with attributes
// and findings (the others counted; a list of attribute names kept as far
// as a finding shows it); and the text built by expanding references, held
// to one budget per file (twice its size, at least 1 MiB). No element, line
// or comment costs anything of its own: the densest case, an array of
// <item>X</item> with 40 bytes for every 14 of the file, comes to 2.9 times
// its size beside the file, and expanded text adds at most its budget.
//
// The XML's reading is libxml2's, as an XML processor that reads the
// internal subset and nothing else makes it: internal entities substituted
// (each reference counts what its replacement text builds, elements too, at
// the reference's place), the internal subset's attribute defaults applied,
// and nothing loaded from outside the file: no network, no external entity,
// external DTD or parameter entity (the process's entity loader and the
// parser's own resolveEntity and externalSubset handlers refuse every
// request). libxml2's options cannot say this alone (its option for
// attribute defaults also loads the external subset, its option for
// substitution also loads external entities), so neither is set: the
// defaults reach the tree through the start-element handler, and the
// reader expands references itself, within the file's budget. libxml2's own
// limits on entity amplification and text node size stay on. Each element
// an entity brings costs 24 bytes of that budget (so a file of references to
// one item costs no more than its budget), and each general entity declared
// 16 bytes. A file that is not well-formed is still read as far as libxml2's
// recovery goes (up to a bound on the number of errors), so the comparison
// can say more than "broken".
#ifndef ZELT_SETTINGS_XML_READING_H
#define ZELT_SETTINGS_XML_READING_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelt_settings_check {

constexpr size_t kNoOffset = static_cast<size_t>(-1);

// The most of a list of attribute names that a finding shows.
constexpr size_t kShownListBytes = 120;

// An element as written in the file: its start tag [at, startTagEnd] (the
// '>' or the '/' of "/>"), its end tag from endTagAt, and `end` one past its
// last byte. kNoOffset where the file has no such tag (an element closed only
// by libxml2's recovery has no end tag of its own).
struct XmlElement {
    size_t at = kNoOffset;
    size_t startTagEnd = kNoOffset;
    size_t endTagAt = kNoOffset;
    size_t end = kNoOffset;
    bool selfClosing = false;
    size_t detail = kNoOffset;  // index into XmlReading::details, for the elements compared
};

// Name and attributes, kept only for the elements the checker compares: the
// sharedCameraInfo arrays, what looks meant as one, and the first array's
// children.
struct XmlDetail {
    std::string name;  // qualified name, as written
    // For an array: the element it is a child of (index into
    // XmlReading::elements, kNoOffset for none, as for the root element), and
    // whether that is the root element.
    size_t parent = kNoOffset;
    bool childOfRoot = false;
    bool hasName = false;
    std::string nameValue;            // the value of its attribute `name`
    bool hasOtherAttributes = false;  // attributes or namespace declarations besides `name`
    // Their names, comma separated: as far as a finding shows the list (its
    // first kShownListBytes bytes), and the whole list's size. A DTD can
    // give each of ten thousand elements hundreds of namespace declarations.
    std::string otherAttributes;
    size_t otherAttributesSize = 0;
    // For an element that only looks like the array: its attribute that
    // stands for `name` (compared without case) and that attribute's value.
    std::string looseAttribute;
    std::string looseValue;
    // `name` is not written in the tag: the internal subset's <!ATTLIST>
    // gives it as a default (see XmlReading::nameDefaultAt).
    bool nameDefaulted = false;
    // An element an entity's replacement text brings: the entity whose text
    // holds its start tag, that entity's declaration (the '<' of <!ENTITY,
    // kNoOffset when not known) and, when it lies inside another element the
    // entity brings, that element's name (empty when the element stands
    // where the reference does).
    bool fromEntity = false;
    std::string entityName;
    size_t entityDeclaration = kNoOffset;
    std::string entityParent;
};

// One `item` child of the first array, in 24 bytes whatever it holds (an
// array may have millions): its element's offsets as in XmlElement, 32 bits
// wide (the XML reader takes files of at most 2 GiB), kNoItemOffset for
// none; its text as the XML reader gives it (references decoded, CDATA as
// text, trimmed of space, tab, CR and LF; may be empty); and what its start
// tag and content hold. Read them through XmlReading's elementOf, textOf and
// detailOf.
//
// An item an entity's replacement text brings (fromEntity) stands at the
// reference: `at` its '&', `end` one past its ';', `startTagEnd` the '<' of
// the declaration of the entity whose text holds the item's start tag
// (kNoItemOffset when not known), `endTagAt` kNoItemOffset; its text is
// always kept in XmlReading::texts.
constexpr uint32_t kNoItemOffset = UINT32_MAX;
struct XmlItem {
    uint32_t at = kNoItemOffset;
    uint32_t startTagEnd = kNoItemOffset;
    uint32_t endTagAt = kNoItemOffset;
    uint32_t end = kNoItemOffset;
    // kNoItemOffset: the text is the content between its tags as it stands
    // in the file, trimmed (the usual item, kept as no more than that);
    // else an index into XmlReading::texts.
    uint32_t text = kNoItemOffset;
    bool selfClosing : 1;
    bool attributes : 1;
    bool comment : 1;
    bool cdata : 1;
    bool childElement : 1;
    bool processingInstruction : 1;
    bool entityReference : 1;
    bool emptyText : 1;
    bool fromEntity : 1;
    // Its content refers to an external entity (or one declared nowhere in
    // the file), which the reader does not read: its text may be more.
    bool externalEntity : 1;
    XmlItem()
        : selfClosing(false),
          attributes(false),
          comment(false),
          cdata(false),
          childElement(false),
          processingInstruction(false),
          entityReference(false),
          emptyText(true),
          fromEntity(false),
          externalEntity(false) {}
    bool empty() const { return emptyText; }
};

static_assert(sizeof(XmlItem) == 24, "an item costs 24 bytes");

// Texts kept one after another in blocks that never move nor grow: a string
// that doubled as it grew would hold up to twice what it holds, and copy it
// all on the way. A text equal to the one added just before it is kept once
// (an entity repeated in every item is the usual way to a large pool).
class XmlTextPool {
public:
    // The index of `text`, kept.
    uint32_t add(std::string_view text);
    std::string_view at(uint32_t index) const { return texts_[index]; }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the first byte unused in the open block
    size_t left_ = 0;       // how many are left there
    std::deque<std::string_view> texts_;
};

struct XmlSpan {
    size_t at;
    size_t end;  // one past the last byte
};

// How the file's bytes are encoded, as the XML reader takes them.
enum class XmlEncodingKind {
    Utf8,        // also ASCII and a file that declares nothing
    SingleByte,  // ISO-8859-1 to -16: one byte a character
    Utf16Le,
    Utf16Be,
    Other,  // not read: EBCDIC, UCS-4 or any other declared encoding
};

struct XmlEncoding {
    XmlEncodingKind kind = XmlEncodingKind::Utf8;
    std::string name;  // as the file declares it, or as its first bytes say
    // A UTF-8 byte order mark with a declaration of another encoding: that
    // encoding, as declared. XML readers part ways on such a file; the check
    // reads it as the byte order mark says (UTF-8) and ignores the
    // declaration.
    std::string contradicted;
};

// A reference in the file's content whose replacement the reader does not
// have: to an external entity (never loaded), or to an entity declared
// nowhere in the file (which the external DTD or an external parameter
// entity may declare; neither is read).
struct XmlUnreadEntity {
    size_t at;           // the reference's '&'
    size_t declaration;  // the '<' of the external entity's <!ENTITY, kNoOffset for none
    std::string name;    // the entity not read: the external one, or the undeclared one
};

// From a byte order mark, the first bytes of an XML declaration, or the
// encoding it declares.
XmlEncoding detectXmlEncoding(const char* text, size_t length);

struct XmlReading {
    XmlEncoding encoding;
    bool read = true;  // false for an encoding of kind Other: nothing below is filled
    // libxml2 (or the decoding for it) ran out of memory: nothing below
    // holds, and no finding may be made from it.
    bool outOfMemory = false;
    // Only fatal errors and namespace errors make a file ill-formed, as for
    // libxml2's own flags; validity errors (the checker does not validate)
    // are not counted.
    bool wellFormed = false;
    std::string error;  // libxml2's first error message, when not well-formed
    size_t errorAt = kNoOffset;
    // Records only for the elements the comparison names: the root element,
    // arrays and look-alikes with their parents, the first array's children
    // other than items (an item is its own record, XmlItem), and the answers
    // to the queries. Not in document order.
    std::vector<XmlElement> elements;
    std::vector<XmlDetail> details;
    // The string-array elements named exactly sharedCameraInfo, in document
    // order (indices into elements); the first is the array the XML says.
    std::vector<size_t> arrays;
    // The <item> children of the first array. Names are taken as written, as
    // the library takes them: a default namespace changes nothing, and
    // <x:item> is another element. An empty item is kept only where the
    // library takes an item at the same place (elsewhere both skip it).
    std::deque<XmlItem> items;  // a deque, as for the library's items
    // The item texts that are not the file's bytes as they stand.
    XmlTextPool texts;
    // The details of items with attributes: (index into items, index into
    // details), in item order.
    std::vector<std::pair<uint32_t, uint32_t>> itemDetails;
    // The first array's other child elements (indices into elements, with
    // details).
    std::vector<size_t> unexpected;
    // Elements that look meant as the array: string-array and name compared
    // without case, the value without case and surrounding space and within
    // two edits of sharedCameraInfo.
    std::vector<size_t> nearMisses;
    // <item> elements without attributes outside any array, a style or
    // plurals (a child of the root after the array's end, say), which
    // neither reading takes: (the item's record, its parent's record or
    // kNoOffset for none, as for the root element), in document order.
    std::vector<std::pair<size_t, size_t>> strayItems;
    // Comments, CDATA sections and processing instructions, in document
    // order: with XmlQueries, only those that hold one of its places.
    std::vector<XmlSpan> comments;
    std::vector<XmlSpan> cdata;
    std::vector<XmlSpan> instructions;
    // The text built from the file (item texts and the attribute values
    // read, references expanded) is held to one budget per file: twice its
    // size, at least 1 MiB. Once it is spent nothing more is expanded and
    // the texts read from then on are cut short.
    size_t expansionBudget = 0;
    bool expansionExhausted = false;
    size_t expansionExhaustedAt = kNoOffset;  // the reference being expanded then
    // References whose replacement the reader does not have, in document
    // order (the first 10,000; the others counted in dropped).
    std::vector<XmlUnreadEntity> unreadEntities;
    // The external DTD the file names (its system identifier, else its
    // public one; empty for none), which is never read.
    std::string externalSubset;
    // The '<' of the first <!ATTLIST that gives string-array's `name` a
    // default, kNoOffset for none.
    size_t nameDefaultAt = kNoOffset;
    // The answers to XmlQueries::around that are not the first array, as
    // (query index, element index or kNoOffset for none), in query order.
    std::vector<std::pair<size_t, size_t>> around;
    // The element whose own end tag starts at XmlQueries::endTagAt.
    size_t closedAtEndTag = kNoOffset;
    // Past the first 10,000 of each, these are not kept, only counted here
    // (before the reader's first error; past it nothing is compared): later
    // sharedCameraInfo arrays (and how many of them are not children of the
    // root element), the first array's other children, look-alikes, and
    // stray items (those where the library takes no item).
    struct Dropped {
        size_t arrays = 0;
        size_t arraysBelowRoot = 0;
        size_t unexpected = 0;
        size_t nearMisses = 0;
        size_t strayItems = 0;
        size_t unreadEntities = 0;
    } dropped;

    // An item's element as an XmlElement (without details: see detailOf).
    XmlElement elementOf(const XmlItem& item) const;
    // An item's text; `file` is the text readXml was given.
    std::string_view textOf(const XmlItem& item, const char* file) const;
    // The details of the item at `index` in items, or null (an item without
    // attributes, or one past the 10,000 with attributes kept).
    const XmlDetail* detailOf(size_t index) const;
};

// What the comparison asks about places in the file, answered while the file
// is parsed (so that no element needs a record just in case).
struct XmlQueries {
    // `count` sorted offsets (the library's items), offsetOf(context, i) the
    // i-th: the innermost element around each, one that starts before it and
    // ends after it.
    size_t count = 0;
    const void* context = nullptr;
    size_t (*offsetOf)(const void* context, size_t i) = nullptr;
    size_t arrayAt = kNoOffset;   // the library's opening tag
    size_t endTagAt = kNoOffset;  // the library's closing tag

    size_t at(size_t i) const { return offsetOf(context, i); }
    size_t firstAtOrAfter(size_t offset) const;  // the index of the first offset >= `offset`, or count
    bool has(size_t offset) const;               // one of the offsets is `offset`
};

// Offsets are bytes of the file as given, whatever its encoding (`encoding`,
// detectXmlEncoding's answer for the same text): a file in ISO-8859 or
// UTF-16 is decoded to UTF-8 for libxml2, and every offset is mapped back
// (libxml2's own count of bytes consumed is not exact for converted input).
XmlReading readXml(const char* text, size_t length, const XmlEncoding& encoding, const std::string& fileName,
                   const XmlQueries* queries = nullptr);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_XML_READING_H
