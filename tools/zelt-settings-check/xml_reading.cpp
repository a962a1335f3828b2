#include "xml_reading.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace zelt_settings_check {

namespace {

constexpr char kArrayElement[] = "string-array";
constexpr char kArrayName[] = "sharedCameraInfo";

// Entity references nest; a reference chain deeper than this is not followed
// (libxml2 refuses far shallower loops and bombs while parsing anyway).
constexpr int kMaxEntityDepth = 16;

// Any text the reader hands back for one item is cut at this many bytes more
// than the file holds: entity expansion cannot make it unbounded.
constexpr size_t kTextSlack = 1 << 20;

bool isXmlSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool equalsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string trimmed(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isXmlSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isXmlSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The external entity loader for the whole process: nothing is ever loaded,
// whatever the options or the document ask for.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void ignoreGenericError(void*, const char*, ...) {}

struct ParseState {
    xmlParserCtxtPtr main = nullptr;
    const char* text = nullptr;
    size_t length = 0;
    XmlReading* out = nullptr;
    startElementNsSAX2Func startElement = nullptr;
    endElementNsSAX2Func endElement = nullptr;
    commentSAXFunc comment = nullptr;
    cdataBlockSAXFunc cdataBlock = nullptr;
    bool sawError = false;
};

ParseState* stateOf(void* ctx) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return ctxt != nullptr ? static_cast<ParseState*>(ctxt->_private) : nullptr;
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

// The callbacks wrap libxml2's own tree builders and note where each
// construct stands. Callbacks from a parser of an entity's text (which has a
// context of its own) are not positions in the file and note nothing.
void onStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar** attributes) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    st->startElement(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                     attributes);
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt != st->main || ctxt->node == nullptr || ctxt->node->_private != nullptr) return;
    XmlElement e;
    e.startTagEnd = offsetInFile(*st);
    e.at = lastAtOrBefore(st->text, st->length, e.startTagEnd, "<");
    if (e.at == kNoOffset) e.at = e.startTagEnd;
    e.name = prefix != nullptr ? std::string(reinterpret_cast<const char*>(prefix)) + ":" : std::string();
    e.name += reinterpret_cast<const char*>(localname);
    std::vector<XmlElement>& all = st->out->elements;
    all.push_back(std::move(e));
    ctxt->node->_private = reinterpret_cast<void*>(static_cast<uintptr_t>(all.size()));
}

void onEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == st->main && ctxt->node != nullptr && ctxt->node->_private != nullptr) {
        XmlElement& e = st->out->elements[reinterpret_cast<uintptr_t>(ctxt->node->_private) - 1];
        const size_t end = offsetInFile(*st);
        if (end >= 2 && end - 2 == e.startTagEnd && st->text[end - 2] == '/') {
            e.selfClosing = true;
            e.end = end;
        } else if (end > e.startTagEnd) {
            // In recovery libxml2 also closes elements at another element's
            // end tag: only a tag that names this element is its own.
            const size_t tag = lastAtOrBefore(st->text, st->length, end - 1, "</");
            const size_t n = e.name.size();
            if (tag != kNoOffset && tag > e.startTagEnd && tag + 2 + n < end &&
                std::memcmp(st->text + tag + 2, e.name.data(), n) == 0 &&
                (st->text[tag + 2 + n] == '>' || isXmlSpace(static_cast<unsigned char>(st->text[tag + 2 + n])))) {
                e.endTagAt = tag;
            }
            e.end = end;
        }
    }
    st->endElement(ctx, localname, prefix, uri);
}

void onComment(void* ctx, const xmlChar* value) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (static_cast<xmlParserCtxtPtr>(ctx) == st->main) {
        // A comment holds no "--", so the last "<!--" before its end opens it.
        const size_t end = offsetInFile(*st);
        const size_t at = end > 0 ? lastAtOrBefore(st->text, st->length, end - 1, "<!--") : kNoOffset;
        if (at != kNoOffset) st->out->comments.push_back({at, end});
    }
    st->comment(ctx, value);
}

