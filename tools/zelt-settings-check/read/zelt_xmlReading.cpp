#include "zelt_xmlReading.h"

#include "read/check_bounds.h"
#include "read/xml_encoding.h"
#include "text/case_fold.h"
#include "text/edit_distance.h"
#include "text/xml_space.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace zelt_settings_check {

namespace {

constexpr char kArrayElement[] = "string-array";
constexpr char kArrayName[] = "sharedCameraInfo";

// Entity references nest; a reference chain deeper than this is not followed
// (libxml2 refuses far shallower loops and bombs while parsing anyway).
constexpr int kMaxEntityDepth = 16;

// Arrays, look-alikes, the array's other children, stray items, items with
// attributes and answers to the queries are each kept up to about this many
// (a file can hold one in every few bytes); past them the comparison, which
// keeps as many findings, would only count them.
constexpr size_t kKeptRecords = kKeptFindings;

// Errors after which the parse stops (see onError).
constexpr size_t kMaxErrors = 100;

// What is left of the file's budget for expanded text, and where it ran out.
struct Expansion {
    size_t left = 0;
    bool exhausted = false;
    size_t exhaustedAt = kNoOffset;
    // The reference of the file being expanded (its '&'), when known: the
    // place to blame when the budget runs out inside it.
    size_t reference = kNoOffset;
};

// The file's bytes, handed to libxml2 as it asks for them.
struct MemoryStream {
    const char* text;
    size_t length;
    size_t at;
};

int readFromMemory(void* context, char* buffer, int len) {
    MemoryStream* s = static_cast<MemoryStream*>(context);
    const size_t left = s->length - s->at;
    const size_t n = len > 0 && static_cast<size_t>(len) < left ? static_cast<size_t>(len) : left;
    std::memcpy(buffer, s->text + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

// The external entity loader for the whole process: nothing is ever loaded,
// whatever the options or the document ask for.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The parser's own handlers for what lies outside the file, refused too:
// no entity is resolved, and the external subset is never read.
xmlParserInputPtr refuseToResolve(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void ignoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// What an entity's replacement holds besides text, worked out once for each
// entity (see factsOf).
constexpr uint8_t kFactsKnown = 1;
constexpr uint8_t kFactsInProgress = 2;
constexpr uint8_t kHoldsElement = 4;
constexpr uint8_t kHoldsComment = 8;
constexpr uint8_t kHoldsInstruction = 16;
// It refers to an external entity, or to one declared nowhere in the file:
// its replacement is more than the reader has.
constexpr uint8_t kHoldsUnread = 32;

// An element an entity brings costs this much of the file's budget: the
// record an item costs.
constexpr size_t kBroughtElementCost = sizeof(XmlItem);

// The attributes of a start tag are all written (none from a default).
constexpr size_t kAllWritten = static_cast<size_t>(-1);

void ignoreGenericError(void*, const char*, ...) {}

struct OpenElement {
    xmlNodePtr node;
    size_t at;
    size_t startTagEnd;
    size_t record;  // index into out->elements, kNoOffset while it has none
};

struct ParseState {
    xmlParserCtxtPtr main = nullptr;
    const char* text = nullptr;
    size_t length = 0;
    XmlReading* out = nullptr;
    startElementNsSAX2Func startElement = nullptr;
    endElementNsSAX2Func endElement = nullptr;
    commentSAXFunc comment = nullptr;
    cdataBlockSAXFunc cdataBlock = nullptr;
    processingInstructionSAXFunc instruction = nullptr;
    referenceSAXFunc reference = nullptr;
    charactersSAXFunc characters = nullptr;
    ignorableWhitespaceSAXFunc whitespace = nullptr;
    entityDeclSAXFunc entityDecl = nullptr;
    attributeDeclSAXFunc attributeDecl = nullptr;
    bool sawError = false;
    bool outOfMemory = false;
    size_t errors = 0;
    Expansion expansion;
    // The first sharedCameraInfo array, and its depth among the open
    // elements.
    xmlNodePtr firstArray = nullptr;
    size_t firstArrayElement = kNoOffset;
    size_t firstArrayDepth = 0;
    bool firstArrayRead = false;
    // Items of the first array whose end tag has not come yet (one, but for
    // recovery): the node, the index in out->items, and the item's text as
    // far as the parse has got (its text, CDATA and references expanded, at
    // every depth). Nothing of an item's content is kept in libxml2's tree,
    // so an item of millions of elements or comments costs its text alone.
    struct PendingItem {
        xmlNodePtr node;
        size_t index;
        std::string text;
    };
    std::vector<PendingItem> pendingItems;
    // The reference that an attribute's expansion is blamed on, for the tag
    // at blameTagAt (see attributeValue).
    size_t blameTagAt = kNoOffset;
    size_t blame = kNoOffset;
    // The last search back for an end tag: elements that recovery closes at
    // one place (the end of the file) ask the same question.
    size_t endTagSearchFrom = kNoOffset;
    size_t endTagSearchFound = kNoOffset;
    // The main document's open elements, outermost first; each node's
    // _private is its depth here plus one. An element gets a record in
    // out->elements only when the comparison needs one (see recordOf).
    std::vector<OpenElement> open;
    const XmlQueries* queries = nullptr;
    size_t nextQuery = 0;
    size_t nextQueryAt = kNoOffset;  // its offset, kNoOffset once all are answered
    size_t itemDetails = 0;          // items with attributes seen
    bool converted = false;          // `text` is the file decoded to UTF-8, not the file
    // The general entities declared (or met), 16 bytes each: an entity's
    // _private is its index here plus one. Its declaration's '<'
    // (kNoItemOffset when not known), what its replacement holds (the
    // kHolds... facts, once kFactsKnown), and the first entity it leaves
    // unread (its name).
    struct EntityRecord {
        uint32_t declaration;
        uint8_t facts;
        const xmlChar* unread;
    };
    std::vector<EntityRecord> entities;
    // The attributes of the start tag being noted that are written in it:
    // those past them are defaults the internal subset gives.
    size_t writtenAttributes = kAllWritten;
    // An entity's declaration is looked for back from the parser's place,
    // never before where the last look began: the DTD is read in order, so
    // each byte is looked at once (of the declarations a parameter entity's
    // text makes, all at its reference, only the first is found).
    size_t declarationsFrom = 0;
};

ParseState* stateOf(void* ctx) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return ctxt != nullptr ? static_cast<ParseState*>(ctxt->_private) : nullptr;
}

// The record of the open element at `depth`, made now if it has none.
size_t recordOf(ParseState& st, size_t depth) {
    OpenElement& o = st.open[depth];
    if (o.record == kNoOffset) {
        XmlElement e;
        e.at = o.at;
        e.startTagEnd = o.startTagEnd;
        o.record = st.out->elements.size();
        st.out->elements.push_back(e);
    }
    return o.record;
}

// Answers the queries at offsets before `upTo` (up to and including it when
// `inclusive`) with the innermost open element. Only answers other than the
// first array are kept: for the items of an array of millions, nothing.
void answerQueries(ParseState& st, size_t upTo, bool inclusive) {
    // Called at every tag: the next offset asked about is kept at hand.
    if (st.nextQueryAt == kNoOffset || (inclusive ? st.nextQueryAt > upTo : st.nextQueryAt >= upTo)) return;
    const XmlQueries& q = *st.queries;
    for (; st.nextQuery < q.count; ++st.nextQuery) {
        const size_t at = q.at(st.nextQuery);
        st.nextQueryAt = at;
        if (inclusive ? at > upTo : at >= upTo) return;
        if (!st.open.empty() && st.open.back().node == st.firstArray) continue;
        // Each answer kept stands for an item the library takes where the
        // XML has none, a finding: past the findings kept, none is needed.
        if (st.out->around.size() > kKeptRecords) continue;
        const size_t record = st.open.empty() ? kNoOffset : recordOf(st, st.open.size() - 1);
        st.out->around.push_back({st.nextQuery, record});
    }
    st.nextQueryAt = kNoOffset;
}

// Where the main document's parser stands, as a byte offset into the file.
// While an entity's text is being read the document input is the bottom of
// the input stack.
size_t offsetInFile(const ParseState& st) {
    xmlParserCtxtPtr ctxt = st.main;
    size_t off = 0;
    if (ctxt->inputNr > 1 && ctxt->inputTab != nullptr && ctxt->inputTab[0] != nullptr) {
        const xmlParserInputPtr in = ctxt->inputTab[0];
        off = static_cast<size_t>(in->consumed) + static_cast<size_t>(in->cur - in->base);
    } else {
        const long consumed = xmlByteConsumed(ctxt);
        off = consumed > 0 ? static_cast<size_t>(consumed) : 0;
    }
    return off < st.length ? off : st.length;
}

// The last occurrence of `lit` starting at or before `from`, or kNoOffset.
size_t lastAtOrBefore(const char* text, size_t length, size_t from, const char* lit) {
    const size_t n = std::strlen(lit);
    if (length < n) return kNoOffset;
    size_t i = from < length - n ? from : length - n;
    for (;;) {
        if (std::memcmp(text + i, lit, n) == 0) return i;
        if (i == 0) return kNoOffset;
        --i;
    }
}

void noteAttributes(const xmlNode* node, XmlDetail& d, ParseState& st, size_t tagAt);
bool looksLikeTheArray(XmlDetail& d, const xmlNode* node, ParseState& st, size_t tagAt);
void readItem(ParseState& st, ParseState::PendingItem& pending);
void readItems(ParseState& st);
void freeFinished(xmlNodePtr node);
void appendChildrenText(const xmlNode* first, std::string& out, Expansion& budget, int depth);
void appendBounded(const char* s, size_t n, std::string& out, Expansion& budget, size_t fallback);

// The pending item of the first array whose content the parser is in (the
// current node is the item or below it), or null.
ParseState::PendingItem* itemHolding(ParseState& st, const xmlNode* node) {
    if (st.firstArray == nullptr || st.pendingItems.empty() || node == nullptr || node->_private == nullptr)
        return nullptr;
    const size_t depth = reinterpret_cast<uintptr_t>(node->_private) - 1;
    if (depth <= st.firstArrayDepth || st.firstArrayDepth + 1 >= st.open.size()) return nullptr;
    const xmlNode* child = st.open[st.firstArrayDepth + 1].node;
    for (auto it = st.pendingItems.rbegin(); it != st.pendingItems.rend(); ++it) {
        if (it->node == child) return &*it;
    }
    return nullptr;
}

// The item whose direct content the parser is in, or null.
XmlItem* itemDirectlyHolding(ParseState& st, const xmlNode* node) {
    ParseState::PendingItem* pending = itemHolding(st, node);
    return pending != nullptr && pending->node == node ? &st.out->items[pending->index] : nullptr;
}

// Text of an item's content, counted against the file's budget; text that
// runs past it, outside a reference, is blamed on the item.
void appendToItem(ParseState& st, ParseState::PendingItem& pending, const char* s, size_t n) {
    appendBounded(s, n, pending.text, st.expansion, st.out->items[pending.index].at);
}

// The elements whose <item> children are items (resource arrays, plurals
// and styles), names as written: any other item is outside all of them.
bool holdsItems(const xmlNode* parent) {
    if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return false;
    if (parent->ns != nullptr && parent->ns->prefix != nullptr) return false;
    const char* name = reinterpret_cast<const char*>(parent->name);
    for (const char* holder : {"string-array", "integer-array", "array", "plurals", "style"}) {
        if (std::strcmp(name, holder) == 0) return true;
    }
    return false;
}

// An item outside any array, at `depth` of the open elements. Past the
// records kept it is only counted, and not where the library takes an item
// (the comparison then says what the library makes of it instead) or past
// the reader's first error.
void noteStrayItem(ParseState& st, size_t depth) {
    XmlReading& out = *st.out;
    if (out.strayItems.size() >= kKeptRecords) {
        if (!st.sawError && (st.queries == nullptr || !st.queries->has(st.open[depth].at)))
            ++out.dropped.strayItems;
        return;
    }
    const size_t parent = depth > 0 ? recordOf(st, depth - 1) : kNoOffset;
    out.strayItems.push_back({recordOf(st, depth), parent});
}

bool isTheArray(const XmlDetail& d) {
    return d.name == kArrayElement && d.hasName && d.nameValue == kArrayName;
}

// A new element of the main document on the stack of open elements, at the
// offsets of its start tag; its depth there.
size_t openElement(ParseState& st, xmlNodePtr node) {
    OpenElement o;
    o.node = node;
    o.startTagEnd = offsetInFile(st);
    o.at = lastAtOrBefore(st.text, st.length, o.startTagEnd, "<");
    if (o.at == kNoOffset) o.at = o.startTagEnd;
    o.record = kNoOffset;
    answerQueries(st, o.at, true);
    // Elements closed only by recovery never had an end tag: what is still
    // open above the new node's parent is not open any more.
    size_t depth = st.open.size();
    while (depth > 0 && st.open[depth - 1].node != node->parent) --depth;
    st.open.resize(depth);
    st.open.push_back(o);
    node->_private = reinterpret_cast<void*>(static_cast<uintptr_t>(depth + 1));
    // The root element always has a record: the findings name it. The
    // DTD's node goes with what comes before the root once the root ends:
    // the external DTD it names is kept now.
    if (st.out->elements.empty()) {
        recordOf(st, depth);
        const xmlDtd* dtd = node->doc != nullptr ? node->doc->intSubset : nullptr;
        const xmlChar* id = dtd == nullptr             ? nullptr
                            : dtd->SystemID != nullptr ? dtd->SystemID
                                                       : dtd->ExternalID;
        if (id != nullptr) st.out->externalSubset = reinterpret_cast<const char*>(id);
    }
    return depth;
}

// An item of the first array: its own record, and one with no attributes
// needs no details (its tag as written says all there is). Its text is read
// at its end tag.
void noteItemOfFirstArray(ParseState& st, xmlNodePtr node, const OpenElement& o) {
    XmlReading& out = *st.out;
    XmlItem item;
    item.at = static_cast<uint32_t>(o.at);
    item.startTagEnd = static_cast<uint32_t>(o.startTagEnd);
    // The attributes written in its tag (and its namespace declarations):
    // a default the internal subset gives is no reason for the library to
    // skip it.
    item.attributes = (node->properties != nullptr && st.writtenAttributes != 0) || node->nsDef != nullptr;
    if (item.attributes && st.itemDetails++ < kKeptRecords) {
        XmlDetail d;
        d.name = "item";
        noteAttributes(node, d, st, o.at);
        out.itemDetails.push_back(
            {static_cast<uint32_t>(out.items.size()), static_cast<uint32_t>(out.details.size())});
        out.details.push_back(std::move(d));
    }
    st.pendingItems.push_back({node, out.items.size(), std::string()});
    out.items.push_back(item);
}

// An element the comparison may name, with its details: an array, a
// look-alike, or another child of the first array (`childOfFirstArray`).
void noteComparedElement(ParseState& st, xmlNodePtr node, const xmlChar* prefix, const xmlChar* localname,
                         size_t depth, bool childOfFirstArray) {
    XmlReading& out = *st.out;
    const OpenElement& o = st.open[depth];
    XmlDetail d;
    d.name = prefix != nullptr ? std::string(reinterpret_cast<const char*>(prefix)) + ":" : std::string();
    d.name += reinterpret_cast<const char*>(localname);
    noteAttributes(node, d, st, o.at);
    const bool array = isTheArray(d);
    const bool nearMiss = !array && looksLikeTheArray(d, node, st, o.at);
    if (!array && !nearMiss && !childOfFirstArray) return;
    const xmlNode* parent = node->parent;
    const bool childOfRoot = parent != nullptr && parent->type == XML_ELEMENT_NODE &&
                             parent->parent != nullptr && parent->parent->type == XML_DOCUMENT_NODE;
    // Past the records kept, an element is only counted as dropped. The
    // first array and the one the library reads are always kept. Past the
    // reader's first error nothing is compared, so nothing counted.
    const bool libraryArray = st.queries != nullptr && o.at == st.queries->arrayAt;
    if ((array && st.firstArrayElement != kNoOffset && !libraryArray &&
         out.arrays.size() >= kKeptRecords + 2) ||
        (nearMiss && out.nearMisses.size() >= kKeptRecords) ||
        (childOfFirstArray && out.unexpected.size() >= kKeptRecords)) {
        if (st.sawError) return;
        if (array) {
            ++out.dropped.arrays;
            if (!childOfRoot) ++out.dropped.arraysBelowRoot;
        }
        if (childOfFirstArray) ++out.dropped.unexpected;
        if (nearMiss) ++out.dropped.nearMisses;
        return;
    }
    const size_t index = recordOf(st, depth);
    if (array) {
        if (parent != nullptr && parent->type == XML_ELEMENT_NODE && depth > 0) {
            d.parent = recordOf(st, depth - 1);
            d.childOfRoot = childOfRoot;
        }
        out.arrays.push_back(index);
        if (st.firstArrayElement == kNoOffset) {
            st.firstArray = node;
            st.firstArrayElement = index;
            st.firstArrayDepth = depth;
        }
    } else if (nearMiss) {
        out.nearMisses.push_back(index);
    }
    if (childOfFirstArray) out.unexpected.push_back(index);
    out.elements[index].detail = out.details.size();
    out.details.push_back(std::move(d));
}

// ------------------------------------------------------------- entities

uint32_t u32(size_t v) { return v == kNoOffset ? kNoItemOffset : static_cast<uint32_t>(v); }

// The record of a general entity, made when first asked for; kNoOffset for
// a predefined entity (libxml2's own, shared by every document: its
// _private is not ours).
size_t entityRecord(ParseState& st, xmlEntityPtr ent) {
    if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) return kNoOffset;
    if (ent->_private == nullptr) {
        st.entities.push_back({kNoItemOffset, 0, nullptr});
        ent->_private = reinterpret_cast<void*>(static_cast<uintptr_t>(st.entities.size()));
    }
    return reinterpret_cast<uintptr_t>(ent->_private) - 1;
}

size_t declarationOf(ParseState& st, xmlEntityPtr ent) {
    const size_t i = entityRecord(st, ent);
    if (i == kNoOffset || st.entities[i].declaration == kNoItemOffset) return kNoOffset;
    return st.entities[i].declaration;
}

uint8_t factsOf(ParseState& st, xmlEntityPtr ent, int depth, const xmlChar*& unread);

// What the nodes from `first` on hold besides text, at every depth, through
// the entities they refer to; `unread` set to the first entity they leave
// unread, if it is not set yet.
uint8_t nodeFacts(ParseState& st, const xmlNode* first, int depth, const xmlChar*& unread) {
    uint8_t facts = 0;
    for (const xmlNode* n = first; n != nullptr; n = n->next) {
        switch (n->type) {
            case XML_ELEMENT_NODE:
                facts |= kHoldsElement | nodeFacts(st, n->children, depth, unread);
                break;
            case XML_COMMENT_NODE:
                facts |= kHoldsComment;
                break;
            case XML_PI_NODE:
                facts |= kHoldsInstruction;
                break;
            case XML_ENTITY_REF_NODE: {
                xmlEntityPtr e = xmlGetDocEntity(n->doc, n->name);
                if (e == nullptr) {
                    facts |= kHoldsUnread;
                    if (unread == nullptr) unread = n->name;
                } else {
                    facts |= factsOf(st, e, depth, unread) & ~(kFactsKnown | kFactsInProgress);
                }
                break;
            }
            default:
                break;
        }
    }
    return facts;
}

// What an entity's replacement holds, worked out once (entities refer to
// each other: each is walked once, however often it is referred to). An
// external entity is never read: all it holds is unread.
uint8_t factsOf(ParseState& st, xmlEntityPtr ent, int depth, const xmlChar*& unread) {
    if (ent->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY) {
        if (unread == nullptr) unread = ent->name;
        return kFactsKnown | kHoldsUnread;
    }
    const size_t i = entityRecord(st, ent);
    if (i == kNoOffset) return kFactsKnown;
    if ((st.entities[i].facts & kFactsKnown) != 0) {
        if (unread == nullptr) unread = st.entities[i].unread;
        return st.entities[i].facts;
    }
    // A loop (which libxml2 reports) or a chain deeper than is followed.
    if ((st.entities[i].facts & kFactsInProgress) != 0 || depth >= kMaxEntityDepth) return 0;
    st.entities[i].facts = kFactsInProgress;
    const xmlChar* own = nullptr;
    const uint8_t facts = nodeFacts(st, ent->children, depth + 1, own) | kFactsKnown;
    st.entities[i].facts = facts;
    st.entities[i].unread = own;
    if (unread == nullptr) unread = own;
    return facts;
}

// A reference whose replacement the reader does not have, at `at`.
void noteUnread(ParseState& st, size_t at, const xmlChar* name) {
    XmlReading& out = *st.out;
    if (out.unreadEntities.size() >= kKeptRecords) {
        if (!st.sawError) ++out.dropped.unreadEntities;
        return;
    }
    XmlUnreadEntity u{at, kNoOffset, reinterpret_cast<const char*>(name)};
    xmlEntityPtr e = xmlGetDocEntity(st.main->myDoc, name);
    if (e != nullptr) u.declaration = declarationOf(st, e);
    out.unreadEntities.push_back(std::move(u));
}

// Takes `n` bytes of the file's budget, or marks it spent, blamed on `at`.
bool charge(Expansion& budget, size_t n, size_t at) {
    if (budget.exhausted) return false;
    if (n > budget.left) {
        budget.left = 0;
        budget.exhausted = true;
        budget.exhaustedAt = at;
        return false;
    }
    budget.left -= n;
    return true;
}

// A reference outside any item whose replacement holds elements: they are
// the XML's as if written where the reference stands (`at` its '&', `end`
// one past its ';').
struct Brought {
    size_t at;
    size_t end;
    const xmlNode* firstArray;  // the first array, when this entity brings it
};

// An element the entity brings, around those inside it: its record made
// only when a finding names it.
struct Enclosing {
    const xmlNode* node;
    size_t record;
    Enclosing* outer;
};

std::string qualifiedName(const xmlNode* n) {
    std::string name;
    if (n->ns != nullptr && n->ns->prefix != nullptr) {
        name = reinterpret_cast<const char*>(n->ns->prefix);
        name += ':';
    }
    return name + reinterpret_cast<const char*>(n->name);
}

size_t broughtRecord(ParseState& st, const Brought& b) {
    XmlElement e;
    e.at = b.at;
    e.end = b.end;
    st.out->elements.push_back(e);
    return st.out->elements.size() - 1;
}

size_t enclosingRecord(ParseState& st, const Brought& b, Enclosing& in) {
    if (in.record == kNoOffset) {
        in.record = broughtRecord(st, b);
        XmlDetail d;
        d.name = qualifiedName(in.node);
        d.fromEntity = true;
        st.out->elements[in.record].detail = st.out->details.size();
        st.out->details.push_back(std::move(d));
    }
    return in.record;
}

// The record of the main document's element the reference stands in, or
// kNoOffset.
size_t referenceParentRecord(ParseState& st) {
    const xmlNode* node = st.main->node;
    const size_t depth = node != nullptr ? reinterpret_cast<uintptr_t>(node->_private) : 0;
    if (depth == 0 || depth > st.open.size() || st.open[depth - 1].node != node) return kNoOffset;
    return recordOf(st, depth - 1);
}

// An item of the first array that an entity brings, at the reference.
void bringItem(ParseState& st, const Brought& b, const xmlNode* n, size_t declaration) {
    XmlReading& out = *st.out;
    std::string text;
    appendChildrenText(n->children, text, st.expansion, 1);
    const std::string_view trimmed = trimXmlSpace(text);
    // Both readings skip an empty item (the library takes none at a
    // reference).
    if (trimmed.empty()) return;
    XmlItem item;
    item.at = u32(b.at);
    item.end = u32(b.end);
    item.startTagEnd = u32(declaration);
    item.fromEntity = true;
    item.entityReference = true;
    item.emptyText = false;
    item.attributes = n->properties != nullptr || n->nsDef != nullptr;
    const xmlChar* unread = nullptr;
    const uint8_t facts = nodeFacts(st, n->children, 1, unread);
    item.childElement = (facts & kHoldsElement) != 0;
    item.comment = (facts & kHoldsComment) != 0;
    item.processingInstruction = (facts & kHoldsInstruction) != 0;
    item.externalEntity = (facts & kHoldsUnread) != 0;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_CDATA_SECTION_NODE) item.cdata = true;
    }
    item.text = out.texts.add(trimmed);
    out.items.push_back(item);
}

