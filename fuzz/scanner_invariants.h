// The settings scanner's own invariants on one input: what every answer must
// satisfy whatever the text, checked without a reference implementation,
// without exceptions and without RTTI, so that the same checks run in the
// platform's fuzzer (built the way the platform builds everything), in the
// libFuzzer target that also compares with std::regex, and in the seed replay
// that CI runs with the tests.
#ifndef ZELT_FUZZ_SCANNER_INVARIANTS_H
#define ZELT_FUZZ_SCANNER_INVARIANTS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zelt_settingsScanner.h"

// Scans `data` whole and fed in pieces (one byte at a time, and sizes up to
// 32 bytes and uneven ones drawn from the input), with places and without,
// and checks every invariant of the answers; on a violation prints what broke, the input and the answer to
// stderr and aborts. Returns the whole-text answer.
LocatedSharedCameraInfoScan checkScannerInvariants(const uint8_t* data, size_t size);

// For reports: `s` as a C string literal after `label`, and a scan's answer.
void printEscaped(const char* label, const std::string& s);
void printScan(const char* label, const LocatedSharedCameraInfoScan& scan);

#endif  // ZELT_FUZZ_SCANNER_INVARIANTS_H