void onCdataBlock(void* ctx, const xmlChar* value, int len) {
    ParseState* st = stateOf(ctx);
    if (st == nullptr) return;
    if (static_cast<xmlParserCtxtPtr>(ctx) == st->main) {
        // The section's text may itself hold "<![CDATA[": the span found then
        // starts late, never outside the section.
        const size_t end = offsetInFile(*st);
        const size_t at = end > 0 ? lastAtOrBefore(st->text, st->length, end - 1, "<![CDATA[") : kNoOffset;
        if (at != kNoOffset) st->out->cdata.push_back({at, end});
    }
    st->cdataBlock(ctx, value, len);
}

void onError(void* userData, xmlErrorPtr error) {
    ParseState* st = stateOf(userData);
    if (st == nullptr || error == nullptr || error->level < XML_ERR_ERROR || st->sawError) return;
    st->sawError = true;
    std::string message = error->message != nullptr ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    st->out->error = message;
    st->out->errorAt = offsetInFile(*st);
}

size_t elementIndex(const xmlNode* node) {
    return node->_private != nullptr ? reinterpret_cast<uintptr_t>(node->_private) - 1 : kNoOffset;
}

void appendText(const xmlNode* node, std::string& out, size_t limit, int depth, XmlItem& item);

void appendChildrenText(const xmlNode* first, std::string& out, size_t limit, int depth, XmlItem& item) {
    for (const xmlNode* n = first; n != nullptr; n = n->next) appendText(n, out, limit, depth, item);
}

// The text an XML reader gives for a node: text and CDATA as they are,
// elements by their text, entity references by their replacement text
// (bounded in depth and in size), comments and instructions not at all.
void appendText(const xmlNode* node, std::string& out, size_t limit, int depth, XmlItem& item) {
    if (out.size() >= limit) {
        item.truncated = true;
        return;
    }
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content != nullptr) {
                const char* s = reinterpret_cast<const char*>(node->content);
                const size_t n = std::strlen(s);
                const size_t room = limit - out.size();
                out.append(s, n < room ? n : room);
                if (n > room) item.truncated = true;
            }
            break;
        case XML_ELEMENT_NODE:
            appendChildrenText(node->children, out, limit, depth, item);
            break;
        case XML_ENTITY_REF_NODE: {
            if (depth >= kMaxEntityDepth) {
                item.truncated = true;
                break;
            }
            const xmlEntity* ent = xmlGetDocEntity(node->doc, node->name);
            if (ent != nullptr && ent->etype == XML_INTERNAL_PREDEFINED_ENTITY && ent->content != nullptr) {
                out += reinterpret_cast<const char*>(ent->content);
            } else if (ent != nullptr) {
                appendChildrenText(ent->children, out, limit, depth + 1, item);
            }
            break;
        }
        default:
            break;
    }
}

void noteItemContent(const xmlNode* item, XmlItem& out) {
    out.attributes = item->properties != nullptr || item->nsDef != nullptr;
    for (const xmlNode* n = item->children; n != nullptr; n = n->next) {
        switch (n->type) {
            case XML_COMMENT_NODE: out.comment = true; break;
            case XML_CDATA_SECTION_NODE: out.cdata = true; break;
            case XML_ELEMENT_NODE: out.childElement = true; break;
            case XML_PI_NODE: out.processingInstruction = true; break;
            case XML_ENTITY_REF_NODE: out.entityReference = true; break;
            default: break;
        }
    }
}

void noteAttributes(const xmlNode* node, XmlElement& e) {
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        const std::string name = reinterpret_cast<const char*>(a->name);
        if (a->ns == nullptr && name == "name" && !e.hasName) {
            e.hasName = true;
            xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
            if (v != nullptr) {
                e.nameValue = reinterpret_cast<const char*>(v);
                xmlFree(v);
            }
            continue;
        }
        if (!e.otherAttributes.empty()) e.otherAttributes += ", ";
        if (a->ns != nullptr && a->ns->prefix != nullptr) {
            e.otherAttributes += reinterpret_cast<const char*>(a->ns->prefix);
            e.otherAttributes += ':';
        }
        e.otherAttributes += name;
        e.hasOtherAttributes = true;
    }
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
        if (!e.otherAttributes.empty()) e.otherAttributes += ", ";
        e.otherAttributes += ns->prefix != nullptr ? std::string("xmlns:") +
                                                         reinterpret_cast<const char*>(ns->prefix)
                                                   : std::string("xmlns");
        e.hasOtherAttributes = true;
    }
}

