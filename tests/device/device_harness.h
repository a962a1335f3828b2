// Test harness for the device suite: builds a fixture device tree in a
// temporary folder, runs a program of the build inside tools/device-sandbox
// (behind the cross emulator when there is one), and splits what it printed
// into stdout lines, library log lines, configuration-library trace lines and
// probe markers.
#ifndef ZELT_DEVICE_HARNESS_H
#define ZELT_DEVICE_HARNESS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "device_facts.h"
#include "log_texts.h"
#include "sandbox_run.h"

namespace zelt_device {

using zelt_test::kSandboxUnavailable;

// The camera module table most scenarios use: versions 1, 8, 2 and 4 for the
// types 0..3, a 63-byte name (the stand-in's longest) for type 4, version 0
// and an empty name for type 5, and type 6 known with neither.
inline const std::string kLongName(63, 'n');
inline const std::string kModuleTable =
    "# TYPE VERSION NAME\n"
    "0 0x01 imx_master\n"
    "1 0x08 front_main\n"
    "2 0x02 imx_wide\n"
    "3 0x04 imx_tele\n"
    "4 7 " + kLongName + "\n"
    "5 0 \"\"\n"
    "6 - -\n";

enum class ConfigLib { Absent, VersionOnly, Complete };

// A device tree: odm/ and vendor/ under a fresh temporary folder, removed
// again with everything in it when the object goes.
class DeviceTree {
public:
    DeviceTree();
    ~DeviceTree();
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    const std::string& root() const { return root_; }
    // Installs the chosen camera configuration stand-in, or none.
    void setConfigLib(ConfigLib lib);
    // The stand-in's table: lines "TYPE VERSION NAME".
    void setModuleTable(const std::string& table);
    // The product settings file, byte for byte.
    void setSettings(const std::string& content);
    // Host path of the settings file inside the tree (for writing big files
    // piecewise).
    std::string settingsHostPath() const;
    // Writes a file below the tree root, creating its folders.
    void writeFile(const std::string& relative, const std::string& content) const;

private:
    std::string root_;
};

// One line of the library's log, split into its fields.
struct LogLine {
    char priority = '?';   // D, W, E, ...
    std::string tag;
    std::string file;
    int line = 0;
    std::string function;  // as printed before "() "
    std::string text;      // exactly what follows "function() ", trailing spaces kept
    size_t command = 0;    // 0: logged at load, else 1-based index of the probe command
    // "P function() text", the form the tables compare against.
    std::string brief() const;
};

struct ProbeRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> outLines;
    std::vector<LogLine> logs;            // lines with the library's tag
    std::vector<std::string> malformed;   // tagged lines without the expected prefix shape
    std::vector<std::string> otherErr;    // stderr lines that are none of the above
    // In order per command: library lines as brief() and configuration
    // library traces as "T EntryPoint(type)". Index 0 is load time.
    std::vector<std::vector<std::string>> events;
    size_t traceCount = 0;

    bool skipped() const { return exitCode == kSandboxUnavailable; }
    // Events of one command (0 = load time); empty when there are none.
    std::vector<std::string> eventsOf(size_t command) const;
    // Number of library lines whose brief() equals `brief`.
    size_t countBrief(const std::string& brief) const;
    // Number of library lines whose brief() starts with `prefix`, which holds
    // at least the whole "P function() " head.
    size_t countBriefPrefix(const std::string& prefix) const;
};

struct RunOptions {
    bool trace = false;                        // ZELT_CAMERA_CONFIG_TRACE=1
    std::map<std::string, std::string> env;    // extra variables
};

// Runs `argv` (a program of the build and its arguments) in the sandbox over
// `tree`, behind the emulator when the build has one.
ProbeRun runInSandbox(const DeviceTree& tree, const std::vector<std::string>& argv,
                      const RunOptions& options = {});
// Runs zelt-device-probe with `args`.
ProbeRun runProbe(const DeviceTree& tree, const std::vector<std::string>& args,
                  const RunOptions& options = {});

// Exit 0, every tagged line in the expected shape and from this library's
// source file, and nothing else on stderr but probe markers and traces.
::testing::AssertionResult wellFormed(const ProbeRun& run);

// The sharedCameraInfo string-array with `items`, inside a small but
// realistic resource file.
std::string settingsWithItems(const std::vector<std::string>& items);

// Reads a whole file (for the ELF checks); fails the test when it cannot.
std::string readFile(const std::string& path);

}  // namespace zelt_device

// Runs the expression and skips the test when the sandbox is unavailable.
#define ZELT_RUN_OR_SKIP(var, expr)                                              \
    const ::zelt_device::ProbeRun var = (expr);                                  \
    if (var.skipped()) {                                                         \
        GTEST_SKIP() << "device sandbox unavailable: " << var.err;               \
    }

#endif  // ZELT_DEVICE_HARNESS_H