// An array, a look-alike or another child of the first array that an entity
// brings, with its details, as noteComparedElement notes one of the file.
void bringCompared(ParseState& st, Brought& b, const xmlNode* n, Enclosing* in, bool childOfFirstArray,
                   size_t declaration, const char* entityName) {
    XmlReading& out = *st.out;
    XmlDetail d;
    d.name = qualifiedName(n);
    st.writtenAttributes = kAllWritten;
    noteAttributes(n, d, st, b.at);
    const bool array = isTheArray(d);
    const bool nearMiss = !array && looksLikeTheArray(d, n, st, b.at);
    if (!array && !nearMiss && !childOfFirstArray) return;
    const xmlNode* parent = st.main->node;
    const bool childOfRoot = in == nullptr && parent != nullptr && parent->type == XML_ELEMENT_NODE &&
                             parent->parent != nullptr && parent->parent->type == XML_DOCUMENT_NODE;
    if ((array && st.firstArrayElement != kNoOffset && out.arrays.size() >= kKeptRecords + 2) ||
        (nearMiss && out.nearMisses.size() >= kKeptRecords) ||
        (childOfFirstArray && out.unexpected.size() >= kKeptRecords)) {
        if (st.sawError) return;
        if (array) {
            ++out.dropped.arrays;
            if (!childOfRoot) ++out.dropped.arraysBelowRoot;
        }
        if (childOfFirstArray) ++out.dropped.unexpected;
        if (nearMiss) ++out.dropped.nearMisses;
        return;
    }
    const size_t index = broughtRecord(st, b);
    d.fromEntity = true;
    d.entityName = entityName;
    d.entityDeclaration = declaration;
    if (in != nullptr) d.entityParent = qualifiedName(in->node);
    if (array) {
        d.parent = in != nullptr ? enclosingRecord(st, b, *in) : referenceParentRecord(st);
        d.childOfRoot = childOfRoot;
        out.arrays.push_back(index);
        if (st.firstArrayElement == kNoOffset) {
            // Its items are read from the entity's tree as the walk comes
            // to them; no item of the file belongs to it.
            st.firstArrayElement = index;
            st.firstArrayRead = true;
            b.firstArray = n;
        }
    } else if (nearMiss) {
        out.nearMisses.push_back(index);
    }
    if (childOfFirstArray) out.unexpected.push_back(index);
    out.elements[index].detail = out.details.size();
    out.details.push_back(std::move(d));
}

