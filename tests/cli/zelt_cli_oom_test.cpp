// zelt-camera-info when memory runs out: the built tool in the device sandbox
// on a copy of platform/host/device, with the allocation-failure fixture preloaded
// to make its Nth allocation after main() starts fail, for N = 1, 2, ... until
// a run needs fewer. The failure may come from the tool's own strings or from
// the library's registry. With exceptions the tool prints one line,
// "zelt-camera-info: out of memory", and exits 1, having printed at most the
// beginning of its normal output; without them (the device's flags) there is
// no handler and the process aborts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_fault_env.h"
#include "device_under_test.h"

namespace {

constexpr int kAbortExit = 128 + 6;  // SIGABRT
// Far more allocations than any command makes; reaching it means the
// fixture's failures never stopped.
constexpr unsigned long kRunaway = 100000;

// The tool with the fixture preloaded, its nth allocation failing (0: none).
zelt_test::CapturedRun runFailing(const zelt_test::Device& device, const std::vector<std::string>& args,
                                  unsigned long n) {
    std::vector<std::string> command{ZELT_CLI_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    const zelt_test::AllocFaultLaunch launch =
        zelt_test::withAllocFault(command, ZELT_CLI_ALLOC_FAULT_PRELOAD, n, false);
    zelt_test::RunOptions options;
    options.env = launch.env;
    return device.run(launch.command, options);
}

class CliOutOfMemory : public zelt_test::SandboxTest {};

TEST_F(CliOutOfMemory, EveryAllocationFailingEndsTheRunCleanly) {
    const std::vector<std::vector<std::string>> commands = {
        {"report"}, {"--json", "report"}, {"--json", "shared"}, {"name", "rear-tele"}};
    zelt_test::Device device(zelt_test::Device::Contents::Example);
    device.configLib(zelt_test::ConfigLib::Complete);
    for (const auto& args : commands) {
        std::string label;
        for (const std::string& a : args) label += " " + a;
        SCOPED_TRACE("zelt-camera-info" + label);

        const zelt_test::CapturedRun normal = runFailing(device, args, 0);
        ASSERT_EQ(normal.exitCode, 0) << normal.err;
        ASSERT_EQ(normal.err, "");

        unsigned long failures = 0;
        for (unsigned long n = 1;; ++n) {
            ASSERT_LT(n, kRunaway);
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            const zelt_test::CapturedRun r = runFailing(device, args, n);
            if (r.exitCode == 0) {
                // This run needed fewer than n allocations: nothing failed.
                EXPECT_EQ(r.out, normal.out);
                EXPECT_EQ(r.err, "");
                break;
            }
            ++failures;
            EXPECT_EQ(normal.out.compare(0, r.out.size(), r.out), 0)
                << "output is not the start of the normal output:\n"
                << r.out;
            if (ZELT_DEVICE_CODE_EXCEPTIONS) {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.err, "zelt-camera-info: out of memory\n");
            } else {
                EXPECT_EQ(r.exitCode, kAbortExit) << r.err;
                EXPECT_NE(r.err.find("bad_alloc"), std::string::npos) << r.err;
            }
            if (HasFailure()) return;  // one failing allocation is enough to show
        }
        EXPECT_GT(failures, 0u) << "no allocation was made to fail";
    }
}

}  // namespace
