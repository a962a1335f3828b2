/*
 * Writes the check of one file as a single JSON object ending in a newline, so reports written one
 * after another stay one object per line. Both public functions hand the same writer to the report
 * helpers, one for a string and one for a FILE, so the two forms cannot drift apart. The object
 * goes out piece by piece in a fixed order, and its commas and brackets are balanced by hand
 * across the literals.
 */
#include <string>

#include "text/report_output.h"
#include "zelt_reports.h"
#include "zelt_textEscaping.h"

namespace zelt_settings_check {

namespace {

// The key is not escaped, so it must be a plain literal. An absent value keeps its key: 12 gives
// "line":12, none gives "line":null.
void position(ReportOutput& out, const char* key, size_t value, bool present) {
    out << '"' << key << "\":";
    if (present) {
        out << value;
    } else {
        out << "null";
    }
}

void writeJson(const FileCheck& c, ReportOutput& out) {
    // Only this short form has the "readable" key; a readable file's object leaves it out.
    if (!c.readable) {
        out << "{\"file\":" << zelt_text::jsonString(c.file)
            << ",\"readable\":false,\"reason\":" << zelt_text::jsonString(c.reason) << "}\n";
        return;
    }
    out << "{\"file\":" << zelt_text::jsonString(c.file) << ",\"library\":{\"found\":";
    const LibraryReading& lib = c.library;
    out << (lib.found ? "true," : "false,");
    position(out, "line", lib.position.line, lib.found);
    out << ',';
    position(out, "column", lib.position.column, lib.found);
    out << ",\"items\":[";
    for (size_t i = 0; i < lib.items.size(); ++i) {
        const LibraryItem& item = lib.items[i];
        const Position p = c.positionOf(item.at);
        const std::string_view text = c.textOf(item);
        if (i != 0) out << ',';
        out << "{\"text\":" << zelt_text::jsonString(text.data(), text.size()) << ',';
        position(out, "line", p.line, true);
        out << ',';
        position(out, "column", p.column, true);
        out << ',';
        const SharedRearCamera* rear = c.rearCameraOf(item);
        // The 0 is never printed: with no camera for the item, the type is null.
        position(out, "type", rear != nullptr ? static_cast<size_t>(rear->type) : 0, rear != nullptr);
        out << '}';
    }
    out << "],\"types\":[";
    for (size_t i = 0; i < lib.registry.types.size(); ++i) {
        if (i != 0) out << ',';
        out << static_cast<size_t>(lib.registry.types[i]);
    }
    out << "]},\"xml\":{\"wellFormed\":";
    const XmlReading& xml = c.xml;
    out << (xml.wellFormed ? "true" : "false");
    out << ",\"error\":" << (xml.wellFormed ? std::string("null") : zelt_text::jsonString(xml.error));
    // Tells of arrays, not items: an array without items gives true beside an empty list.
    out << ",\"found\":" << (xml.arrays.empty() ? "false" : "true");
    out << ",\"items\":[";
    size_t n = 0;
    for (const XmlItem& item : xml.items) {
        if (item.empty()) continue;
        const std::string_view text = c.textOf(item);
        // Counts items written, not visited: if the first is empty, the second still gets no
        // leading comma.
        if (n++ != 0) out << ',';
        out << "{\"text\":" << zelt_text::jsonString(text.data(), text.size()) << ',';
        position(out, "line", c.positionOf(item.at).line, true);
        out << '}';
    }
    out << "]},\"findings\":[";
    for (size_t i = 0; i < c.findings.size(); ++i) {
        const Finding& x = c.findings[i];
        if (i != 0) out << ',';
        out << "{\"kind\":" << zelt_text::jsonString(kindName(x.kind)) << ',';
        position(out, "line", x.position.line, true);
        out << ',';
        position(out, "column", x.position.column, true);
        out << ",\"message\":" << zelt_text::jsonString(x.message) << '}';
    }
    out << "],\"findingsNotKept\":" << c.findingsNotKept;
    out << ",\"agree\":" << (c.agree ? "true" : "false") << "}\n";
}

}  // namespace

std::string jsonReport(const FileCheck& c) { return reportString(c, writeJson); }

bool writeJsonReport(const FileCheck& c, std::FILE* file) { return reportTo(file, c, writeJson); }

}  // namespace zelt_settings_check
