/*
 * Turns one file's check into a single line of JSON, built from left to right in one string: the
 * library's reading, the XML reading, the findings and whether the two agree. An unreadable file
 * gets a short object with the reason instead. Texts taken from the check go through jsonString,
 * while keys and punctuation are literals, so brackets and commas must be kept balanced by hand.
 */
#include <string>

#include "zelt_settingsComparison.h"
#include "zelt_textEscaping.h"

namespace zelt_settings_check {

namespace {

// `key` goes out unescaped, so it must be a plain literal. With `present` false the key stays and
// its value is null, which keeps the object's shape the same: a type of 3 gives "type":3, a
// missing one "type":null.
void appendJsonPosition(std::string& out, const char* key, size_t value, bool present) {
    out += "\"";
    out += key;
    out += "\":";
    out += present ? std::to_string(value) : "null";
}

}  // namespace

std::string jsonReport(const FileCheck& c) {
    if (!c.readable) {
        return "{\"file\":" + zelt_text::jsonString(c.file) +
               ",\"readable\":false,\"reason\":" + zelt_text::jsonString(c.reason) + "}\n";
    }
    std::string out = "{\"file\":" + zelt_text::jsonString(c.file) + ",\"library\":{\"found\":";
    const LibraryReading& lib = c.library;
    out += lib.found ? "true," : "false,";
    appendJsonPosition(out, "line", lib.position.line, lib.found);
    out += ",";
    appendJsonPosition(out, "column", lib.position.column, lib.found);
    out += ",\"items\":[";
    for (size_t i = 0; i < lib.items.size(); ++i) {
        const LibraryItem& item = lib.items[i];
        if (i != 0) out += ",";
        out += "{\"text\":" + zelt_text::jsonString(item.text) + ",";
        appendJsonPosition(out, "line", item.position.line, true);
        out += ",";
        appendJsonPosition(out, "column", item.position.column, true);
        out += ",";
        appendJsonPosition(out, "type", static_cast<size_t>(item.type), item.hasType);
        out += "}";
    }
    out += "],\"types\":[";
    for (size_t i = 0; i < lib.registry.types.size(); ++i)
        out += (i != 0 ? "," : "") + std::to_string(lib.registry.types[i]);
    out += "]},\"xml\":{\"wellFormed\":";
    const XmlReading& xml = c.xml;
    out += xml.wellFormed ? "true" : "false";
    out += ",\"error\":" + (xml.wellFormed ? std::string("null") : zelt_text::jsonString(xml.error));
    out += ",\"found\":";
    out += xml.arrays.empty() ? "false" : "true";
    out += ",\"items\":[";
    // Counts the items written, not those visited, because xmlItemPositions is indexed by
    // non-empty items alone: with the texts a, empty, b, the b takes entry 1. It also decides the
    // comma, so a skipped first item leaves none behind.
    size_t n = 0;
    for (const XmlItem& item : xml.items) {
        if (item.text.empty()) continue;
        if (n != 0) out += ",";
        out += "{\"text\":" + zelt_text::jsonString(item.text) + ",";
        appendJsonPosition(out, "line", c.xmlItemPositions[n].line, true);
        out += "}";
        ++n;
    }
    out += "]},\"findings\":[";
    for (size_t i = 0; i < c.findings.size(); ++i) {
        const Finding& x = c.findings[i];
        if (i != 0) out += ",";
        out += "{\"kind\":" + zelt_text::jsonString(x.kind) + ",";
        appendJsonPosition(out, "line", x.position.line, true);
        out += ",";
        appendJsonPosition(out, "column", x.position.column, true);
        out += ",\"message\":" + zelt_text::jsonString(x.message) + "}";
    }
    out += "],\"agree\":";
    out += c.agree ? "true" : "false";
    out += "}\n";
    return out;
}

}  // namespace zelt_settings_check