void bringNodes(ParseState& st, Brought& b, const xmlNode* first, Enclosing* in, int depth,
                size_t declaration, const char* entityName);

void bringElement(ParseState& st, Brought& b, const xmlNode* n, Enclosing* in, int depth, size_t declaration,
                  const char* entityName) {
    if (!charge(st.expansion, kBroughtElementCost, b.at)) return;
    const char* name = reinterpret_cast<const char*>(n->name);
    const bool prefixed = n->ns != nullptr && n->ns->prefix != nullptr;
    const bool item = !prefixed && std::strcmp(name, "item") == 0;
    const xmlNode* parent = in != nullptr ? in->node : st.main->node;
    const bool inFirstArray =
        in != nullptr ? b.firstArray != nullptr && in->node == b.firstArray
                      : st.firstArray != nullptr && !st.firstArrayRead && st.main->node == st.firstArray;
    if (inFirstArray && item) {
        bringItem(st, b, n, declaration);
    } else if (inFirstArray ||
               (std::strlen(name) == sizeof(kArrayElement) - 1 && equalsNoCase(name, kArrayElement))) {
        bringCompared(st, b, n, in, inFirstArray, declaration, entityName);
    } else if (item && n->properties == nullptr && n->nsDef == nullptr && !holdsItems(parent)) {
        XmlReading& out = *st.out;
        if (out.strayItems.size() >= kKeptRecords) {
            if (!st.sawError) ++out.dropped.strayItems;
        } else {
            const size_t holder = in != nullptr ? enclosingRecord(st, b, *in) : referenceParentRecord(st);
            out.strayItems.push_back({broughtRecord(st, b), holder});
        }
    }
    Enclosing inner{n, kNoOffset, in};
    bringNodes(st, b, n->children, &inner, depth, declaration, entityName);
}

