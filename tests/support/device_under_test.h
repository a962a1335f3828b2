// The device under test, for every suite that runs a program of the build the
// way it runs on the device: the real library at its fixed paths, inside
// platform/host/device-sandbox, over a temporary device tree.
//
//   #include "device_under_test.h"
//
//   class MySuite : public zelt_test::SandboxTest {};  // skips without a sandbox
//
//   TEST_F(MySuite, Something) {
//       zelt_test::Device device;                      // empty odm/ and vendor/
//       device.configLib(zelt_test::ConfigLib::Complete)
//           .moduleTable("0 0x01 MAIN\n")
//           .settings(zelt_test::settingsWithItems({"REAR_MASTER"}));
//       const zelt_test::CapturedRun run =
//           device.run({ZELT_MY_PROGRAM, "arg"}, {/*trace=*/true, {"KRT_CTRL_LOG_LEVEL=3"}});
//       EXPECT_EQ(run.exitCode, 0) << run.err;
//       const zelt_test::LoggedRun logged = zelt_test::withLibraryLog(run);
//       EXPECT_EQ(logged.countBrief(zelt_test::lines::count(1)), 1u);
//   }
//
// What lives where:
//   Device               the temporary device tree (removed with the object):
//                        Device() starts empty, Device(Contents::Example) from a
//                        copy of platform/host/device; configLib() installs one of the
//                        camera configuration stand-ins (or none), moduleTable()
//                        and settings() write the stand-in's table and the
//                        product settings file, writeFile() anything else at a
//                        device path, hostPath() says where a device path lies.
//   Device::run          a program of the build in the sandbox over the tree,
//                        behind the emulator on a cross build, with the
//                        stand-ins' own switches cleared from the environment;
//                        stdout and stderr captured whole (CapturedRun).
//   SandboxTest,         fixtures whose SetUp skips the test where no sandbox
//   SandboxTestWithParam can be made (ZELT_SKIP_WITHOUT_SANDBOX() does the same
//                        anywhere else); every sandboxed test uses one of them.
//   withLibraryLog       splits a run's stderr into the library's log lines, the
//                        stand-in's trace and the rest (LoggedRun); wellFormed()
//                        checks that nothing unexpected was printed.
//   ScratchDir           a temporary host folder for files given to a program
//                        directly (write() returns the file's path).
//   settingsWithItems    the one builder of product settings files.
//   readFile             a whole file, failing the test when it cannot be read.
//   device_facts.h       fixed paths, log tag, mangled names, layout mirror.
//   log_texts.h          the library's expected log lines.
//   zelt_test_build.h    (generated) where the build put the library, the
//                        stand-ins, the example tree, the sandbox and the
//                        emulator.
#ifndef ZELT_TESTS_DEVICE_UNDER_TEST_H
#define ZELT_TESTS_DEVICE_UNDER_TEST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "device_facts.h"
#include "log_texts.h"
#include "zelt_test_build.h"  // generated: ZELT_TEST_* paths of the build

namespace zelt_test {

// Exit code of platform/host/device-sandbox when no sandbox can be created here.
constexpr int kSandboxUnavailable = 77;

// Which camera configuration library the device has at kConfigLibPath: none,
// the stand-in that exports only the version entry point, the complete one,
// the one that exports only the name entry point, or the complete one whose
// name entry point refers to a symbol that nothing defines.
enum class ConfigLib { None, VersionOnly, Complete, NameOnly, Unresolved };
// For GoogleTest's messages: "None", "VersionOnly", "Complete", ...
void PrintTo(ConfigLib lib, std::ostream* os);

struct RunOptions {
    bool trace = false;            // the configuration stand-in traces its calls
    std::vector<std::string> env;  // extra variables, "NAME=value"
};

struct CapturedRun {
    int exitCode = -1;  // 128 + signal when the child was killed
    std::string out;
    std::string err;
};

// A device tree: odm/ and vendor/ under a fresh temporary folder, removed
// again with everything in it when the object goes. File operations fail the
// calling test when they do not succeed.
class Device {
public:
    enum class Contents { Empty, Example };

    explicit Device(Contents contents = Contents::Empty);
    ~Device();
    Device(Device&& other) noexcept;
    Device& operator=(Device&&) = delete;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Host folder that is mounted as the device's root.
    const std::string& root() const { return root_; }
    // Host path of `devicePath` ("/odm/...") inside the tree.
    std::string hostPath(const std::string& devicePath) const;

    // Installs the chosen camera configuration stand-in, or removes it.
    Device& configLib(ConfigLib lib);
    // The stand-in's camera table: lines "TYPE VERSION NAME".
    Device& moduleTable(const std::string& table);
    // The product settings file, byte for byte.
    Device& settings(const std::string& content);
    // No product settings file at all.
    Device& removeSettings();
    // Writes `content` at `devicePath`, creating its folders.
    Device& writeFile(const std::string& devicePath, const std::string& content);

