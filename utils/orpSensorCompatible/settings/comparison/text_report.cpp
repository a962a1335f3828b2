/*
 * Builds the plain-text report as one string in which each line starts with the file name, so
 * lines can be told apart when several files are checked. Findings come first, then the library's
 * items and registry, then the XML reading, and last a summary. Item texts and XML errors pass
 * through shown(), which escapes and shortens them; file names and finding messages go in as they
 * are.
 */
#include <string>

#include "text_forms.h"
#include "zelt_settingsComparison.h"

namespace zelt_settings_check {

std::string findingLine(const std::string& file, const Finding& finding) {
    return file + ":" + lineColumn(finding.position) + ": warning: " + finding.message + " [" + finding.kind +
           "]";
}

std::string textReport(const FileCheck& c) {
    std::string out;
    const std::string& f = c.file;
    for (const Finding& x : c.findings) {
        out += findingLine(f, x) + "\n";
    }
    const LibraryReading& lib = c.library;
    if (lib.found) {
        out += f + ": library: sharedCameraInfo array at " + lineColumn(lib.position) + ", " +
               std::to_string(lib.items.size()) + " item(s)\n";
    } else {
        out += f + ": library: no sharedCameraInfo array\n";
    }
    for (const LibraryItem& item : lib.items) {
        out += f + ": library:   item " + lineColumn(item.position) + " " + quoted(item.text) + " -> " +
               (item.hasType ? "type " + std::to_string(item.type) : std::string("no type")) + "\n";
    }
    std::string types;
    // An empty string means nothing is listed yet, so the separator goes in front of later entries
    // alone: types 0 and 3 give "0, 3".
    for (ZCameraType t : lib.registry.types) types += (types.empty() ? "" : ", ") + std::to_string(t);
    std::string registry;
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        // `rear.flag` is a pointer to member, so a camera added to kSharedRearCameras is reported
        // here with no change to the loop.
        registry += (registry.empty() ? "" : ", ") + sharedRearCameraName(rear) +
                    (lib.registry.*(rear.flag) ? " shared" : " not shared");
    }
    out += f + ": library: registry: " + registry + "; types [" + types + "]\n";

    const XmlReading& xml = c.xml;
    if (!xml.read) {
        out += f + ": xml: not read: " + shown(xml.error) + "\n";
    } else if (xml.wellFormed) {
        out += f + ": xml: well-formed\n";
    } else {
        out += f + ": xml: not well-formed: " + shown(xml.error) + "\n";
    }
    if (!xml.read) {
        // nothing more from the XML side
    } else if (xml.arrays.empty()) {
        out += f + ": xml: no sharedCameraInfo array\n";
    } else {
        size_t n = 0;
        // Empty items are left out here and in the loop below, so the count equals the item lines
        // printed.
        for (const XmlItem& item : xml.items) n += item.text.empty() ? 0 : 1;
        out += f + ": xml: sharedCameraInfo array at " + lineColumn(c.xmlArrayPosition) + ", " +
               std::to_string(n) + " item(s)\n";
    }
    size_t shownItem = 0;
    for (const XmlItem& item : xml.items) {
        if (item.text.empty()) continue;
        // The index advances with printed items alone, since xmlItemPositions has no entry for an
        // empty one.
        out += f + ": xml:   item line " + std::to_string(c.xmlItemPositions[shownItem++].line) + " " +
               quoted(item.text) + "\n";
    }
    out += f + ": " + std::to_string(c.findings.size()) + " finding(s); the item lists " +
           (c.agree ? "agree" : "differ") + "\n";
    return out;
}

}  // namespace zelt_settings_check
