/*
 * Holds the fixed facts about the kinds of finding in one constant table: name, summary, longer
 * explanation, remedy, a flag, severity and fix target. Rows are placed by the number of their
 * FindingKind, so a kind can be turned into its row by plain indexing, with no search. That works
 * only while table and enum keep the same order, which rowsInOrder tests and the static_assert
 * enforces during the build. The longer texts are adjacent string literals that the language joins
 * as they are, so each piece has to carry its own space at the seam.
 */
#include "zelt_findingKinds.h"

namespace zelt_settings_check {

namespace {
using K = FindingKind;
using F = FixTarget;
}  // namespace

// Defined constexpr, so that the order of the rows is checked as it is built.
constexpr FindingKindInfo kFindingKinds[kFindingKindCount] = {
    {K::NotWellFormed, "not-well-formed", "the file is not well-formed XML (libxml2's first error)",
     "The file is not well-formed XML: libxml2 reports its first fatal or namespace error here. An XML "
     "reader stops at such an error while the library's scanner reads on, so past this place the check "
     "compares no more, and shows only what the library reads. Validity errors (an attribute declared as "
     "an ID twice, a default value that does not fit its type) leave a file well-formed, as xmllint says; "
     "the check does not validate.",
     "Correct the XML here (xmllint --noout FILE shows the same error), then check the file again: the "
     "comparison of the two readings resumes past this place.",
     false, "warning", F::None},
    {K::EncodingUnsupported, "encoding-unsupported",
     "an encoding other than UTF-8, UTF-16 and ISO-8859, not compared",
     "The file is in an encoding the check does not read (EBCDIC, UCS-4 or another besides UTF-8, UTF-16 "
     "and ISO-8859-1 to -16), so only the library's reading is shown: the library matches the file's bytes "
     "as ASCII.",
     "Save the settings file in UTF-8, which both readings take alike.", false, "warning", F::None},
    {K::ArrayMissing, "array-missing", "no sharedCameraInfo array: the library shares nothing",
     "Neither reading finds a string-array named sharedCameraInfo. The library then logs "
     "\"sharedCameraInfo string-array not found in config file\" and shares no rear camera.",
     "Add <string-array name=\"sharedCameraInfo\"> as a child of the root element, with one "
     "<item> for each shared rear camera (REAR_MASTER, REAR_ULTRAWIDE, REAR_TELE). A product that "
     "shares none says so with the array empty.",
     false, "warning", F::None},
    {K::ArrayNotRecognised, "array-not-recognised",
     "the library does not take the array's opening tag, and why",
     "The XML has a sharedCameraInfo array, or an element that looks meant as one, that the library does "
     "not read: it needs the opening tag exactly <string-array name=\"sharedCameraInfo\"> (the name in "
     "double quotes, no other attribute, names as written) and a closing </string-array> after it. The "
     "message says what this one lacks, and which array the library reads instead, if any.",
     "Write the opening tag as <string-array name=\"sharedCameraInfo\"> and close the array with "
     "</string-array>.",
     true, "warning", F::ArrayElement},
    {K::ArrayInComment, "array-in-comment", "the library reads an array in a comment, CDATA or instruction",
     "The library reads a sharedCameraInfo array inside a comment, a CDATA section or a processing "
     "instruction, which an XML reader does not take as an element: the library's scanner knows no "
     "markup. Coming first, it is read in place of the live array.",
     "Remove the array from the comment (or the CDATA section, or the instruction), or move it after the "
     "live array.",
     true, "warning", F::None},
    {K::ArrayMisplaced, "array-misplaced", "the array is not a child of the root element",
     "The sharedCameraInfo array is not a child of the root element: it is inside another element, or is "
     "the root element itself. Resource tools take only the root element's children.",
     "Move the array to be a child of the root element (<resources>).", true, "warning", F::None},
    {K::BlockRunsOn, "block-runs-on", "the library's block ends at another closing tag",
     "The library's block ends at another </string-array> than the array's own: the array's closing tag "
     "is not written exactly </string-array> or is missing, or another array is nested in it. The library "
     "then takes the items up to that other tag.",
     "Close the array with exactly </string-array> (no space before the '>'), and nest no array in it.", true,
     "warning", F::ArrayElement},
    {K::SecondArray, "second-array", "a later sharedCameraInfo array, which the library ignores",
     "Another string-array named sharedCameraInfo after the first: the library reads only the first it "
     "recognises and ignores this one.",
     "Keep one sharedCameraInfo array, with the items of both.", true, "warning", F::None},
    {K::ElementUnexpected, "element-unexpected", "a child element of the array that is not <item>",
     "A child element of the array that is not <item>: neither the library nor an XML reader takes it as "
     "an item. Names are case-sensitive, and a prefix makes another element.",
     "Write each shared camera as <item>NAME</item>, or remove the element.", true, "warning", F::None},
    {K::ItemIgnored, "item-ignored", "the library skips an item the XML has, and why",
     "The library skips an item that the XML reader reads: the item has attributes, holds a comment, a "
     "CDATA section, an element or an instruction, or its tags are not written exactly <item> and "
     "</item>.",
     "Write the item as <item>NAME</item>: no attributes, no markup inside, no space inside its tags.", true,
     "warning", F::ItemElement},
    {K::ItemExtra, "item-extra", "the library takes an item the XML does not have there",
     "The library takes an item where the XML has no item of the array: in a comment, in another element, "
     "or after the array's end.",
     "Remove the item, or make it an item of the sharedCameraInfo array.", true, "warning", F::None},
    {K::ItemDiffers, "item-differs", "the two read an item's text differently",
     "The library and an XML reader read the item's text differently: the library decodes no character "
     "or entity reference, and keeps a vertical tab or form feed.",
     "Write the item's text as plain characters (REAR_TELE, not REAR&#95;TELE), without references or "
     "control characters.",
     true, "warning", F::ItemElement},
    {K::ItemUnknown, "item-unknown", "an item that names no rear camera",
     "The item names no rear camera: the registry knows exactly REAR_MASTER, REAR_ULTRAWIDE and "
     "REAR_TELE, compared whole and with case, and ignores any other item.",
     "Write one of REAR_MASTER, REAR_ULTRAWIDE and REAR_TELE (the message names the nearest, if one is "
     "near), or remove the item.",
     false, "warning", F::None},
    {K::ItemOutsideArray, "item-outside-array", "an <item> outside any array, which neither reading takes",
     "An <item> without attributes outside every array, plurals and style (a child of the root element "
     "after the array's end, say): neither the library nor an XML reader takes it, though whoever wrote "
     "it may believe that camera shared.",
     "Move the item into the sharedCameraInfo array, or remove it.", true, "warning", F::None},
    {K::EntityExpansion, "entity-expansion",
     "references expand past the file's budget; nothing more is expanded",
     "The file's entity references expand to more text than the check expands for one file (twice the "
     "file's size, at least 1 MiB). From this reference on nothing more is expanded, and the XML reader's "
     "texts are cut short.",
     "Write the items without entity references: the library reads them as written in any case.", false,
     "warning", F::None},
    {K::ArrayFromEntity, "array-from-entity",
     "the array comes from an entity's text, which the library does not expand",
     "The XML reader's sharedCameraInfo array is in the replacement text of an entity declared in the DTD, "
     "and stands where the entity is referenced. The library does not expand references: it reads the "
     "array's text inside the declaration, if its scanner takes it there, another array, or none.",
     "Write the array itself in place of the reference, and remove the entity.", true, "warning", F::None},
    {K::ItemFromEntity, "item-from-entity",
     "an item an entity's text brings, which the library does not read",
     "An item of the array is in the replacement text of an entity declared in the DTD: the XML reader "
     "reads it where the entity is referenced, and the library, which does not expand references, does "
     "not take it.",
     "Write the item itself, <item>NAME</item>, in place of the reference.", true, "warning", F::None},
    {K::ExternalEntity, "external-entity",
     "the XML's reading depends on an external entity the check does not read",
     "A reference to an external entity (declared with SYSTEM or PUBLIC), or to one declared nowhere in "
     "the file but perhaps in an external DTD. The check loads nothing from outside the file, so its XML "
     "reading lacks what the entity holds; a reader that loads it may read more text, or more items, "
     "here. No rewrite removes such a reference.",
     "Write what the entity stands for into the file itself, and remove the reference.", true, "warning",
     F::None},
    {K::BomContradicts, "bom-contradicts",
     "a UTF-8 byte order mark and another encoding declared: readers differ",
     "The file starts with a UTF-8 byte order mark, and its XML declaration names another encoding. XML "
     "readers part ways on such a file: libxml2 2.9.14 (as Debian ships it) follows the declaration, "
     "newer libxml2 and other readers the byte order mark, so text outside ASCII reads differently by "
     "reader. The check shows the byte order mark's reading, UTF-8.",
     "Save the file in UTF-8 and declare encoding=\"utf-8\" (or drop the byte order mark and keep the "
     "encoding declared).",
     false, "warning", F::None},
};

namespace {

// Walks the finished table and compares each row's kind with its index. The first row out of place
// ends the walk: with ArrayMissing (2) and ArrayNotRecognised (3) swapped, the row at index 2 says
// 3, and the result is false. A kind written twice fails too, as one of its two rows must stand at
// an index that is not its own. Being constexpr, the function can use only what the compiler is
// able to evaluate, which is why the table is constexpr as well.
constexpr bool rowsInOrder() {
    // The bound is the declared count, not the number of rows written. Too many rows would not
    // compile at all, but too few would: the language fills the remaining elements of the array as
    // if from empty braces, so a forgotten last row is present as a blank one, and the walk has to
    // reach it to notice.
    for (size_t i = 0; i < kFindingKindCount; ++i) {
        // The cast turns the enumerator into its number, so the test also relies on an enum that
        // starts at 0 and has no gaps. A row left blank by the language has kind 0 and a null
        // name. At a later index its kind already fails; at index 0 the kind would match, and the
        // null name is what gives it away. A row with the right kind but a null name is refused as
        // well.
        if (static_cast<size_t>(kFindingKinds[i].kind) != i || kFindingKinds[i].name == nullptr) return false;
    }
    // Reached only when every index below kFindingKindCount held its own kind, which rules out a
    // gap and a duplicate together. The other columns are not looked at: summary, explanation,
    // remedy, flag, severity and fix target have to be matched to the kind by whoever edits the
    // row.
    return true;
}
// Stops the build instead of letting a finding go out under another kind's name and severity. The
// message gives the rule but not the row that broke it, so compare the enum and the table around
// the last edit. A new kind needs its row at the same place as its enumerator; put in the middle,
// it moves each later row and number by one. The assertion has to stay below both the table and
// the function's body, as a constant expression can use only what is already defined.
static_assert(rowsInOrder(), "one row per kind, in the order of FindingKind");

}  // namespace

}  // namespace zelt_settings_check
