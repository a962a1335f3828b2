// Settings paths that are not regular files, through the real library: only a
// regular file (the target of a symlink counts) is read; anything else is
// treated like a file that cannot be opened, never waited on and never read
// without end.
//
// The probe runs with its heap capped, so a library that read /dev/zero
// without end would fail this test with bad_alloc instead of exhausting the
// machine. No one opens the FIFO for writing while the probe runs; a library
// that waited in open() for a writer would never answer, so after a generous
// grace period this test fails and releases it by opening the FIFO for
// writing itself. Every path kind must also leave no descriptor open.
//
// Then the settings file on a file system that misbehaves, through the I/O
// fault fixture (io_fault_preload.c): an open or a read interrupted by a
// signal, reads that would wait for data as a /proc file's do, a read that
// fails, each on the first read or on a later one, and a file that grows or
// shrinks while it is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fault_env.h"
#include "probe.h"

namespace zelt_device {
namespace {

using namespace zelt_test::lines;
using Events = std::vector<std::string>;

enum class PathKind { Fifo, Folder, SymlinkToDevZero, SymlinkToDevNull, SymlinkToRegularFile };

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
        case PathKind::Folder:
            rc = mkdir(path.c_str(), 0755);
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

const std::vector<std::string> kCappedProbe{ZELT_ALLOC_FAULT_PROBE, "--level", "3", "capped", "64"};

// Far beyond what the probe takes (well under a second, sandbox included):
// only a probe that waits for the FIFO's writer gets anywhere near it.
constexpr auto kFifoGrace = std::chrono::seconds(20);

// Runs the probe; for a FIFO, waits up to kFifoGrace for it with no writer,
// then fails the test and opens the FIFO for writing again and again until
// the probe is done (see the top of this file).
LoggedRun runProbeOn(const Device& device, PathKind kind) {
    if (kind != PathKind::Fifo) return zelt_test::withLibraryLog(device.run(kCappedProbe));
    std::atomic<bool> done{false};
    LoggedRun run;
    std::thread probe([&] {
        run = zelt_test::withLibraryLog(device.run(kCappedProbe));
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kFifoGrace;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
        ADD_FAILURE() << "no answer within " << kFifoGrace.count()
                      << " s from a probe whose settings path is a FIFO without a writer: the library "
                         "waits in open(); releasing it by opening the FIFO for writing";
    }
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

// The probe's "fds B/A" line: no descriptor left open by the registry.
void expectNoDescriptorLeft(const LoggedRun& run) {
    ASSERT_EQ(run.outLines.size(), 3u) << run.out;
    int before = -1;
    int after = -1;
    ASSERT_EQ(std::sscanf(run.outLines[2].c_str(), "fds %d/%d", &before, &after), 2) << run.outLines[2];
    EXPECT_GE(before, 0);
    EXPECT_EQ(after, before) << "a descriptor stayed open";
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
    ASSERT_EQ(run.outLines.size(), 3u) << run.out;
    EXPECT_EQ(run.outLines[1], c.registry);
    EXPECT_EQ(run.eventsOf(0), c.events);
    expectNoDescriptorLeft(run);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsPathKinds,
    ::testing::Values(PathCase{"FifoWithoutWriter", PathKind::Fifo,
                               "registry master=0 ultrawide=0 tele=0 types=", kLikeNoFile},
                      PathCase{"Folder", PathKind::Folder,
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

// /proc/kmsg is a "regular" file whose reads wait until the kernel logs
// something. Linked at the settings path it must fail at once, like a file
// that cannot be read, never hold up first use. The probe ends itself after
// kKmsgGrace (far beyond what it takes), so a library whose read waits fails
// here instead of hanging. Where the sandbox may not open /proc/kmsg (it needs
// CAP_SYSLOG), the test is skipped with the reason open() gave, which
// zelt-open-probe reports: a program of the target's own, so that the check
// also runs behind the emulator on a cross build. A pending kernel message is
// consumed.
constexpr int kKmsgGrace = 20;
constexpr int kAlarmExit = 128 + 14;  // SIGALRM

class SettingsPathProcKmsg : public zelt_test::SandboxTest {};

TEST_F(SettingsPathProcKmsg, ReadsThatWouldWaitFailAtOnce) {
    Device device;
    device.configLib(ConfigLib::Complete).moduleTable(kModuleTable);
    const zelt_test::CapturedRun canOpen = device.run({ZELT_OPEN_PROBE, "/proc/kmsg"});
    if (canOpen.exitCode == 1) {
        GTEST_SKIP() << "/proc/kmsg cannot be opened in the device sandbox here: " << canOpen.err;
    }
    ASSERT_EQ(canOpen.exitCode, 0) << "zelt-open-probe /proc/kmsg: " << canOpen.err;
    const std::string path = device.hostPath(zelt_test::kSettingsPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(symlink("/proc/kmsg", path.c_str()), 0) << path << ": " << std::strerror(errno);

    const LoggedRun run = zelt_test::withLibraryLog(device.run(
        {ZELT_ALLOC_FAULT_PROBE, "--level", "3", "--alarm", std::to_string(kKmsgGrace), "capped", "64"}));
    ASSERT_NE(run.exitCode, kAlarmExit)
        << "no answer within " << kKmsgGrace << " s: the library's read of /proc/kmsg waits for data";
    ASSERT_TRUE(wellFormed(run));
    ASSERT_EQ(run.outLines.size(), 3u) << run.out;
    EXPECT_EQ(run.outLines[1], "registry master=0 ultrawide=0 tele=0 types=");
    EXPECT_EQ(run.eventsOf(0), kLikeNoFile);
    expectNoDescriptorLeft(run);
}

struct IoFaultCase {
    const char* name;
    std::vector<std::string> fault;       // the fixture's switches besides its path
    std::string registry;                 // the probe's "registry ..." line
    Events events;                        // everything the library logs, in order
    std::string (*settings)() = nullptr;  // the file at the settings path; null: the two items alone
};

void PrintTo(const IoFaultCase& c, std::ostream* os) { *os << c.name; }

const std::string kFixtureLine = "zelt-io-fault: ";
const Events kReadTwoItems{kRead,    parsed("REAR_TELE"),     parsed("REAR_MASTER"),
                           count(2), sharedType("REAR_TELE"), sharedType("REAR_MASTER")};
const std::string kTwoShared = "registry master=1 ultrawide=0 tele=1 types=3,0";
const std::string kNoneShared = "registry master=0 ultrawide=0 tele=0 types=";

// The two items first, then other resources over several of the library's
// reads: a fault on a later read comes after the items have been scanned.
std::string twoItemsThenMore() {
    std::string s = settingsWithItems({"REAR_TELE", "REAR_MASTER"});
    std::string filler;
    while (filler.size() < 300 * 1024) filler += "    <string name=\"padding\">value</string>\n";
    s.insert(s.find("</resources>"), filler);
    return s;
}

// Where twoItemsThenMore() ends if it is cut short just before the
// sharedCameraInfo array closes.
size_t cutBeforeTheArrayCloses() {
    const std::string s = twoItemsThenMore();
    return s.find("</string-array>", s.find("sharedCameraInfo"));
}

// The array's first item, then other resources over more than one read, and
// the array left open: the rest arrives only if the file grows.
const std::string kGrowth = "<item>REAR_MASTER</item></string-array></resources>";
std::string openArrayThenMore() {
    std::string s = settingsWithItems({"REAR_TELE"});
    s.erase(s.find("    </string-array>", s.find("sharedCameraInfo")));
    while (s.size() < 100 * 1024) s += "<!-- padding inside the array -->\n";
    return s;
}

class SettingsFileIoFaults : public zelt_test::SandboxTestWithParam<IoFaultCase> {};

TEST_P(SettingsFileIoFaults, InterruptionsAreRetriedAndReadsNeverWait) {
    const IoFaultCase& c = GetParam();
    Device device;
    device.configLib(ConfigLib::Complete)
        .moduleTable(kModuleTable)
        .settings(c.settings != nullptr ? c.settings() : settingsWithItems({"REAR_TELE", "REAR_MASTER"}));
    std::vector<std::string> settings{std::string("ZELT_IO_FAULT_PATH=") + zelt_test::kSettingsPath};
    settings.insert(settings.end(), c.fault.begin(), c.fault.end());
    const zelt_test::AllocFaultLaunch launch =
        zelt_test::withPreload(kCappedProbe, ZELT_IO_FAULT_PRELOAD, settings);
    RunOptions options;
    options.env = launch.env;
    LoggedRun run = zelt_test::withLibraryLog(device.run(launch.command, options));

    // The fixture's own lines: its count at exit, and one for each read that
    // waited on a blocking descriptor.
    std::vector<std::string> fixture;
    auto isFixture = [](const std::string& l) { return l.rfind(kFixtureLine, 0) == 0; };
    std::copy_if(run.otherErr.begin(), run.otherErr.end(), std::back_inserter(fixture), isFixture);
    run.otherErr.erase(std::remove_if(run.otherErr.begin(), run.otherErr.end(), isFixture),
                       run.otherErr.end());
    ASSERT_FALSE(fixture.empty()) << "the I/O fault fixture did not report:\n" << run.err;
    EXPECT_EQ(fixture.back().rfind(kFixtureLine + "injected ", 0), 0u) << fixture.back();
    EXPECT_NE(fixture.back(), kFixtureLine + "injected 0") << "the fault never reached the library";
    fixture.pop_back();
    EXPECT_EQ(fixture, std::vector<std::string>{});

    ASSERT_TRUE(wellFormed(run));
    ASSERT_EQ(run.outLines.size(), 3u) << run.out;
    EXPECT_EQ(run.outLines[1], c.registry);
    EXPECT_EQ(run.eventsOf(0), c.events);
    expectNoDescriptorLeft(run);
}

// A fault on a later read comes after the items have been scanned: a read
// that then fails or would wait still reads as no file, with no item logged,
// and an interrupted one is retried. A file read to its end as it is when
// read: grown (even from nothing), its new bytes count; shrunk, only what is
// left, and a file that shrinks to nothing is an empty file.
INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsFileIoFaults,
    ::testing::Values(
        IoFaultCase{"OpenInterruptedOnce", {"ZELT_IO_FAULT_OPEN=eintr-once"}, kTwoShared, kReadTwoItems},
        IoFaultCase{"ReadInterruptedOnce", {"ZELT_IO_FAULT_READ=eintr-once"}, kTwoShared, kReadTwoItems},
        IoFaultCase{"LaterReadInterruptedOnce",
                    {"ZELT_IO_FAULT_READ=eintr-once", "ZELT_IO_FAULT_READ_AT=2"},
                    kTwoShared,
                    kReadTwoItems,
                    twoItemsThenMore},
        // A regular file whose reads wait for data, as /proc/kmsg's do: the
        // read fails at once (EAGAIN) instead of waiting.
        IoFaultCase{"ReadsWaitForData", {"ZELT_IO_FAULT_READ=wait-for-data"}, kNoneShared, kLikeNoFile},
        IoFaultCase{"LaterReadsWaitForData",
                    {"ZELT_IO_FAULT_READ=wait-for-data", "ZELT_IO_FAULT_READ_AT=2"},
                    kNoneShared,
                    kLikeNoFile,
                    twoItemsThenMore},
        IoFaultCase{"ReadFails", {"ZELT_IO_FAULT_READ=eio"}, kNoneShared, kLikeNoFile},
        IoFaultCase{"LaterReadFails",
                    {"ZELT_IO_FAULT_READ=eio", "ZELT_IO_FAULT_READ_AT=2"},
                    kNoneShared,
                    kLikeNoFile,
                    twoItemsThenMore},
        IoFaultCase{"FileGrowsWhileRead",
                    {"ZELT_IO_FAULT_READ=grow", "ZELT_IO_FAULT_GROWTH=" + kGrowth},
                    kTwoShared,
                    kReadTwoItems,
                    openArrayThenMore},
        IoFaultCase{
            "EmptyFileGrowsWhileRead",
            {"ZELT_IO_FAULT_READ=grow",
             "ZELT_IO_FAULT_GROWTH=<string-array name=\"sharedCameraInfo\"><item>REAR_TELE</item>" + kGrowth},
            kTwoShared,
            kReadTwoItems,
            [] { return std::string(); }},
        IoFaultCase{"FileShrinksWhileRead",
                    {"ZELT_IO_FAULT_READ=shrink",
                     "ZELT_IO_FAULT_SHRINK_TO=" + std::to_string(cutBeforeTheArrayCloses())},
                    kNoneShared,
                    {kRead, kNoBlock, count(0)},
                    twoItemsThenMore},
        IoFaultCase{"FileShrinksToNothing",
                    {"ZELT_IO_FAULT_READ=shrink", "ZELT_IO_FAULT_SHRINK_TO=0"},
                    kNoneShared,
                    {kRead, kEmptyFile, count(0)}}),
    [](const ::testing::TestParamInfo<IoFaultCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zelt_device
