// The rules about what the XML's reading takes from entities and the file's
// start: an array or an item an entity's replacement text brings (the
// library expands no reference), a reference whose replacement the check
// does not read, and a byte order mark that contradicts the declared
// encoding.
#include <string>

#include "rules/rules.h"
#include "text/text_forms.h"
#include "text/xml_space.h"

namespace zelt_settings_check {

// One past the '>' that ends the declaration at `at` (quoted values may hold
// a '>'), or the file's end.
size_t declarationEnd(const RuleContext& c, size_t at) {
    const char* text = c.file.text();
    const size_t length = c.file.length();
    char quote = 0;
    for (size_t i = at; i < length; ++i) {
        if (quote != 0) {
            if (text[i] == quote) quote = 0;
        } else if (text[i] == '"' || text[i] == '\'') {
            quote = text[i];
        } else if (text[i] == '>') {
            return i + 1;
        }
    }
    return length;
}

bool insideDeclaration(const RuleContext& c, size_t declaration, size_t at) {
    return declaration != kNoOffset && at >= declaration && at < declarationEnd(c, declaration);
}

std::string entityNamed(const RuleContext& c, const std::string& name, size_t declaration) {
    std::string out = "the entity " + quoted(name);
    if (declaration != kNoOffset) out += " (declared at " + c.file.where(declaration) + ")";
    return out;
}

namespace {

// The name a <!ENTITY declaration at `at` gives, or the one the reference at
// `reference` names when there is none.
std::string entityNameOf(const RuleContext& c, size_t declaration, size_t reference) {
    const std::string_view text(c.file.text(), c.file.length());
    size_t from = kNoOffset;
    if (declaration != kNoOffset && c.file.rawIs(declaration, "<!ENTITY")) {
        from = skipXmlSpace(text, declaration + 8);
    } else if (reference != kNoOffset && reference < text.size() && text[reference] == '&') {
        from = reference + 1;
    }
    if (from == kNoOffset) return std::string();
    size_t to = from;
    while (to < text.size() && !isXmlSpace(text[to]) && text[to] != ';' && text[to] != '"' &&
           text[to] != '\'' && text[to] != '>')
        ++to;
    return std::string(text.substr(from, to - from));
}

}  // namespace

// The XML's array, when an entity's replacement text brings it: what each
// reader builds.
void arrayFromEntity(RuleContext& c) {
    const XmlElement* array = c.xmlArray();
    if (array == nullptr) return;
    const XmlDetail& d = c.detail(*array);
    if (!d.fromEntity) return;
    std::string library;
    if (!c.lib.found) {
        library = "it finds no array of its own, and shares no rear camera";
    } else if (insideDeclaration(c, d.entityDeclaration, c.lib.arrayAt)) {
        library =
            "it reads the array's text inside the declaration instead, at " + c.file.where(c.lib.arrayAt);
    } else {
        library = "it reads the array at " + c.whereInMarkup(c.lib.arrayAt) + " instead";
    }
    c.add(FindingKind::ArrayFromEntity, array->at,
          "the XML reader's sharedCameraInfo array comes from this reference to " +
              entityNamed(c, d.entityName, d.entityDeclaration) +
              ", which the library does not expand: " + library);
}

// The item of the XML's array at `index`, which an entity brings where the
// library takes nothing.
void addItemFromEntity(RuleContext& c, size_t index) {
    const XmlItem& item = c.xml.items[index];
    const size_t declaration = item.startTagEnd == kNoItemOffset ? kNoOffset : item.startTagEnd;
    c.add(FindingKind::ItemFromEntity, item.at,
          "the library does not take this item, which the XML reader reads as " + quoted(c.text(item)) +
              " from the replacement text of " +
              entityNamed(c, entityNameOf(c, declaration, item.at), declaration) +
              ": the library does not expand references");
}

void externalEntities(RuleContext& c) {
    for (const XmlUnreadEntity& u : c.xml.unreadEntities) {
        if (!c.admit(FindingKind::ExternalEntity, u.at)) continue;
        std::string what;
        if (u.declaration != kNoOffset) {
            what = "this reference depends on the external entity " + quoted(u.name) + " (declared at " +
                   c.file.where(u.declaration) + "), which the check does not read";
        } else {
            what = "this reference depends on the entity " + quoted(u.name) +
                   ", declared nowhere in the file" +
                   (c.xml.externalSubset.empty()
                        ? std::string()
                        : " but perhaps in the external DTD " + quoted(c.xml.externalSubset)) +
                   ", which the check does not read";
        }
        c.add(FindingKind::ExternalEntity, u.at,
              what +
                  ": it loads nothing from outside the file, so the XML's reading here lacks what the entity "
                  "holds, and a reader that loads it may read more text or more items");
    }
    c.countDropped(FindingKind::ExternalEntity, c.xml.dropped.unreadEntities);
}

void bomContradicts(RuleContext& c) {
    const std::string& declared = c.xml.encoding.contradicted;
    if (declared.empty()) return;
    c.add(FindingKind::BomContradicts, 3,
          "the file starts with a UTF-8 byte order mark but declares encoding=" + quoted(declared) +
              ": XML readers part ways here (libxml2 2.9.14, as Debian ships it, reads it as " +
              shown(declared) +
              ", newer libxml2 and other readers as UTF-8), so its text outside ASCII reads differently by "
              "reader; the check shows the UTF-8 reading, the byte order mark's");
}

}  // namespace zelt_settings_check
