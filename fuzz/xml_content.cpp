/*
 * Parses a text with libxml2 and flattens the resulting tree into one string, so two documents can
 * be compared by comparing strings. The parse helper owns the parser context and the tree, and
 * lends the tree to a callback only when the text is well-formed. For content, that callback
 * builds a Writer, which finds the exempt array first and then walks the nodes recursively,
 * appending length-prefixed records. The plain well-formedness check goes through the same helper
 * with a callback that does nothing.
 */
#include "xml_content.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace zelt_fix_fuzz {

namespace {

void noError(void*, xmlErrorPtr) {}

// Turns libxml2's null strings (an absent prefix, an empty content) into "", since building a
// std::string from null or passing it to strcmp is undefined.
const char* str(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

std::string qualifiedName(const xmlNode* n) {
    std::string name =
        n->ns != nullptr && n->ns->prefix != nullptr ? std::string(str(n->ns->prefix)) + ":" : "";
    return name + str(n->name);
}

// A record whose text cannot run into the next one: its kind, the length
// of its text, the text.
void put(std::string& out, const char* kind, const std::string& text) {
    // For example, kind "E" with text "item" gives "E4:item". A newline or colon inside the text
    // needs no escaping because the length says where the text ends.
    out += kind;
    out += std::to_string(text.size());
    out += ':';
    out += text;
    out += '\n';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string attributeValue(const xmlDoc* doc, const xmlAttr* a) {
    // The returned string is a fresh allocation that must go back through xmlFree, so it is copied
    // first; it can be null for an empty value.
    xmlChar* v = xmlNodeListGetString(const_cast<xmlDoc*>(doc), a->children, 1);
    std::string value = str(v);
    xmlFree(v);
    return value;
}

bool isTheArray(const xmlDoc* doc, const xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE || qualifiedName(n) != "string-array") return false;
    for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
        if (a->ns == nullptr && std::strcmp(str(a->name), "name") == 0)
            return attributeValue(doc, a) == "sharedCameraInfo";
    }
    return false;
}

// Depth-first in document order: a node is tested before its children, and its children before its
// next sibling.
const xmlNode* firstArray(const xmlDoc* doc, const xmlNode* n) {
    for (; n != nullptr; n = n->next) {
        if (isTheArray(doc, n)) return n;
        if (n->type == XML_ELEMENT_NODE) {
            if (const xmlNode* found = firstArray(doc, n->children)) return found;
        }
    }
    return nullptr;
}

// Borrows the tree and the output string, so both must outlive it. The array is looked up once,
// before any record is written, and later recognised by node address, so a second array of the
// same name gets no exemption.
class Writer {
public:
    Writer(const xmlDoc* doc, std::string& out)
        : doc_(doc), out_(out), array_(firstArray(doc, doc->children)) {}

    void children(const xmlNode* first, bool trimEnds) {
        std::string text;
        bool atStart = true;
        for (const xmlNode* n = first; n != nullptr; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                // Only collected here: adjacent text and CDATA nodes must form one record, however
                // the parser split them.
                text += str(n->content);
                continue;
            }
            if (n->type == XML_DTD_NODE) continue;  // the file's own bytes: no rewrite reaches it
            flush(text, trimEnds && atStart, false);
            atStart = false;
            node(n);
        }
        // Only the last run may lose its trailing space and only the first its leading space. With
        // trimming on, "  a", a comment, then " b " gives "T1:a", the comment's record and "T2:
        // b".
        flush(text, trimEnds && atStart, trimEnds);
    }

private:
    void flush(std::string& text, bool trimStart, bool trimEnd) {
        size_t from = 0, to = text.size();
        if (trimStart) {
            while (from < to && isSpace(text[from])) ++from;
        }
        if (trimEnd) {
            while (to > from && isSpace(text[to - 1])) --to;
        }
        if (to > from) put(out_, "T", text.substr(from, to - from));
        text.clear();
    }

    void node(const xmlNode* n) {
        switch (n->type) {
            case XML_ELEMENT_NODE: {
                const bool item = n->parent == array_ && array_ != nullptr && qualifiedName(n) == "item";
                put(out_, "E", qualifiedName(n));
                // Declarations are kept apart from attributes in the tree, so they are recorded
                // even for the array and its items.
                for (const xmlNs* ns = n->nsDef; ns != nullptr; ns = ns->next) {
                    put(out_, "N", std::string(str(ns->prefix)) + "=" + str(ns->href));
                }
                for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
                    if (item) continue;
                    const bool name = a->ns == nullptr && std::strcmp(str(a->name), "name") == 0;
                    if (n == array_ && !name) continue;
                    std::string q = a->ns != nullptr && a->ns->prefix != nullptr
                                        ? std::string(str(a->ns->prefix)) + ":" + str(a->name)
                                        : std::string(str(a->name));
                    put(out_, "A", q + "=" + attributeValue(doc_, a));
                }
                children(n->children, item);
                // The closing record keeps nesting distinct: without it, b inside a and b after a
                // would read the same.
                put(out_, "/", "");
                break;
            }
            case XML_COMMENT_NODE:
                put(out_, "C", str(n->content));
                break;
            case XML_PI_NODE:
                put(out_, "P", std::string(str(n->name)) + " " + str(n->content));
                break;
            case XML_ENTITY_REF_NODE:  // not expanded (none should be left)
                put(out_, "R", str(n->name));
                break;
            default:
                put(out_, "?", std::to_string(static_cast<int>(n->type)));
                break;
        }
    }

    const xmlDoc* doc_;
    std::string& out_;
    const xmlNode* array_;
};

// Parses `text` and hands the tree, when well-formed, to `read`.
template <typename Read>
bool parse(const char* text, size_t length, int options, Read read) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return false;
    ctxt->sax->serror = noError;
    options |= XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text, static_cast<int>(length), "settings.xml", nullptr, options);
    // Namespace errors, such as an undeclared prefix, are tracked separately and can still leave a
    // tree, hence the extra flag.
    const bool wellFormed = doc != nullptr && ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
    if (wellFormed) read(doc);
    if (doc != nullptr) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return wellFormed;
}

}  // namespace

bool xmlContentOf(const char* text, size_t length, std::string& content) {
    // Clearing first means a failed parse leaves the result empty, since the writer runs only on a
    // well-formed tree.
    content.clear();
    // Entities expanded in the tree (libxml2's limits on amplification hold:
    // no XML_PARSE_HUGE), the internal subset's attribute defaults applied,
    // CDATA as text, nothing loaded from outside (the checker's entity
    // loader, set by initialise(), refuses the external subset and external
    // entities that these options would otherwise load).
    return parse(text, length, XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NOCDATA,
                 [&](const xmlDoc* doc) { Writer(doc, content).children(doc->children, false); });
}

bool wellFormedXml(const char* text, size_t length) {
    return parse(text, length, 0, [](const xmlDoc*) {});
}

}  // namespace zelt_fix_fuzz
