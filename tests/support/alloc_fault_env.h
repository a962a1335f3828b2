// Starting a program of the build with the allocation-failure fixture
// (alloc_fault.h) preloaded into it, directly or in the device sandbox.
//
// The preload must reach that program only, not the shell and bwrap of the
// sandbox on the way (a sanitizer runtime the fixture depends on would load
// into them too): natively the command goes through env(1), which sets
// LD_PRELOAD for the program alone; on a cross build the emulator is started
// for the program alone and takes the preload through QEMU_SET_ENV, which the
// programs before it ignore.
#ifndef ZELT_TESTS_ALLOC_FAULT_ENV_H
#define ZELT_TESTS_ALLOC_FAULT_ENV_H

#include <cstdlib>
#include <string>
#include <vector>

#include "zelt_test_build.h"  // generated: ZELT_TEST_EMULATOR_ITEMS

#if defined(__SANITIZE_ADDRESS__)
#define ZELT_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELT_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace zelt_test {

struct AllocFaultLaunch {
    std::vector<std::string> command;  // what to start (in the sandbox)
    std::vector<std::string> env;      // "NAME=value" to add to its environment
};

// `command` with `preload` (a fixture library) in its program and `settings`
// ("NAME=value", the fixture's switches) in its environment. Also for the
// I/O fault fixture (io_fault_preload.c).
inline AllocFaultLaunch withPreload(const std::vector<std::string>& command, const std::string& preload,
                                    const std::vector<std::string>& settings) {
    static const char* const kEmulator[] = {ZELT_TEST_EMULATOR_ITEMS nullptr};
    AllocFaultLaunch launch;
    if (kEmulator[0] != nullptr) {
        launch.command = command;
        launch.env = settings;
        launch.env.push_back("QEMU_SET_ENV=LD_PRELOAD=" + preload);
        return launch;
    }
    launch.command = {"/usr/bin/env", "LD_PRELOAD=" + preload};
#if defined(ZELT_TEST_ADDRESS_SANITIZER)
    // An instrumented program wants its sanitizer runtime first among its
    // libraries; the preloaded fixture (instrumented too) comes before it.
    const char* options = std::getenv("ASAN_OPTIONS");
    launch.command.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                             ":verify_asan_link_order=0");
#endif
    launch.command.insert(launch.command.end(), settings.begin(), settings.end());
    launch.command.insert(launch.command.end(), command.begin(), command.end());
    return launch;
}

// `command` with `preload` (the allocation-failure fixture library) in its
// program, its `nth` allocation after main() failing (0: none), and with
// `report` the call count printed at exit.
inline AllocFaultLaunch withAllocFault(const std::vector<std::string>& command, const std::string& preload,
                                       unsigned long nth, bool report) {
    std::vector<std::string> settings;
    if (nth > 0) settings.push_back("ZELT_ALLOC_FAULT_NTH=" + std::to_string(nth));
    if (report) settings.push_back("ZELT_ALLOC_FAULT_REPORT=1");
    return withPreload(command, preload, settings);
}

}  // namespace zelt_test

#endif  // ZELT_TESTS_ALLOC_FAULT_ENV_H
