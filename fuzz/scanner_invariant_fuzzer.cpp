// Fuzzer for the settings scanner as the platform builds and runs its parser
// fuzzers (cc_fuzz in Android.bp): no exceptions, no RTTI, so no std::regex
// reference beside it. It checks memory safety (under the sanitizers the
// fuzzer is built with) and the scanner's own invariants; the comparison with
// std::regex lives in zelt-scanner-fuzzer (scanner_fuzzer.cpp).
#include <cstddef>
#include <cstdint>

#include "scanner_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkScannerInvariants(data, size);
    return 0;
}
