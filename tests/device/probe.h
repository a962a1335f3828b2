// The device suite's view of the device under test: zelt-device-probe run in
// the sandbox, its stderr split per probe command, and the camera module
// table most scenarios give the configuration stand-in.
#ifndef ZELT_DEVICE_PROBE_H
#define ZELT_DEVICE_PROBE_H

#include <string>
#include <vector>

#include "device_under_test.h"

namespace zelt_device {

using zelt_test::ConfigLib;
using zelt_test::Device;
using zelt_test::LoggedRun;
using zelt_test::LogLine;
using zelt_test::RunOptions;
using zelt_test::settingsWithItems;
using zelt_test::wellFormed;

// What the probe writes to stderr before each command it runs.
constexpr const char* kProbeMarker = "zelt-device-probe: > ";

// Runs zelt-device-probe with `args`; events are split per probe command
// (index 0: load time, 1: the first command, ...).
inline LoggedRun runProbe(const Device& device, const std::vector<std::string>& args,
                          const RunOptions& options = {}) {
    std::vector<std::string> argv{ZELT_DEVICE_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return zelt_test::withLibraryLog(device.run(argv, options), kProbeMarker);
}

// The camera module table most scenarios use: versions 1, 8, 2 and 4 for the
// types 0..3, a 63-byte name (the stand-in's longest) for type 4, version 0
// and an empty name for type 5, and type 6 known with neither. Types 10..13
// answer names made by the stand-in (its "@" names): 255 bytes (the longest
// the library hands on), 256 and 300 bytes (too long), and 256 bytes with no
// terminator before an unmapped page.
inline const std::string kLongName(63, 'n');
inline const std::string kLongestName(255, 'L');
inline const std::string kModuleTable =
    "# TYPE VERSION NAME\n"
    "0 0x01 imx_master\n"
    "1 0x08 front_main\n"
    "2 0x02 imx_wide\n"
    "3 0x04 imx_tele\n"
    "4 7 " +
    kLongName +
    "\n"
    "5 0 \"\"\n"
    "6 - -\n"
    "10 1 @255\n"
    "11 1 @256\n"
    "12 1 @300\n"
    "13 1 @256!\n";

}  // namespace zelt_device

#endif  // ZELT_DEVICE_PROBE_H
