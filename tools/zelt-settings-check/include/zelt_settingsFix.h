// zelt-settings-check --fix: the rewrites that make the library read a
// settings file as the XML says it, and only those.
//
// A rewrite is proposed only where the checker knows which bytes the
// library's scanner trips on and what to write instead: the array's opening
// tag in the one form the library takes, its closing tag as exactly
// </string-array>, an item's tags as exactly <item> and </item>, and an
// item's text as the XML reads it (references decoded) where that text is
// plain, as long as the texts references lengthen add no more than
// 1 MiB (kFixGrowth) to the file in all. Nothing that would change what the
// XML says is ever proposed: a misspelt camera name, <Item>, a namespace
// declaration, the text of an item that holds an element, comment or
// instruction (an entity's too) or refers to an entity the check does not
// read (an external one). Nor is a reference to a character a reviewer
// cannot see written raw.
//
// Then every proposal is proved on the file in memory before it is kept:
// the rewritten text is checked again, and the rewrites stand only if
//   - the XML's reading is unchanged: well-formedness, the arrays, the
//     first array's place and its item texts in order, and what lies around
//     it (stray items, look-alikes, other children);
//   - each rewritten element's findings are gone, no finding appears that
//     was not there (finding kind and place, the place mapped through the
//     rewrites), and no kind of finding grows in number;
//   - where no finding is left, the two readings agree.
// Failing that, the array's rewrites and the items' are tried apart; what
// fails alone is not made. Every byte outside the rewritten ranges is the
// file's own by construction, and a second --fix finds nothing to do (the
// tests hold both).
#ifndef ZELT_SETTINGS_FIX_H
#define ZELT_SETTINGS_FIX_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelt_fileCheck.h"

namespace zelt_settings_check {

// Bytes [at, at + length) of the file as read are replaced by the fixed
// text's [newAt, newAt + newLength). `element` is the '<' of the element
// the rewrite belongs to (the array or an item): the findings there are the
// ones it fixes. 20 bytes: an array of millions of items may need a rewrite
// for each (the check compares files of at most 2 GiB).
struct Rewrite {
    uint32_t at;
    uint32_t length;
    uint32_t newAt;
    uint32_t newLength;
    uint32_t element;
};

struct FileFix {
    // The check of the file as read: its findings, positions and text (kept
    // for the diff); its readings are released once the rewrites are proved
    // (the library's items as soon as rewrites are looked for).
    FileCheck check;
    // The file's status as it was opened (for --in-place: mode, owner, and
    // the size and modification time compared again before the rename).
    struct stat status = {};
    bool statusKnown = false;
    // Read from a path, which can be read again (not standard input, not
    // bytes handed over).
    bool fromPath = false;
    // The SHA-256 of the file's bytes, once worked out (empty before).
    std::string sha256;

    // Why no rewrite was looked for at all, when that is the file as a whole
    // ("the file is not well-formed XML", ...); empty otherwise.
    std::string notAttempted;
    // Why an attempt at rewrites was given up (the XML's reading would
    // change, a finding would appear), one line each.
    std::vector<std::string> rejected;
    // The '<' of the XML's first array: the element of the array's rewrites.
    uint32_t arrayAt = UINT32_MAX;
    // The rewrites kept, in file order, and the text they make.
    std::deque<Rewrite> rewrites;
    std::unique_ptr<char[]> fixedText;
    size_t fixedLength = 0;
    // Indices into check.findings of the findings the rewrites fix.
    std::vector<size_t> fixed;
    // The findings left, as the file stands fixed (findingCount() of them).
    FileCheck left;

    bool changed() const { return !rewrites.empty(); }
    // The rewrite of the item whose '<' is at `element`, or null (found in
    // log time: the items' rewrites are in file order).
    const Rewrite* rewriteOfItem(size_t element) const;
    size_t leftCount() const { return changed() ? left.findingCount() : check.findingCount(); }
};

// Reads and checks `path` (kStandardInput too) and works out its fix.
FileFix fixFile(const std::string& path);
// The same for bytes already read (the tests, the fixed text itself).
FileFix fixText(const std::string& name, const char* text, size_t length);

// The fix as a unified diff that patch -p1 and git apply take: "--- a/FILE",
// "+++ b/FILE" (a leading "/" or "./" dropped, the name quoted as git quotes
// it), the line diff and hunks diff -u makes, with three lines of context.
// Nothing for a file the fix leaves as it is. False when a write failed.
bool writeUnifiedDiff(const FileFix& fix, std::FILE* out);

// The findings left, as the text report writes them (each with its line and
// a caret): at their places in the file as read, or, `asFixed`, in the file
// as the rewrites leave it. False when a write failed.
bool writeFindingsLeft(const FileFix& fix, bool asFixed, std::FILE* out);

// One line a rewrite that deletes attributes, naming them, and one for a
// file not attempted: "FILE:LINE:COL: note: ...". False when a write failed.
bool writeFixNotes(const FileFix& fix, std::FILE* out);

// The attribute names of the start tag at [at, tagEnd] ('<' to '>' or the
// '/' of "/>") of a well-formed file, in order; false when the bytes are not
// a start tag.
bool startTagAttributes(const char* text, size_t at, size_t tagEnd, std::vector<std::string>& names);

// Writes the fixed text over the file it came from: to a temporary file
// beside it (the target of a symbolic link, not the link), with the file's
// owner where allowed and its mode, flushed to disk; then exchanged with the
// file in one step, and if what was swapped out is not the file as read
// (the same file, size, modification time and bytes) exchanged back. Where
// the file system cannot exchange two files, the file is compared first and
// then the temporary file renamed over it. Else nothing changes. SIGTERM,
// SIGINT and SIGHUP meanwhile put the file back and remove the temporary
// file before they end the run. False with why in `reason`. True with
// `note` saying, in one line, what the replacement changed besides the
// bytes (read-only, another owner or mode, a hard link broken, no exchange),
// or empty. `beforeRename`, when set, runs just before the exchange (for
// the tests).
bool replaceInPlace(const std::string& path, const FileFix& fix, std::string& reason, std::string& note,
                    const std::function<void()>& beforeRename = {});

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_FIX_H
