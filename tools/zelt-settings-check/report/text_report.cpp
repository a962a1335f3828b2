/*
 * Prints a check as plain text and chooses which report a file gets. writeReport sends JSON output
 * to writeJsonReport, quiet text to writeFindings alone, and the rest to writeTextReport, whose
 * body writeText starts with the same writeFindings, so the findings read alike in both modes. The
 * body writers are handed to reportTo as functions and write to a ReportOutput. After the findings
 * come the library's reading, the XML's reading and a closing line that says whether the two item
 * lists agree.
 */
#include <string>

#include "report/source_lines.h"
#include "text/report_output.h"
#include "text/text_forms.h"
#include "zelt_reports.h"

namespace zelt_settings_check {

namespace {

// The findings, each with the line it stands on and a caret under it, as
// compilers show them.
void writeFindings(const FileCheck& c, ReportOutput& out) {
    const std::string& f = c.file;
    // One object serves the whole loop; a fresh one for each finding would count the line from its
    // start again.
    SourceLines lines(c);
    for (const Finding& x : c.findings) {
        out << findingLine(f, x) << '\n';
        out << lines.sourceAndCaret(x.at, x.position);
    }
    if (c.findingsNotKept != 0) {
        out << f << ": " << c.findingsNotKept
            << " more finding(s) after these, not shown: the check keeps the first " << c.findings.size()
            << " in file order\n";
    }
}

void writeText(const FileCheck& c, ReportOutput& out) {
    const std::string& f = c.file;
    writeFindings(c, out);
    const LibraryReading& lib = c.library;
    if (lib.found) {
        out << f << ": library: sharedCameraInfo array at " << lineColumn(lib.position) << ", "
            << lib.items.size() << " item(s)\n";
    } else {
        out << f << ": library: no sharedCameraInfo array\n";
    }
    const std::string libraryItem = f + ": library:   item ";
    for (const LibraryItem& item : lib.items) {
        const Position p = c.positionOf(item.at);
        out << libraryItem << p.line << ':' << p.column << ' ';
        putQuoted(out, c.textOf(item));
        out << " -> ";
        // A null pointer means that the text names no shared rear camera; the item is listed all
        // the same.
        if (const SharedRearCamera* rear = c.rearCameraOf(item)) {
            out << "type " << static_cast<size_t>(rear->type) << '\n';
        } else {
            out << "no type\n";
        }
    }
    std::string types;
    for (ZCameraType t : lib.registry.types) types += (types.empty() ? "" : ", ") + std::to_string(t);
    std::string registry;
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        // rear.flag is a pointer to a member of the registry, so the table of cameras decides
        // which flag is read, and a new row there needs no change here.
        registry += (registry.empty() ? "" : ", ") + sharedRearCameraName(rear) +
                    (lib.registry.*(rear.flag) ? " shared" : " not shared");
    }
    out << f << ": library: registry: " << registry << "; types [" << types << "]\n";

    const XmlReading& xml = c.xml;
    // xml.read is asked first: where it is false the array line below is left out, while XML that
    // was read but has an error still gets its arrays and items listed.
    if (!xml.read) {
        out << f << ": xml: not read: " << shown(xml.error) << '\n';
    } else if (xml.wellFormed) {
        out << f << ": xml: well-formed\n";
    } else {
        out << f << ": xml: not well-formed: " << shown(xml.error) << '\n';
    }
    if (!xml.read) {
        // nothing more from the XML side
    } else if (xml.arrays.empty()) {
        out << f << ": xml: no sharedCameraInfo array\n";
    } else {
        size_t n = 0;
        // Empty items are left out of the count as they are of the list below, so n matches the
        // lines printed.
        for (const XmlItem& item : xml.items) n += item.empty() ? 0 : 1;
        out << f << ": xml: sharedCameraInfo array at " << lineColumn(c.xmlArrayPosition) << ", " << n
            << " item(s)\n";
    }
    const std::string xmlItem = f + ": xml:   item line ";
    for (const XmlItem& item : xml.items) {
        if (item.empty()) continue;
        out << xmlItem << c.positionOf(item.at).line << ' ';
        putQuoted(out, c.textOf(item));
        out << '\n';
    }
    out << f << ": " << c.findingCount() << " finding(s); the item lists " << (c.agree ? "agree" : "differ")
        << '\n';
}

}  // namespace

std::string findingLine(const std::string& file, const Finding& finding) {
    return file + ":" + lineColumn(finding.position) + ": " + kindInfo(finding.kind).severity + ": " +
           finding.message + " [" + kindName(finding.kind) + "]";
}

bool writeTextReport(const FileCheck& c, std::FILE* file) { return reportTo(file, c, writeText); }

bool writeReport(const FileCheck& c, const ReportOptions& options, std::FILE* file) {
    // JSON comes before the test of readable, so an unreadable file still goes to the JSON report,
    // while the text side returns without writing.
    if (options.json) {
        // Quiet, a clean file gives no line; one that cannot be read does.
        if (options.quiet && c.readable && c.findingCount() == 0) return true;
        return writeJsonReport(c, file);
    }
    if (!c.readable) return true;  // its one line is on stderr
    return options.quiet ? reportTo(file, c, writeFindings) : writeTextReport(c, file);
}

}  // namespace zelt_settings_check