void bringNodes(ParseState& st, Brought& b, const xmlNode* first, Enclosing* in, int depth,
                size_t declaration, const char* entityName) {
    for (const xmlNode* n = first; n != nullptr && !st.expansion.exhausted; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            bringElement(st, b, n, in, depth, declaration, entityName);
        } else if (n->type == XML_ENTITY_REF_NODE && depth < kMaxEntityDepth) {
            xmlEntityPtr e = xmlGetDocEntity(n->doc, n->name);
            const xmlChar* unread = nullptr;
            if (e != nullptr && (factsOf(st, e, 0, unread) & kHoldsElement) != 0)
                bringNodes(st, b, e->children, in, depth + 1, declarationOf(st, e),
                           reinterpret_cast<const char*>(e->name));
        }
    }
}

// The callbacks wrap libxml2's own tree builders and note where each
// construct stands. Callbacks from a parser of an entity's text (which has a
// context of its own) are not positions in the file and note nothing.
void onStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar** attributes) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    // The defaults the internal subset gives are attributes of the XML's
    // reading: the tree builder is told none are defaulted, so it keeps them
    // all (libxml2's option for that would also load the external subset).
    st->startElement(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, 0, attributes);
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    xmlNodePtr node = ctxt->node;
    if (ctxt != st->main || node == nullptr || node->_private != nullptr) return;
    st->writtenAttributes = static_cast<size_t>(nbAttributes - nbDefaulted);
    if (XmlItem* holder = itemDirectlyHolding(*st, node->parent)) holder->childElement = true;
    const size_t depth = openElement(*st, node);

    // Details only where the checker looks: arrays and look-alikes, and the
    // first array's children. Names as written, the library's rule: an item
    // in a default namespace is still <item>, <x:item> is not.
    const char* name = reinterpret_cast<const char*>(localname);
    const bool item = prefix == nullptr && std::strcmp(name, "item") == 0;
    const bool childOfFirstArray =
        st->firstArray != nullptr && !st->firstArrayRead && node->parent == st->firstArray;
    if (childOfFirstArray && item) {
        noteItemOfFirstArray(*st, node, st->open[depth]);
    } else if (childOfFirstArray ||
               (std::strlen(name) == sizeof(kArrayElement) - 1 && equalsNoCase(name, kArrayElement))) {
        noteComparedElement(*st, node, prefix, localname, depth, childOfFirstArray);
    } else if (item && node->properties == nullptr && node->nsDef == nullptr && !holdsItems(node->parent)) {
        noteStrayItem(*st, depth);
    }
    st->writtenAttributes = kAllWritten;
}

void onEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    xmlNodePtr node = ctxt == st->main ? ctxt->node : nullptr;
    const size_t depth = node != nullptr ? reinterpret_cast<uintptr_t>(node->_private) : 0;
    size_t end = kNoOffset;
    bool selfClosing = false;
    size_t endTagAt = kNoOffset;
    if (depth != 0 && depth <= st->open.size() && st->open[depth - 1].node == node) {
        st->open.resize(depth);
        const OpenElement& o = st->open[depth - 1];
        end = offsetInFile(*st);
        if (end >= 2 && end - 2 == o.startTagEnd && st->text[end - 2] == '/') {
            selfClosing = true;
        } else if (end > o.startTagEnd) {
            // In recovery libxml2 also closes elements at another element's
            // end tag: only a tag that names this element is its own.
            if (st->endTagSearchFrom != end - 1) {
                st->endTagSearchFrom = end - 1;
                st->endTagSearchFound = lastAtOrBefore(st->text, st->length, end - 1, "</");
            }
            const size_t tag = st->endTagSearchFound;
            // The tag's name is looked at only once the tag is known to be in
            // the text, after this element's start tag.
            if (tag != kNoOffset && tag > o.startTagEnd) {
                const size_t prefixLength = node->ns != nullptr && node->ns->prefix != nullptr
                                                ? std::strlen(reinterpret_cast<const char*>(node->ns->prefix))
                                                : 0;
                const size_t nameLength = std::strlen(reinterpret_cast<const char*>(node->name));
                const size_t qnameLength = prefixLength != 0 ? prefixLength + 1 + nameLength : nameLength;
                const size_t after = tag + 2 + qnameLength;
                if (after < end) {
                    const char* written = st->text + tag + 2;
                    if ((prefixLength == 0 || (std::memcmp(written, node->ns->prefix, prefixLength) == 0 &&
                                               written[prefixLength] == ':')) &&
                        std::memcmp(written + (prefixLength != 0 ? prefixLength + 1 : 0), node->name,
                                    nameLength) == 0 &&
                        (st->text[after] == '>' || isXmlSpace(st->text[after]))) {
                        endTagAt = tag;
                    }
                }
            }
        }
        answerQueries(*st, end, false);
        if (st->queries != nullptr && endTagAt != kNoOffset && endTagAt == st->queries->endTagAt)
            st->out->closedAtEndTag = recordOf(*st, depth - 1);
        if (o.record != kNoOffset && (selfClosing || end > o.startTagEnd)) {
            XmlElement& e = st->out->elements[o.record];
            e.selfClosing = selfClosing;
            e.endTagAt = endTagAt;
            e.end = end;
        }
        st->open.pop_back();
    }
    st->endElement(ctx, localname, prefix, uri);
    if (depth == 0) return;
    if (node == st->firstArray) {
        readItems(*st);
        st->firstArray = nullptr;
    } else if (st->firstArray != nullptr && node->parent == st->firstArray && !st->pendingItems.empty() &&
               st->pendingItems.back().node == node) {
        XmlItem& item = st->out->items[st->pendingItems.back().index];
        if (end != kNoOffset && (selfClosing || end > item.startTagEnd)) {
            item.selfClosing = selfClosing;
            item.endTagAt = endTagAt != kNoOffset ? static_cast<uint32_t>(endTagAt) : kNoItemOffset;
            item.end = static_cast<uint32_t>(end);
        }
        readItem(*st, st->pendingItems.back());
        st->pendingItems.pop_back();
    }
    freeFinished(node);
}

// Whether [at, end) holds a place the comparison asks about: only such
// comments, CDATA sections and instructions are kept (a file of millions of
// comments must not cost a record each).
bool holdsAQuery(const ParseState& st, size_t at, size_t end) {
    const XmlQueries* q = st.queries;
    if (q == nullptr) return true;
    auto inside = [at, end](size_t offset) { return offset != kNoOffset && offset >= at && offset < end; };
    if (inside(q->arrayAt) || inside(q->endTagAt)) return true;
    const size_t first = q->firstAtOrAfter(at);
    return first < q->count && q->at(first) < end;
}

// Text, comments, CDATA, instructions and references go into libxml2's tree
// only in an entity's replacement text (which the references expand). In
// the file itself libxml2 still checks them, but nothing keeps them: an
// item's text is gathered as it is read (the item that holds it, at any
// depth), and the rest is never read.
bool buildsTree(const ParseState& st, void* ctx) { return static_cast<xmlParserCtxtPtr>(ctx) != st.main; }

void onCharacters(void* ctx, const xmlChar* ch, int len) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (buildsTree(*st, ctx)) {
        st->characters(ctx, ch, len);
    } else if (ParseState::PendingItem* item = itemHolding(*st, st->main->node)) {
        appendToItem(*st, *item, reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
    }
}

// Blanks are characters as libxml2's tree builder takes them (it keeps
// blanks unless told not to, and its handler for them is then the one for
// characters).
void onWhitespace(void* ctx, const xmlChar* ch, int len) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (buildsTree(*st, ctx)) {
        st->whitespace(ctx, ch, len);
    } else if (st->whitespace == st->characters) {
        onCharacters(ctx, ch, len);
    }
}

// Notes where a comment, CDATA section or instruction of the file stands,
// when it holds a place the comparison asks about: from the last `opener`
// before the parser's position to that position. Its content may hold the
// opener again ("<![CDATA[" in a section, "<?" in an instruction's data; a
// comment holds no "--"): the span found then starts late, never outside it.
void noteSpan(ParseState& st, void* ctx, const char* opener, std::vector<XmlSpan>& spans) {
    if (static_cast<xmlParserCtxtPtr>(ctx) != st.main) return;
    const size_t end = offsetInFile(st);
    const size_t at = end > 0 ? lastAtOrBefore(st.text, st.length, end - 1, opener) : kNoOffset;
    if (at != kNoOffset && holdsAQuery(st, at, end)) spans.push_back({at, end});
}

void onComment(void* ctx, const xmlChar* value) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (buildsTree(*st, ctx)) {
        st->comment(ctx, value);
        return;
    }
    noteSpan(*st, ctx, "<!--", st->out->comments);
    if (XmlItem* item = itemDirectlyHolding(*st, st->main->node)) item->comment = true;
}

void onCdataBlock(void* ctx, const xmlChar* value, int len) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (buildsTree(*st, ctx)) {
        st->cdataBlock(ctx, value, len);
        return;
    }
    noteSpan(*st, ctx, "<![CDATA[", st->out->cdata);
    if (ParseState::PendingItem* item = itemHolding(*st, st->main->node)) {
        if (item->node == st->main->node) st->out->items[item->index].cdata = true;
        appendToItem(*st, *item, reinterpret_cast<const char*>(value), static_cast<size_t>(len));
    }
}

void onInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (buildsTree(*st, ctx)) {
        st->instruction(ctx, target, data);
        return;
    }
    noteSpan(*st, ctx, "<?", st->out->instructions);
    if (XmlItem* item = itemDirectlyHolding(*st, st->main->node)) item->processingInstruction = true;
}

// What libxml2 raises without validating from the internal subset (two ID
// attributes on one element, a default value that does not fit its type) is
// a validity error: the file stays well-formed, and the library reads it
// like any other. libxml2 raises those from the validity and DTD domains,
// below the fatal level.
bool isValidityError(const xmlError& error) {
    return error.level < XML_ERR_FATAL && (error.domain == XML_FROM_VALID || error.domain == XML_FROM_DTD);
}