    // Runs `argv` (a program of the build and its arguments) in the sandbox
    // over this tree, behind the emulator when the build has one.
    CapturedRun run(const std::vector<std::string>& argv, const RunOptions& options = {}) const;

private:
    std::string root_;
};

// --- Skipping where no sandbox can be made ----------------------------------

// A temporary folder on the host, removed with the object, for files a test
// hands to a program directly rather than through a device tree.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return root_; }
    // Writes `content` to `name` (a path relative to the folder, parents
    // created) and returns the file's full path; fails the test if it cannot.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string root_;
};

// Outcome of running `true` in the sandbox, once per process.
struct SandboxCheck {
    int exitCode = -1;
    std::string err;
};
const SandboxCheck& sandboxCheck();

// Skips the current test when no sandbox can be created here, and fails it
// when the sandbox check went wrong some other way. Use in a test body or a
// fixture's SetUp.
#define ZELT_SKIP_WITHOUT_SANDBOX()                                                       \
    do {                                                                                  \
        const ::zelt_test::SandboxCheck& zeltSandboxCheck_ = ::zelt_test::sandboxCheck(); \
        if (zeltSandboxCheck_.exitCode == ::zelt_test::kSandboxUnavailable) {             \
            GTEST_SKIP() << "device sandbox unavailable: " << zeltSandboxCheck_.err;      \
        }                                                                                 \
        ASSERT_EQ(zeltSandboxCheck_.exitCode, 0)                                          \
            << "the device sandbox does not run `true`: " << zeltSandboxCheck_.err;       \
    } while (0)

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override { ZELT_SKIP_WITHOUT_SANDBOX(); }
};

template <typename Param>
class SandboxTestWithParam : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override { ZELT_SKIP_WITHOUT_SANDBOX(); }
};

// --- What a run printed -----------------------------------------------------

// One line of the library's log, split into its fields.
struct LogLine {
    char priority = '?';  // D, W, E, ...
    std::string tag;
    std::string file;
    int line = 0;
    std::string function;  // as printed before "() "
    std::string text;      // exactly what follows "function() ", trailing spaces kept
    size_t command = 0;    // 0: before the first command marker, else its 1-based index
    // "P function() text", the form log_texts.h uses.
    std::string brief() const;
};

struct LoggedRun : CapturedRun {
    std::vector<std::string> outLines;
    std::vector<LogLine> logs;           // lines with the library's tag
    std::vector<std::string> malformed;  // tagged lines without the expected prefix shape
    std::vector<std::string> otherErr;   // stderr lines that are none of the above
    // In order per command: library lines as brief() and configuration
    // stand-in traces as "T EntryPoint(type)". Index 0 is what came before
    // the first command marker (for the probe: load time).
    std::vector<std::vector<std::string>> events;
    size_t traceCount = 0;

    // Events of one command (0 = before the first); empty when there are none.
    std::vector<std::string> eventsOf(size_t command) const;
    // Number of library lines whose brief() equals `brief`.
    size_t countBrief(const std::string& brief) const;
    // Number of library lines whose brief() starts with `prefix`, which holds
    // at least the whole "P function() " head.
    size_t countBriefPrefix(const std::string& prefix) const;
};

// Parses `run`. A stderr line starting with `commandMarker` (when not empty)
// opens the next command's events.
LoggedRun withLibraryLog(CapturedRun run, std::string_view commandMarker = {});

// Exit 0, every tagged line in the expected shape and from the library's
// source file, and nothing else on stderr but command markers and traces.
::testing::AssertionResult wellFormed(const LoggedRun& run);

// --- Files ------------------------------------------------------------------

// The sharedCameraInfo string-array with `items`, inside a small but
// realistic resource file (other resources before and after it, another
// string-array among them).
std::string settingsWithItems(const std::vector<std::string>& items);

// A whole file; fails the calling test when it cannot be read.
std::string readFile(const std::string& path);

// --- Lower level ------------------------------------------------------------

// `command` (a program of this build and its arguments) behind the emulator
// on a cross build, as it is on a native one.
std::vector<std::string> behindEmulator(const std::vector<std::string>& command);

// This process's environment without the variables that change what the
// stand-ins do (their log level and call trace), plus `extra` ("NAME=value").
std::vector<std::string> testEnvironment(const std::vector<std::string>& extra = {});

// Runs `argv` as it is (outside the sandbox) with `env`, stdin from
// /dev/null, and waits for it.
CapturedRun runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env);

}  // namespace zelt_test

#endif  // ZELT_TESTS_DEVICE_UNDER_TEST_H
