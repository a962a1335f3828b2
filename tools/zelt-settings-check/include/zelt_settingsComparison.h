// The check of one settings file: the library's reading (its own scanner and
// rear-camera table, as compiled into the library), the XML reading
// (libxml2), the findings where the two part ways, and both reports. Used by
// zelt-settings-check and by the device test.
#ifndef ZELT_SETTINGS_COMPARISON_H
#define ZELT_SETTINGS_COMPARISON_H

#include <memory>
#include <string>

#include "zelt_fileCheck.h"
#include "zelt_reports.h"
#include "zelt_wholeFile.h"

namespace zelt_settings_check {

// Once per process, before checkFile or readXml: sets up libxml2 for the
// whole process (an entity loader that refuses every request, no output of
// its own). False when memory ran out while libxml2 set itself up.
bool initialise();

// Why readWholeFile failed, in the system's words ("No such file or
// directory", "Is a directory", "not a regular file (a FIFO)", ...).
std::string whyNotRead(const WholeFileFailure& failure);

// The file at `path`; kStandardInput ("-"), as for xmllint, is standard
// input, read whole to its end.
FileCheck checkFile(const std::string& path);
// The same for a text already in memory (`length` bytes, handed over), as
// if it were a file named `name`: what --fix checks its rewrites on.
FileCheck checkText(const std::string& name, std::unique_ptr<char[]> text, size_t length);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_COMPARISON_H