// A reference in the file's content. In an item's content it is expanded
// into the item's text at once (the entity's replacement text is in
// libxml2's tree by now), blamed on its '&' if it runs the budget out, and
// what else the replacement holds (an element, a comment, an instruction)
// is the item's as if written in it. Anywhere else, the elements the
// replacement holds are the XML's, at the reference's place. A reference to
// an external entity, or to one declared nowhere in the file, is noted:
// the reading lacks its replacement.
void onReference(void* ctx, const xmlChar* name) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (buildsTree(*st, ctx)) {
        st->reference(ctx, name);
        return;
    }
    const size_t end = offsetInFile(*st);
    const size_t at = end > 0 ? lastAtOrBefore(st->text, st->length, end - 1, "&") : kNoOffset;
    ParseState::PendingItem* item = itemHolding(*st, st->main->node);
    if (item != nullptr && item->node == st->main->node) st->out->items[item->index].entityReference = true;
    xmlEntityPtr ent = xmlGetDocEntity(st->main->myDoc, name);
    const xmlChar* unread = ent == nullptr ? name : nullptr;
    const uint8_t facts = ent != nullptr ? factsOf(*st, ent, 0, unread) : kHoldsUnread;
    if ((facts & kHoldsUnread) != 0) {
        noteUnread(*st, at, unread);
        if (item != nullptr) st->out->items[item->index].externalEntity = true;
    }
    if (ent == nullptr) return;
    Expansion& budget = st->expansion;
    if (item == nullptr) {
        if ((facts & kHoldsElement) == 0 || budget.exhausted) return;
        budget.reference = at;
        Brought b{at, end, nullptr};
        bringNodes(*st, b, ent->children, nullptr, 1, declarationOf(*st, ent),
                   reinterpret_cast<const char*>(ent->name));
        budget.reference = kNoOffset;
        return;
    }
    if (item->node == st->main->node) {
        XmlItem& holder = st->out->items[item->index];
        if ((facts & kHoldsElement) != 0) holder.childElement = true;
        if ((facts & kHoldsComment) != 0) holder.comment = true;
        if ((facts & kHoldsInstruction) != 0) holder.processingInstruction = true;
    }
    budget.reference = at;
    if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY && ent->content != nullptr) {
        const char* content = reinterpret_cast<const char*>(ent->content);
        appendToItem(*st, *item, content, std::strlen(content));
    } else if (!budget.exhausted) {
        appendChildrenText(ent->children, item->text, budget, 1);
        // Past the budget inside the reference: blamed on the reference, or
        // else (no '&' found) on the item.
        if (budget.exhausted && budget.exhaustedAt == kNoOffset)
            budget.exhaustedAt = st->out->items[item->index].at;
    }
    budget.reference = kNoOffset;
}

// The last "<!ENTITY" between where the last look for one began and the
// parser's place, or kNoOffset.
size_t entityDeclarationBefore(ParseState& st) {
    constexpr char kOpener[] = "<!ENTITY";
    constexpr size_t n = sizeof kOpener - 1;
    const size_t to = offsetInFile(st);
    const size_t from = st.declarationsFrom;
    if (to < from || st.length < n) return kNoOffset;
    st.declarationsFrom = to;
    for (size_t i = std::min(to, st.length - n); i >= from; --i) {
        if (std::memcmp(st.text + i, kOpener, n) == 0) return i;
        if (i == 0) break;
    }
    return kNoOffset;
}

// Where each general entity is declared, for the findings that name it: the
// first declaration, the one libxml2 keeps.
void onEntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                  xmlChar* content) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    st->entityDecl(ctx, name, type, publicId, systemId, content);
    if (static_cast<xmlParserCtxtPtr>(ctx) != st->main || st->main->myDoc == nullptr) return;
    if (type != XML_INTERNAL_GENERAL_ENTITY && type != XML_EXTERNAL_GENERAL_PARSED_ENTITY &&
        type != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY)
        return;
    xmlEntityPtr ent = xmlGetDocEntity(st->main->myDoc, name);
    if (ent == nullptr || ent->_private != nullptr) return;
    const size_t i = entityRecord(*st, ent);
    if (i == kNoOffset) return;
    st->entities[i].declaration = u32(entityDeclarationBefore(*st));
}

// Where the internal subset gives string-array's name a default, for the
// finding about an array named so.
void onAttributeDecl(void* ctx, const xmlChar* elem, const xmlChar* fullname, int type, int def,
                     const xmlChar* defaultValue, xmlEnumerationPtr tree) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    st->attributeDecl(ctx, elem, fullname, type, def, defaultValue, tree);
    if (static_cast<xmlParserCtxtPtr>(ctx) != st->main || defaultValue == nullptr ||
        st->out->nameDefaultAt != kNoOffset || elem == nullptr || fullname == nullptr ||
        std::strcmp(reinterpret_cast<const char*>(elem), kArrayElement) != 0 ||
        std::strcmp(reinterpret_cast<const char*>(fullname), "name") != 0)
        return;
    // Looked for once a file.
    st->out->nameDefaultAt = lastAtOrBefore(st->text, st->length, offsetInFile(*st), "<!ATTLIST");
}

void onError(void* userData, xmlErrorPtr error) {
    ParseState* st = stateOf(userData);
    if (st == nullptr || error == nullptr) return;
    // Not the file's fault: the reading is incomplete, and must not be taken
    // for a file that is not well-formed.
    if (error->code == XML_ERR_NO_MEMORY) {
        st->outOfMemory = true;
        xmlStopParser(st->main);
        return;
    }
    if (error->level < XML_ERR_ERROR || isValidityError(*error)) return;
    // An entity declared nowhere in a file whose DTD has an external subset
    // or parameter entities is no error of well-formedness (the declaration
    // may be in what is not read): the reference is noted as unread.
    if (error->code == XML_WAR_UNDECLARED_ENTITY) return;
    // Recovery goes on after an error, and a file can hold an error in every
    // few bytes (each vertical tab or form feed is one): past a bound the
    // parse stops, since the comparison ends at the first error anyway.
    if (++st->errors >= kMaxErrors) xmlStopParser(st->main);
    if (st->sawError) return;
    st->sawError = true;
    std::string message = error->message != nullptr ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    st->out->error = message;
    st->out->errorAt = offsetInFile(*st);
}

void appendText(const xmlNode* node, std::string& out, Expansion& budget, int depth);

void appendChildrenText(const xmlNode* first, std::string& out, Expansion& budget, int depth) {
    for (const xmlNode* n = first; n != nullptr && !budget.exhausted; n = n->next)
        appendText(n, out, budget, depth);
}

// Appends up to what is left of the budget; past it, marks it exhausted at
// the reference being expanded, else at `fallback`.
void appendBounded(const char* s, size_t n, std::string& out, Expansion& budget, size_t fallback) {
    if (budget.exhausted) return;
    const size_t take = n < budget.left ? n : budget.left;
    out.append(s, take);
    budget.left -= take;
    if (take < n) {
        budget.exhausted = true;
        budget.exhaustedAt = budget.reference != kNoOffset ? budget.reference : fallback;
    }
}

// The text an XML reader gives for a node: text and CDATA as they are,
// elements by their text, entity references by their replacement text
// (bounded in depth, and by the file's budget), comments and instructions not
// at all.
void appendText(const xmlNode* node, std::string& out, Expansion& budget, int depth) {
    if (budget.exhausted) return;
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content != nullptr)
                appendBounded(reinterpret_cast<const char*>(node->content),
                              std::strlen(reinterpret_cast<const char*>(node->content)), out, budget,
                              kNoOffset);
            break;
        case XML_ELEMENT_NODE:
            appendChildrenText(node->children, out, budget, depth);
            break;
        case XML_ENTITY_REF_NODE: {
            if (depth >= kMaxEntityDepth) break;
            // A reference written in the file (not one inside an entity's
            // text) is where the blame goes while it is expanded.
            const bool inFile = depth == 0 && node->_private != nullptr;
            if (inFile) budget.reference = reinterpret_cast<uintptr_t>(node->_private) - 1;
            const xmlEntity* ent = xmlGetDocEntity(node->doc, node->name);
            if (ent != nullptr && ent->etype == XML_INTERNAL_PREDEFINED_ENTITY && ent->content != nullptr) {
                appendBounded(reinterpret_cast<const char*>(ent->content),
                              std::strlen(reinterpret_cast<const char*>(ent->content)), out, budget,
                              kNoOffset);
            } else if (ent != nullptr) {
                appendChildrenText(ent->children, out, budget, depth + 1);
            }
            if (inFile) budget.reference = kNoOffset;
            break;
        }
        default:
            break;
    }
}

