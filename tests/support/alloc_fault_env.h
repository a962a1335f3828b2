// The environment that preloads the allocation-failure fixture
// (alloc_fault.h) into a program a test starts, directly or in the device
// sandbox. On a cross build the preload must reach the emulated program, not
// the emulator, so it goes through qemu's QEMU_SET_ENV.
#ifndef ZELT_TESTS_ALLOC_FAULT_ENV_H
#define ZELT_TESTS_ALLOC_FAULT_ENV_H

#include <string>
#include <vector>

#include "zelt_test_sandbox.h"  // generated: ZELT_TEST_EMULATOR_ITEMS

namespace zelt_test {

// "NAME=value" entries: `preload` (the fixture library) acting in `program`
// only, its `nth` allocation after main() failing (0: none), and with
// `report` the call count printed at exit.
inline std::vector<std::string> allocFaultEnvironment(const std::string& preload,
                                                      const std::string& program,
                                                      unsigned long nth, bool report) {
    static const char* const kEmulator[] = {ZELT_TEST_EMULATOR_ITEMS nullptr};
    std::vector<std::string> env{
        (kEmulator[0] != nullptr ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + preload,
        "ZELT_ALLOC_FAULT_PROGRAM=" + program};
    if (nth > 0) env.push_back("ZELT_ALLOC_FAULT_NTH=" + std::to_string(nth));
    if (report) env.push_back("ZELT_ALLOC_FAULT_REPORT=1");
    return env;
}

}  // namespace zelt_test

#endif  // ZELT_TESTS_ALLOC_FAULT_ENV_H
