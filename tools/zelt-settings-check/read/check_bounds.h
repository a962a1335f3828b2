// What the check holds itself to for every file, in one place: how many
// findings and records it keeps, the largest file it compares, the budget
// for text built by expanding references, and what --fix may add to a file.
#ifndef ZELT_SETTINGS_CHECK_BOUNDS_H
#define ZELT_SETTINGS_CHECK_BOUNDS_H

#include <cstddef>

namespace zelt_settings_check {

// A file can hold a finding in every few bytes: the check keeps the first
// this many in file order and counts the others. The XML reading keeps as
// many records of each kind that gives findings (arrays, look-alikes, the
// array's other children, stray items, items with attributes, answers to the
// queries) and reports the others as dropped.
constexpr size_t kKeptFindings = 10000;

// The largest file compared: libxml2 reads no more (its sizes are ints),
// and offsets of the file then fit in 32 bits.
constexpr size_t kLargestCompared = 0x7fffffff;

// The text the XML reading builds for one file (item texts and the attribute
// values it reads, references expanded) is held to twice the text's size,
// and at least 1 MiB: libxml2's own amplification limits let a small file
// expand to gigabytes when every item repeats a large entity.
constexpr size_t kExpansionFloor = size_t{1} << 20;
constexpr size_t expansionBudgetFor(size_t length) {
    return length < kExpansionFloor / 2 ? kExpansionFloor : 2 * length;
}

// What --fix may add to a file, in all, by writing the references in its
// items out as the text they expand to (a settings file's items name
// cameras: a few bytes each). The fixed text is checked in its turn, so a
// fix then holds about what the check of the file holds, however much of
// its budget the file's references spend, and the fixed text is never
// larger than the check compares.
constexpr size_t kFixGrowth = size_t{1} << 20;

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_CHECK_BOUNDS_H