// An attribute's value as an XML reader gives it, references expanded within
// the file's budget. A reference in an attribute has no node of its own in
// the file, so the blame goes to the first one written in the tag.
std::string attributeValue(const xmlAttr* a, ParseState& st, size_t tagAt) {
    std::string value;
    // Looked for once a tag, however many of its attributes are read.
    if (st.blameTagAt != tagAt) {
        st.blameTagAt = tagAt;
        st.blame = tagAt;
        for (size_t i = tagAt; i < st.length && st.text[i] != '>'; ++i) {
            if (st.text[i] == '&' && i + 1 < st.length && st.text[i + 1] != '#') {
                st.blame = i;
                break;
            }
        }
    }
    const size_t blame = st.blame;
    Expansion& budget = st.expansion;
    const bool wasExhausted = budget.exhausted;
    appendChildrenText(a->children, value, budget, 0);
    if (budget.exhausted && !wasExhausted && budget.exhaustedAt == kNoOffset) budget.exhaustedAt = blame;
    return value;
}

// Adds `part` to the details' list of other attribute names: kept as far as
// a finding shows it, counted whole.
void appendOtherAttribute(XmlDetail& d, std::string_view part) {
    d.otherAttributesSize += part.size();
    const size_t room =
        d.otherAttributes.size() < kShownListBytes ? kShownListBytes - d.otherAttributes.size() : 0;
    d.otherAttributes.append(part.substr(0, room));
}

void noteAttributes(const xmlNode* node, XmlDetail& d, ParseState& st, size_t tagAt) {
    const auto noteName = [&d](const char* prefix, const char* name) {
        if (d.hasOtherAttributes) appendOtherAttribute(d, ", ");
        if (prefix != nullptr) {
            appendOtherAttribute(d, prefix);
            appendOtherAttribute(d, ":");
        }
        appendOtherAttribute(d, name);
        d.hasOtherAttributes = true;
    };
    // The tree builder appends the defaults after the attributes written.
    size_t i = 0;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next, ++i) {
        const char* name = reinterpret_cast<const char*>(a->name);
        const bool defaulted = i >= st.writtenAttributes;
        if (a->ns == nullptr && std::strcmp(name, "name") == 0 && !d.hasName) {
            d.hasName = true;
            d.nameDefaulted = defaulted;
            d.nameValue = attributeValue(a, st, tagAt);
            continue;
        }
        // A default is in the XML's reading but not in the tag the library
        // matches, and no rewrite of the tag can drop it.
        if (defaulted) continue;
        noteName(a->ns != nullptr ? reinterpret_cast<const char*>(a->ns->prefix) : nullptr, name);
    }
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
        if (ns->prefix != nullptr) {
            noteName("xmlns", reinterpret_cast<const char*>(ns->prefix));
        } else {
            noteName(nullptr, "xmlns");
        }
    }
}

// Looks meant as the array, compared loosely: which a typo in case, spacing
// or spelling (two edits at most) must not hide from the comparison.
bool looksLikeTheArray(XmlDetail& d, const xmlNode* node, ParseState& st, size_t tagAt) {
    if (!equalsNoCase(d.name, kArrayElement)) return false;
    bool nameSeen = false;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (!equalsNoCase(reinterpret_cast<const char*>(a->name), "name")) continue;
        // noteAttributes has read the first plain `name` already: each value
        // is expanded once against the budget.
        const bool first =
            !nameSeen && a->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), "name") == 0;
        if (a->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), "name") == 0)
            nameSeen = true;
        const std::string value = first && d.hasName ? d.nameValue : attributeValue(a, st, tagAt);
        if (editDistanceUpTo2(std::string(trimXmlSpace(value)), kArrayName) <= 2) {
            d.looseAttribute = reinterpret_cast<const char*>(a->name);
            d.looseValue = value;
            return true;
        }
    }
    return false;
}

// One item of the first array, once its content is all there (at its end
// tag, or at the end of the parse for one never closed): its text gathered
// while it was read, trimmed, kept where it is not the file's own bytes.
void readItem(ParseState& st, ParseState::PendingItem& pending) {
    XmlReading& out = *st.out;
    const size_t i = pending.index;
    XmlItem& item = out.items[i];
    const std::string text = std::move(pending.text);
    const size_t at = item.at;
    const std::string_view trimmedText = trimXmlSpace(text);
    const size_t b = static_cast<size_t>(trimmedText.data() - text.data());
    const size_t e = b + trimmedText.size();
    // An empty item is skipped by both readings, and compared only where
    // the library takes an item at the same place: any other is dropped, so
    // that a file of millions of <item/> keeps nothing of them.
    if (b == e && i + 1 == out.items.size() && (st.queries == nullptr || !st.queries->has(at))) {
        if (!out.itemDetails.empty() && out.itemDetails.back().first == i) {
            if (out.itemDetails.back().second + 1 == out.details.size()) out.details.pop_back();
            out.itemDetails.pop_back();
        }
        out.items.pop_back();
        return;
    }
    item.emptyText = b == e;
    if (b == e) return;
    // The usual item's text is its content in the file as it stands: it
    // is kept as no more than the item's own offsets.
    if (!st.converted && item.endTagAt != kNoItemOffset &&
        trimXmlSpace(std::string_view(st.text + item.startTagEnd + 1,
                                      item.endTagAt - item.startTagEnd - 1)) == trimmedText)
        return;
    item.text = out.texts.add(trimmedText);
}

// The first array's items not read yet.
void readItems(ParseState& st) {
    if (st.firstArrayRead) return;
    st.firstArrayRead = true;
    for (ParseState::PendingItem& p : st.pendingItems) readItem(st, p);
    st.pendingItems.clear();
}

