// Settings paths that are not regular files, through the real library: only a
// regular file (the target of a symlink counts) is read; anything else is
// treated like a file that cannot be opened, never waited on and never read
// without end.
//
// The probe runs with its heap capped, so a library that read /dev/zero
// without end would fail this test with bad_alloc instead of exhausting the
// machine. A library that waited in open() for a FIFO's writer is released by
// this test, which keeps opening the FIFO for writing while the probe runs:
// that library then reads an empty file and logs so, instead of hanging.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "probe.h"

namespace zelt_device {
namespace {

using namespace zelt_test::lines;
using Events = std::vector<std::string>;

enum class PathKind { Fifo, SymlinkToDevZero, SymlinkToDevNull, SymlinkToRegularFile };

struct PathCase {
    const char* name;
    PathKind kind;
    std::string registry;  // the probe's "registry ..." line
    Events events;         // everything the library logs, in order
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const std::string kRealFile = "odm/etc/krt/product_settings.real.xml";
const Events kLikeNoFile{kNoFile, count(0)};

void makeSettingsPath(Device& device, PathKind kind) {
    const std::string path = device.hostPath(zelt_test::kSettingsPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int rc = 0;
    switch (kind) {
        case PathKind::Fifo:
            rc = mkfifo(path.c_str(), 0644);
            break;
        case PathKind::SymlinkToDevZero:
            rc = symlink("/dev/zero", path.c_str());
            break;
        case PathKind::SymlinkToDevNull:
            rc = symlink("/dev/null", path.c_str());
            break;
        case PathKind::SymlinkToRegularFile:
            device.writeFile(kRealFile, settingsWithItems({"REAR_TELE", "REAR_MASTER"}));
            rc = symlink("product_settings.real.xml", path.c_str());
            break;
    }
    ASSERT_EQ(rc, 0) << path << ": " << std::strerror(errno);
}

// Runs the probe; for a FIFO, opens it for writing again and again until the
// probe is done (see the top of this file).
LoggedRun runProbeOn(const Device& device, PathKind kind) {
    const std::vector<std::string> argv{ZELT_ALLOC_FAULT_PROBE, "--level", "3", "capped", "64"};
    if (kind != PathKind::Fifo) return zelt_test::withLibraryLog(device.run(argv));
    std::atomic<bool> done{false};
    LoggedRun run;
    std::thread probe([&] {
        run = zelt_test::withLibraryLog(device.run(argv));
        done = true;
    });
    const std::string fifo = device.hostPath(zelt_test::kSettingsPath);
    while (!done) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        } else {
            usleep(1000);  // no reader yet (ENXIO): poll again
        }
    }
    probe.join();
    return run;
}

class SettingsPathKinds : public zelt_test::SandboxTestWithParam<PathCase> {};

TEST_P(SettingsPathKinds, OnlyARegularFileIsRead) {
    const PathCase& c = GetParam();
    Device device;
    device.configLib(ConfigLib::Complete).moduleTable(kModuleTable);
    makeSettingsPath(device, c.kind);
    if (HasFatalFailure()) return;

    const LoggedRun run = runProbeOn(device, c.kind);
    ASSERT_TRUE(wellFormed(run));
    ASSERT_EQ(run.outLines.size(), 2u) << run.out;
    EXPECT_EQ(run.outLines[1], c.registry);
    EXPECT_EQ(run.eventsOf(0), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsPathKinds,
    ::testing::Values(PathCase{"FifoWithoutWriter", PathKind::Fifo,
                               "registry master=0 ultrawide=0 tele=0 types=", kLikeNoFile},
                      PathCase{"SymlinkToDevZero", PathKind::SymlinkToDevZero,
                               "registry master=0 ultrawide=0 tele=0 types=", kLikeNoFile},
                      // A device that ends at once is no file either, not an empty one.
                      PathCase{"SymlinkToDevNull", PathKind::SymlinkToDevNull,
                               "registry master=0 ultrawide=0 tele=0 types=", kLikeNoFile},
                      PathCase{"SymlinkToRegularFile",
                               PathKind::SymlinkToRegularFile,
                               "registry master=1 ultrawide=0 tele=1 types=3,0",
                               {kRead, parsed("REAR_TELE"), parsed("REAR_MASTER"), count(2),
                                sharedType("REAR_TELE"), sharedType("REAR_MASTER")}}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zelt_device
