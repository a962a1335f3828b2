// The reports of one checked file, text and JSON.
#ifndef ZELT_REPORTS_H
#define ZELT_REPORTS_H

#include <cstdio>
#include <string>

#include "zelt_fileCheck.h"

namespace zelt_settings_check {

// One finding as compilers write diagnostics:
// "FILE:LINE:COL: warning: MESSAGE [KIND]", without a newline.
std::string findingLine(const std::string& file, const Finding& finding);
// One JSON object on one line, with its newline; for a file that cannot be
// read, {"file":F,"readable":false,"reason":S}.
std::string jsonReport(const FileCheck& check);
// The text report: the findings as findingLine() writes them, each followed
// by the line of the file it stands on and a caret under its column, then
// both readings. Both reports are written to `out` as they are made (a
// report of millions of items is never held whole); false when a write
// failed.
bool writeTextReport(const FileCheck& check, std::FILE* out);
bool writeJsonReport(const FileCheck& check, std::FILE* out);

// The report zelt-settings-check writes for one file: text or JSON, and
// quiet, only the findings (text), or only the lines of files that have
// findings or cannot be read (JSON). Nothing in text for a file that cannot
// be read (the tool says why on stderr).
struct ReportOptions {
    bool json = false;
    bool quiet = false;
};
bool writeReport(const FileCheck& check, const ReportOptions& options, std::FILE* out);

}  // namespace zelt_settings_check

#endif  // ZELT_REPORTS_H