// An element whose end tag has passed and that nothing will read again:
// freed, with the text, comments and references just before it.
void freeFinished(xmlNodePtr node) {
    for (xmlNodePtr prev = node->prev; prev != nullptr && prev->type != XML_ELEMENT_NODE;) {
        xmlNodePtr before = prev->prev;
        xmlUnlinkNode(prev);
        xmlFreeNode(prev);
        prev = before;
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// Offsets in the decoded text become offsets in the file.
void mapToFile(XmlReading& out, const DecodedText& decoded) {
    auto map = [&decoded](size_t& at) {
        if (at != kNoOffset) at = decoded.originalOffset(at);
    };
    for (XmlElement& e : out.elements) {
        map(e.at);
        map(e.startTagEnd);
        map(e.endTagAt);
        map(e.end);
    }
    for (XmlItem& item : out.items) {
        for (uint32_t* at : {&item.at, &item.startTagEnd, &item.endTagAt, &item.end}) {
            if (*at != kNoItemOffset) *at = static_cast<uint32_t>(decoded.originalOffset(*at));
        }
    }
    map(out.errorAt);
    map(out.expansionExhaustedAt);
    map(out.nameDefaultAt);
    for (XmlDetail& d : out.details) map(d.entityDeclaration);
    for (XmlUnreadEntity& u : out.unreadEntities) {
        map(u.at);
        map(u.declaration);
    }
    for (std::vector<XmlSpan>* spans : {&out.comments, &out.cdata, &out.instructions}) {
        for (XmlSpan& s : *spans) {
            map(s.at);
            map(s.end);
        }
    }
}

}  // namespace

uint32_t XmlTextPool::add(std::string_view text) {
    if (!texts_.empty() && texts_.back() == text) return static_cast<uint32_t>(texts_.size() - 1);
    char* at = nullptr;
    if (text.size() > kBlock / 4) {
        // A large text has a block of its own; the open block stays open.
        blocks_.emplace_back(new char[text.size()]);
        at = blocks_.back().get();
    } else {
        if (text.size() > left_) {
            blocks_.emplace_back(new char[kBlock]);
            free_ = blocks_.back().get();
            left_ = kBlock;
        }
        at = free_;
        free_ += text.size();
        left_ -= text.size();
    }
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    texts_.emplace_back(at, text.size());
    return static_cast<uint32_t>(texts_.size() - 1);
}

size_t XmlQueries::firstAtOrAfter(size_t offset) const {
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (at(mid) < offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool XmlQueries::has(size_t offset) const {
    const size_t i = firstAtOrAfter(offset);
    return i < count && at(i) == offset;
}

XmlElement XmlReading::elementOf(const XmlItem& item) const {
    auto wide = [](uint32_t v) { return v == kNoItemOffset ? kNoOffset : static_cast<size_t>(v); };
    XmlElement e;
    e.at = wide(item.at);
    e.startTagEnd = wide(item.startTagEnd);
    e.endTagAt = wide(item.endTagAt);
    e.end = wide(item.end);
    e.selfClosing = item.selfClosing;
    return e;
}

std::string_view XmlReading::textOf(const XmlItem& item, const char* file) const {
    if (item.emptyText) return std::string_view();
    if (item.text != kNoItemOffset) {
        return texts.at(item.text);
    }
    return trimXmlSpace(std::string_view(file + item.startTagEnd + 1, item.endTagAt - item.startTagEnd - 1));
}

const XmlDetail* XmlReading::detailOf(size_t index) const {
    const auto it = std::lower_bound(
        itemDetails.begin(), itemDetails.end(), index,
        [](const std::pair<uint32_t, uint32_t>& p, size_t v) { return static_cast<size_t>(p.first) < v; });
    return it != itemDetails.end() && it->first == index ? &details[it->second] : nullptr;
}

bool initialise() {
    // Silent from the start: libxml2 prints what goes wrong while it sets
    // itself up, and only the check's own lines may reach stderr.
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    xmlResetLastError();
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    xmlSetExternalEntityLoader(refuseExternalEntity);
    // What fails there is an allocation (its tables of encodings, say), and
    // libxml2 goes on without them: refuse to check with a reader that
    // could misread.
    const xmlError* error = xmlGetLastError();
    return error == nullptr || error->code != XML_ERR_NO_MEMORY;
}

XmlReading readXml(const char* text, size_t length, const XmlEncoding& encoding, const std::string& fileName,
                   const XmlQueries* queries) {
    XmlReading out;
    out.encoding = encoding;
    if (length > kLargestCompared) {
        out.error = "file too large for the XML reader";
        out.errorAt = 0;
        return out;
    }
    if (out.encoding.kind == XmlEncodingKind::Other) {
        out.read = false;
        out.error = "the file is encoded in " + out.encoding.name + ", which the checker does not read";
        out.errorAt = 0;
        return out;
    }
    // libxml2 reads the decoded text as UTF-8 (its encoding declaration
    // ignored), where its count of bytes consumed is exact.
    DecodedText decoded;
    const bool converted =
        out.encoding.kind != XmlEncodingKind::Utf8 && decoded.decode(text, length, out.encoding);
    if (decoded.outOfMemory()) {
        out.outOfMemory = true;
        return out;
    }
    if (converted) {
        text = decoded.utf8().data();
        length = decoded.utf8().size();
    }
    // Decoding can grow a file past what libxml2 reads.
    if (length > kLargestCompared) {
        out.error = "file too large for the XML reader";
        out.errorAt = 0;
        return out;
    }
    // libxml2 fails to make a parser only for want of memory.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        out.outOfMemory = true;
        return out;
    }
    ParseState st;
    st.main = ctxt;
    st.text = text;
    st.length = length;
    st.out = &out;
    st.queries = queries;
    if (queries != nullptr && queries->count != 0) st.nextQueryAt = queries->at(0);
    st.converted = converted;
    st.startElement = ctxt->sax->startElementNs;
    st.endElement = ctxt->sax->endElementNs;
    st.comment = ctxt->sax->comment;
    st.cdataBlock = ctxt->sax->cdataBlock;
    st.instruction = ctxt->sax->processingInstruction;
    st.reference = ctxt->sax->reference;
    st.characters = ctxt->sax->characters;
    st.whitespace = ctxt->sax->ignorableWhitespace;
    st.entityDecl = ctxt->sax->entityDecl;
    st.attributeDecl = ctxt->sax->attributeDecl;
    st.expansion.left = expansionBudgetFor(length);
    ctxt->sax->startElementNs = onStartElement;
    ctxt->sax->endElementNs = onEndElement;
    ctxt->sax->comment = onComment;
    ctxt->sax->cdataBlock = onCdataBlock;
    ctxt->sax->processingInstruction = onInstruction;
    ctxt->sax->reference = onReference;
    ctxt->sax->characters = onCharacters;
    ctxt->sax->ignorableWhitespace = onWhitespace;
    ctxt->sax->entityDecl = onEntityDecl;
    ctxt->sax->attributeDecl = onAttributeDecl;
    ctxt->sax->resolveEntity = refuseToResolve;
    ctxt->sax->externalSubset = ignoreExternalSubset;
    ctxt->sax->serror = onError;
    ctxt->_private = &st;

    // No XML_PARSE_NOENT (entities stay references in the tree; the reader
    // expands them itself, and libxml2 would load external ones) and no
    // XML_PARSE_DTDLOAD / DTDATTR / DTDVALID (no DTD is loaded: the internal
    // subset's defaults come through onStartElement); no XML_PARSE_HUGE, so
    // libxml2's limits hold. COMPACT keeps short texts inside their nodes.
    // A UTF-8 byte order mark wins over a declaration of another encoding.
    const bool ignoreDeclaration = converted || !out.encoding.contradicted.empty();
    const int options = XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING | XML_PARSE_COMPACT |
                        (ignoreDeclaration ? XML_PARSE_IGNORE_ENC : 0);
    // Given through a read callback rather than as one block of memory:
    // libxml2 copies a block whole before it parses it, and a stream only as
    // far as it has still to read (its count of bytes consumed is as exact).
    MemoryStream stream{text, length, 0};
    xmlDocPtr doc = xmlCtxtReadIO(ctxt, readFromMemory, nullptr, &stream, fileName.c_str(), nullptr, options);
    // Recovering, libxml2 gives no document only with an error, or where it
    // could not even set up its input: for want of memory.
    out.outOfMemory = st.outOfMemory || ctxt->errNo == XML_ERR_NO_MEMORY || (doc == nullptr && !st.sawError);
    out.wellFormed = doc != nullptr && ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0 && !st.sawError;
    if (!out.wellFormed && out.error.empty()) {
        out.error = doc == nullptr ? "the XML reader gave no document" : "not well-formed";
        out.errorAt = 0;
    }
    // A first array that never ended (the file stops inside it): its items
    // as far as the parse got.
    if (st.firstArray != nullptr && doc != nullptr) readItems(st);
    answerQueries(st, kNoOffset, true);
    out.expansionExhausted = st.expansion.exhausted;
    out.expansionExhaustedAt = st.expansion.exhaustedAt;
    out.expansionBudget = expansionBudgetFor(length);
    if (doc != nullptr) xmlFreeDoc(doc);
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (converted) mapToFile(out, decoded);
    return out;
}

}  // namespace zelt_settings_check
