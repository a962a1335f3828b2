// Memory exhaustion through the real library.
//
// While the registry is built, each allocation the construction makes fails
// once, in turn. With exceptions
// (the host build) every failure must reach the caller as std::bad_alloc at
// once, leaving no descriptor open and no block allocated, and the next call
// must build the registry again from the start. Without exceptions (the
// device's flags) there is no handler anywhere: the first failure ends the
// process with an abort.
//
// While the library is loaded, its initialiser's allocation fails: nothing
// could catch an exception from there, so the load must go on without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alloc_fault_env.h"
#include "probe.h"

namespace zelt_device {
namespace {

constexpr int kAbortExit = 128 + 6;  // SIGABRT

struct Attempt {
    unsigned long n = 0;
    std::string outcome;  // "bad_alloc" or "built"
    unsigned long calls = 0;
    int fdsBefore = -1, fdsAfter = -1;
    long blocksBefore = -1, blocksAfter = -1;
    std::string registry;  // after "built"
};

// "attempt N OUTCOME calls=C fds=B/A blocks=B/A[ REGISTRY]"
bool parseAttempt(const std::string& line, Attempt& a) {
    char outcome[16] = {};
    int used = 0;
    if (std::sscanf(line.c_str(), "attempt %lu %15s calls=%lu fds=%d/%d blocks=%ld/%ld%n", &a.n, outcome,
                    &a.calls, &a.fdsBefore, &a.fdsAfter, &a.blocksBefore, &a.blocksAfter, &used) != 7) {
        return false;
    }
    a.outcome = outcome;
    a.registry = line.substr(static_cast<size_t>(used));
    if (!a.registry.empty() && a.registry[0] == ' ') a.registry.erase(0, 1);
    return true;
}

// The array first, then more than one read piece of other resources: the
// items are scanned, and their allocations made, while the file is still
// open and being read.
std::string settingsFile() {
    std::string s = settingsWithItems({"REAR_TELE", "FRONT_MAIN", "REAR_MASTER"});
    std::string filler;
    while (filler.size() < 300 * 1024) filler += "    <string name=\"padding\">value</string>\n";
    s.insert(s.find("</resources>"), filler);
    return s;
}

class MemoryExhaustion : public zelt_test::SandboxTest {};

TEST_F(MemoryExhaustion, EachAllocationOfTheRegistryFailsOnceAndLeavesNothingBehind) {
    Device device;
    device.configLib(ConfigLib::Complete).moduleTable(kModuleTable).settings(settingsFile());

    const LoggedRun run = zelt_test::withLibraryLog(device.run({ZELT_ALLOC_FAULT_PROBE, "each-allocation"}));
    ASSERT_FALSE(run.outLines.empty()) << run.err;
    ASSERT_EQ(run.outLines[0], "probe exceptions=" + std::to_string(ZELT_DEVICE_CODE_EXCEPTIONS))
        << "the probe is not compiled like the library";

    if (!ZELT_DEVICE_CODE_EXCEPTIONS) {
        // As on the device: the first failed allocation aborts the process.
        EXPECT_EQ(run.exitCode, kAbortExit) << run.err;
        EXPECT_EQ(run.outLines, (std::vector<std::string>{"probe exceptions=0", "attempt 1 armed"}));
        EXPECT_NE(run.err.find("bad_alloc"), std::string::npos) << run.err;
        return;
    }

    ASSERT_TRUE(wellFormed(run));
    std::vector<Attempt> attempts;
    for (size_t i = 1; i < run.outLines.size(); i += 2) {
        ASSERT_EQ(run.outLines[i], "attempt " + std::to_string(attempts.size() + 1) + " armed");
        ASSERT_LT(i + 1, run.outLines.size()) << run.out;
        Attempt a;
        ASSERT_TRUE(parseAttempt(run.outLines[i + 1], a)) << run.outLines[i + 1];
        attempts.push_back(a);
    }
    ASSERT_GE(attempts.size(), 2u) << "the construction made no allocation to fail:\n" << run.out;

    const Attempt& last = attempts.back();
    for (size_t i = 0; i + 1 < attempts.size(); ++i) {
        const Attempt& a = attempts[i];
        SCOPED_TRACE("attempt " + std::to_string(a.n));
        EXPECT_EQ(a.outcome, "bad_alloc");
        // The exception ended the construction at the failed allocation.
        EXPECT_EQ(a.calls, a.n);
        EXPECT_EQ(a.fdsAfter, a.fdsBefore) << "a descriptor stayed open";
        EXPECT_EQ(a.blocksAfter, a.blocksBefore) << "blocks stayed allocated";
    }
    // Built at last, by an attempt whose armed failure came too late: every
    // allocation of the construction had failed once before.
    EXPECT_EQ(last.outcome, "built");
    EXPECT_EQ(last.calls, last.n - 1);
    EXPECT_EQ(last.fdsAfter, last.fdsBefore);
    EXPECT_EQ(last.registry, "master=1 ultrawide=0 tele=1 types=3,0");
    RecordProperty("allocations", static_cast<int>(last.calls));
}

// Every allocation made while zelt-device-dlopen loads the library (there is
// one: the binding's manager) fails in turn; the load must succeed each time.
TEST_F(MemoryExhaustion, LoadingTheLibraryNeverEndsTheProcess) {
    Device device;
    device.configLib(ConfigLib::Complete)
        .moduleTable(kModuleTable)
        .settings(settingsWithItems({"REAR_TELE"}));
    auto load = [&](unsigned long n, bool report) {
        const zelt_test::AllocFaultLaunch launch = zelt_test::withAllocFault(
            {ZELT_DEVICE_DLOPEN, ZELT_TEST_LIBRARY}, ZELT_ALLOC_FAULT_PRELOAD, n, report);
        RunOptions options;
        options.env = launch.env;
        return device.run(launch.command, options);
    };

    const zelt_test::CapturedRun counted = load(0, true);
    ASSERT_EQ(counted.exitCode, 0) << counted.err;
    unsigned long calls = 0;
    const size_t at = counted.err.find("zelt-alloc-fault: ");
    ASSERT_NE(at, std::string::npos) << counted.err;
    ASSERT_EQ(std::sscanf(counted.err.c_str() + at, "zelt-alloc-fault: %lu operator new calls", &calls), 1);
    ASSERT_GE(calls, 1u) << "loading the library allocated nothing to fail";

    for (unsigned long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const zelt_test::CapturedRun r = load(n, false);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "load ok\n");
    }
}

}  // namespace
}  // namespace zelt_device
