// What the check knows of one settings file: the library's reading, the XML
// reading, the findings where the two part ways, and the file's bytes they
// point into. The data every stage of the checker shares; the stages that
// make it and write it out have headers of their own.
#ifndef ZELT_FILE_CHECK_H
#define ZELT_FILE_CHECK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zelt_findingKinds.h"
#include "zelt_sensorCompatible.h"
#include "zelt_sharedRearCameras.h"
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

// The name standing for standard input ("-", as for xmllint), in FileCheck::file
// and wherever a file is named.
extern const char kStandardInput[];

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

}  // namespace zelt_settings_check

#endif  // ZELT_FILE_CHECK_H
