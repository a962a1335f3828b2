// What the fix fuzzer reads back from --fix's outputs, written apart from the
// code that writes them: a unified diff applied to the bytes read as patch
// applies it, and a SARIF log's fixes applied to the same bytes as a review
// system applies them (a strict JSON reader of its own). No exceptions, no
// RTTI, as the platform builds its fuzzers.
#ifndef ZELT_FUZZ_FIX_OUTPUTS_H
#define ZELT_FUZZ_FIX_OUTPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelt_fix_fuzz {

// Applies `diff` (one file's unified diff, as --fix writes it: "--- " and
// "+++ " lines, then hunks) to `original`, checking every hunk on the way:
// its header's line numbers and counts, its context and removed lines
// against the original, hunks in order and joined where at most six
// unchanged lines lie between, three lines of context at either end (fewer
// only at the file's ends), a change in each, and no run of changed lines
// that starts or ends with a line removed and added again unchanged. False
// with why in `why`.
bool applyUnifiedDiff(const std::string& diff, const char* original, size_t length, std::string& applied,
                      std::string& why);

// What a SARIF log's fixes come to for one artifact.
struct SarifFixes {
    size_t results = 0;       // results of the artifact
    size_t withFixes = 0;     // of them, those with fixes
    size_t replacements = 0;  // in all
    uint64_t artifactLength = 0;
    std::string artifactHash;  // its "sha-256", when given
};

// Reads `log` (one SARIF 2.1.0 log of one run) and applies the replacements
// of every fix of the results located in `uri` (each deleted region's
// byteOffset and byteLength, each inserted content's text, read as JSON
// reads it, or its binary, base64; both must be the same bytes where both
// are given) to `original`. Replacements must not overlap. False with why.
bool applySarifFixes(const std::string& log, const std::string& uri, const char* original, size_t length,
                     std::string& applied, SarifFixes& seen, std::string& why);

}  // namespace zelt_fix_fuzz

#endif  // ZELT_FUZZ_FIX_OUTPUTS_H
