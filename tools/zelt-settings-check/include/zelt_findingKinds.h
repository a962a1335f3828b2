// The kinds of finding the settings check makes: one table, from which the
// names printed, zelt-settings-check's help, the rule of which kinds stop at
// the XML reader's first error, the descriptions the reports carry, each
// kind's severity and which kinds --fix mends all come. A new kind is one
// enumerator, one row in rules/finding_kinds.cpp and one rule (the README's
// "Adding a finding kind" says what else goes with it).
#ifndef ZELT_SETTINGS_FINDING_KINDS_H
#define ZELT_SETTINGS_FINDING_KINDS_H

#include <cstddef>

namespace zelt_settings_check {

// In the order of the table (and of --help).
enum class FindingKind : unsigned char {
    NotWellFormed,
    EncodingUnsupported,
    ArrayMissing,
    ArrayNotRecognised,
    ArrayInComment,
    ArrayMisplaced,
    BlockRunsOn,
    SecondArray,
    ElementUnexpected,
    ItemIgnored,
    ItemExtra,
    ItemDiffers,
    ItemUnknown,
    ItemOutsideArray,
    EntityExpansion,
    // Appended, so that the kinds before keep their places (the SARIF log's
    // rule indices among them).
    ArrayFromEntity,
    ItemFromEntity,
    ExternalEntity,
    BomContradicts,
};

// The element whose rewrite mends a kind's findings, when --fix mends them.
enum class FixTarget : unsigned char {
    None,          // --fix rewrites nothing for it
    ArrayElement,  // the sharedCameraInfo array's start tag
    ItemElement,   // the item the finding is at
};

struct FindingKindInfo {
    FindingKind kind;
    const char* name;         // as printed: "not-well-formed"
    const char* summary;      // one line, for --help
    const char* description;  // what it means, in full
    const char* help;         // what to do about it
    // Whether its findings compare the library's reading with the XML
    // reader's: past the XML reader's first error its recovered reading is a
    // guess, so none of them is made there. The others need the library's
    // reading alone (or are that error itself).
    bool needsXmlReading;
    const char* severity;  // as the text report and the SARIF log write it
    FixTarget fixes;
};

constexpr size_t kFindingKindCount = static_cast<size_t>(FindingKind::BomContradicts) + 1;
extern const FindingKindInfo kFindingKinds[kFindingKindCount];

inline const FindingKindInfo& kindInfo(FindingKind kind) { return kFindingKinds[static_cast<size_t>(kind)]; }
inline const char* kindName(FindingKind kind) { return kindInfo(kind).name; }

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_FINDING_KINDS_H
