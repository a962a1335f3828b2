// The check of one settings file: the library's reading (its own scanner and
// rear-camera table, as compiled into the library), the XML reading
// (libxml2), the findings where the two part ways, and both reports. Used by
// zelt-settings-check and by the device test.
#ifndef ZELT_SETTINGS_COMPARISON_H
#define ZELT_SETTINGS_COMPARISON_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zelt_findingKinds.h"
#include "zelt_sensorCompatible.h"
#include "zelt_sharedRearCameras.h"
#include "zelt_wholeFile.h"
#include "zelt_xmlReading.h"

namespace zelt_settings_check {

struct Position {
    size_t line = 0;    // 1-based
    size_t column = 0;  // 1-based, in bytes
};

// One item the library takes, in 16 bytes (a file may hold millions): the
// '<' of its <item> tag, and its trimmed text as the file's bytes from
// at + textOffset, textLength of them. Neither the text nor the position is
// copied: ask FileCheck::textOf, rearCameraOf and positionOf. (The check
// compares files of at most 2 GiB, so both fit in 32 bits.)
struct LibraryItem {
    size_t at;
    uint32_t textOffset;
    uint32_t textLength;
};
static_assert(sizeof(LibraryItem) == 16, "a library item costs 16 bytes");

// What the library reads from the file and the registry it builds from it.
struct LibraryReading {
    bool found = false;
    size_t arrayAt = 0;
    size_t arrayCloseAt = 0;
    Position position;  // of the opening tag, when found
    // A deque, not a vector: millions of items grow it without a copy and
    // without the unused half a doubled vector holds.
    std::deque<LibraryItem> items;
    SharedRearCameraSet registry;
};

struct Finding {
    FindingKind kind = FindingKind::NotWellFormed;
    size_t at = 0;
    Position position;
    std::string message;
};

class LineIndex;

struct FileCheck {
    FileCheck();
    ~FileCheck();
    FileCheck(FileCheck&&) noexcept;
    FileCheck& operator=(FileCheck&&) noexcept;

    std::string file;  // as named on the command line
    bool readable = false;
    // Memory ran out inside libxml2 while the file was checked: nothing else
    // here holds (allocations of the check itself go to the new-handler).
    bool outOfMemory = false;
    std::string reason;  // why not, when not readable: the system's reason
    LibraryReading library;
    XmlReading xml;
    Position xmlArrayPosition;  // of the XML's array, when it has one
    // In file order: the first 10,000; the others are counted, not kept
    // (a file can hold a finding in every few bytes).
    std::vector<Finding> findings;
    size_t findingsNotKept = 0;
    size_t findingCount() const { return findings.size() + findingsNotKept; }
    // All the findings of each kind, kept or only counted (by FindingKind).
    std::array<size_t, kFindingKindCount> findingsOfKind = {};
    bool agree = false;  // the two item lists are equal, in order

    // Line and column of a byte offset of the file (of an item's `at`, say).
    // Cheapest in file order, as the reports ask.
    Position positionOf(size_t at) const;
    // The items' texts, in the file's bytes where they stand as they are.
    std::string_view textOf(const LibraryItem& item) const {
        return std::string_view(text.get() + item.at + item.textOffset, item.textLength);
    }
    std::string_view textOf(const XmlItem& item) const { return xml.textOf(item, text.get()); }
    // The camera a library item names, or null.
    const SharedRearCamera* rearCameraOf(const LibraryItem& item) const {
        return sharedRearCameraOf(textOf(item));
    }

    // The file's bytes, kept for positionOf.
    std::unique_ptr<char[]> text;
    size_t length = 0;
    std::unique_ptr<LineIndex> lines;
};

// Once per process, before checkFile or readXml: sets up libxml2 for the
// whole process (an entity loader that refuses every request, no output of
// its own). False when memory ran out while libxml2 set itself up.
bool initialise();

// Why readWholeFile failed, in the system's words ("No such file or
// directory", "Is a directory", "not a regular file (a FIFO)", ...).
std::string whyNotRead(const WholeFileFailure& failure);

// The file at `path`; kStandardInput ("-"), as for xmllint, is standard
// input, read whole to its end.
extern const char kStandardInput[];
FileCheck checkFile(const std::string& path);
// The same for a text already in memory (`length` bytes, handed over), as
// if it were a file named `name`: what --fix checks its rewrites on.
FileCheck checkText(const std::string& name, std::unique_ptr<char[]> text, size_t length);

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

// The recognised name that `item` is close to (case aside, or within two
// edits), or null.
const char* closeRearCameraName(const std::string& item);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_COMPARISON_H