// Looks meant as the array, compared loosely: which a typo in case or spacing
// must not hide from the comparison.
bool looksLikeTheArray(XmlElement& e, const xmlNode* node) {
    if (!equalsNoCase(e.name, kArrayElement)) return false;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (!equalsNoCase(reinterpret_cast<const char*>(a->name), "name")) continue;
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        const std::string value = v != nullptr ? reinterpret_cast<const char*>(v) : "";
        if (v != nullptr) xmlFree(v);
        if (equalsNoCase(trimmed(value), kArrayName)) {
            e.looseAttribute = reinterpret_cast<const char*>(a->name);
            e.looseValue = value;
            return true;
        }
    }
    return false;
}

// Walks the tree in document order (iteratively: a deep file must not
// exhaust the stack), filling in attributes and collecting the arrays.
void collect(xmlDocPtr doc, XmlReading& out, size_t textLimit) {
    const xmlNode* node = xmlDocGetRootElement(doc);
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            const size_t index = elementIndex(node);
            if (index != kNoOffset) {
                XmlElement& e = out.elements[index];
                noteAttributes(node, e);
                if (e.name == kArrayElement && e.hasName && e.nameValue == kArrayName) {
                    out.arrays.push_back(index);
                    if (out.arrays.size() == 1) {
                        for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
                            if (c->type != XML_ELEMENT_NODE || c->ns != nullptr ||
                                std::strcmp(reinterpret_cast<const char*>(c->name), "item") != 0 ||
                                elementIndex(c) == kNoOffset) {
                                continue;
                            }
                            XmlItem item;
                            item.element = elementIndex(c);
                            noteItemContent(c, item);
                            std::string text;
                            appendChildrenText(c->children, text, textLimit, 0, item);
                            item.text = trimmed(text);
                            out.items.push_back(std::move(item));
                        }
                    }
                } else if (looksLikeTheArray(e, node)) {
                    out.nearMisses.push_back(index);
                }
            }
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node != nullptr && node->type == XML_DOCUMENT_NODE) node = nullptr;
        }
        if (node != nullptr) node = node->next;
    }
}

}  // namespace

void initialiseXmlReader() {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternalEntity);
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
}

XmlReading readXml(const char* text, size_t length, const std::string& fileName) {
    XmlReading out;
    if (length > static_cast<size_t>(INT_MAX)) {
        out.error = "file too large for the XML reader";
        out.errorAt = 0;
        return out;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        out.error = "cannot create an XML parser";
        out.errorAt = 0;
        return out;
    }
    ParseState st;
    st.main = ctxt;
    st.text = text;
    st.length = length;
    st.out = &out;
    st.startElement = ctxt->sax->startElementNs;
    st.endElement = ctxt->sax->endElementNs;
    st.comment = ctxt->sax->comment;
    st.cdataBlock = ctxt->sax->cdataBlock;
    ctxt->sax->startElementNs = onStartElement;
    ctxt->sax->endElementNs = onEndElement;
    ctxt->sax->comment = onComment;
    ctxt->sax->cdataBlock = onCdataBlock;
    ctxt->sax->serror = onError;
    ctxt->_private = &st;

    // No XML_PARSE_NOENT (entities stay references in the tree) and no
    // XML_PARSE_DTDLOAD / DTDATTR / DTDVALID (no DTD is loaded); no
    // XML_PARSE_HUGE, so libxml2's limits hold.
    const int options = XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text, static_cast<int>(length), fileName.c_str(), nullptr, options);
    out.wellFormed = doc != nullptr && ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0 && !st.sawError;
    if (!out.wellFormed && out.error.empty()) {
        out.error = doc == nullptr ? "the XML reader gave no document" : "not well-formed";
        out.errorAt = 0;
    }
    if (doc != nullptr) {
        collect(doc, out, length + kTextSlack);
        xmlFreeDoc(doc);
    }
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    return out;
}

}  // namespace zelt_settings_check
