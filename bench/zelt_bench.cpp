// Benchmarks of the settings scanner, the shared camera registry and the
// aggregate version query, each next to the floor it is judged against.
//
// Inputs are generated at start into $ZELT_BENCH_DIR (scripts/bench makes it)
// or into a fresh folder under /tmp that is removed at exit.
//
// The rows that go through the real library need the device paths: run the
// binary under tools/device-sandbox with a device tree whose
// odm/etc/krt/product_settings.xml is a symlink to <dir>/current.xml, and
// whose vendor/ holds the camera configuration stand-in and its module table.
// The benchmark repoints current.xml at the input each row needs. Without that
// tree those rows are left out and the context says why.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_io.h"
#include "regex_reference.h"
#include "zelt_sensorCompatible.h"
#include "zelt_settingsScanner.h"
#include "zelt_wholeFile.h"

extern int gKRTCtrlLogLevel;  // owned by the log-control library

namespace {


constexpr char kSettingsPath[] = "/odm/etc/krt/product_settings.xml";
constexpr char kConfigLibPath[] = "/vendor/lib64/camera/libZeltCameraConfig.so";
constexpr char kMarker[] = "sharedCameraInfo";

struct Input {
    std::string name;  // e.g. realistic_16MiB
    std::string path;
    size_t bytes;
};

std::string gDir;
std::vector<Input> gInputs;

const Input& input(const std::string& name) {
    for (const Input& in : gInputs) {
        if (in.name == name) return in;
    }
    std::fprintf(stderr, "zelt_bench: no input %s\n", name.c_str());
    std::abort();
}

// --- in-process rows --------------------------------------------------------

// The floor: what any reader of the file must pay. Read it whole, find the
// array's name once.
void floorRead(benchmark::State& state, const char* path) {
    for (auto _ : state) {
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if (!readWholeFile(path, text, length)) {
            state.SkipWithError("cannot read input");
            return;
        }
        benchmark::DoNotOptimize(memmem(text.get(), length, kMarker, sizeof(kMarker) - 1));
        benchmark::ClobberMemory();
    }
}

// The library's own read with the scanner fed each piece as it arrives, in
// this process. Returns false when the file cannot be read.
bool readAndScan(const char* path, SharedCameraInfoScan& scan) {
    SettingsFileScan file = readAndScanSettingsFile(path);
    if (!file.read) return false;
    scan = std::move(file.scan);
    return true;
}

void scannerRead(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        SharedCameraInfoScan scan;
        if (!readAndScan(in->path.c_str(), scan)) {
            state.SkipWithError("cannot read input");
            return;
        }
        benchmark::DoNotOptimize(scan);
    }
}

// The same read, then the two expressions on std::regex (which need a string).
void regexRead(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if (!readWholeFile(in->path.c_str(), text, length)) {
            state.SkipWithError("cannot read input");
            return;
        }
        RegexReferenceScan scan = regexReferenceScan(std::string(text.get(), length));
        benchmark::DoNotOptimize(scan);
    }
}

// Matching alone, on text already in memory.
void scannerMatch(benchmark::State& state, const Input* in) {
    std::unique_ptr<char[]> text;
    size_t length = 0;
    readWholeFile(in->path.c_str(), text, length);
    for (auto _ : state) {
        SharedCameraInfoScan scan = scanSharedCameraInfo(text.get(), length);
        benchmark::DoNotOptimize(scan);
    }
}

// The least any matcher must do with a text whose body it has to cross: look
// at every byte once. One memchr for a byte that is not there.
void memchrPass(benchmark::State& state, const Input* in) {
    std::unique_ptr<char[]> text;
    size_t length = 0;
    readWholeFile(in->path.c_str(), text, length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memchr(text.get(), '\x01', length));
    }
}

void regexMatch(benchmark::State& state, const Input* in) {
    std::unique_ptr<char[]> text;
    size_t length = 0;
    readWholeFile(in->path.c_str(), text, length);
    const std::string s(text.get(), length);
    for (auto _ : state) {
        RegexReferenceScan scan = regexReferenceScan(s);
        benchmark::DoNotOptimize(scan);
    }
}

// A settings file is read once per process, so its bytes are normally not in
// any CPU cache when the library reads them. Between timed iterations these
// rows overwrite a buffer several times the size of the last-level cache, so
// a 2 MiB input does not sit in cache while a 16 MiB one cannot: that would
// time the cache hierarchy rather than the growth of the work.
void evictCaches() {
    static std::vector<char> sweep(64u << 20);
    static char fill = 0;
    std::memset(sweep.data(), ++fill, sweep.size());
    benchmark::ClobberMemory();
}

void coldFloorRead(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if (!readWholeFile(in->path.c_str(), text, length)) {
            state.SkipWithError("cannot read input");
            return;
        }
        benchmark::DoNotOptimize(memmem(text.get(), length, kMarker, sizeof(kMarker) - 1));
        benchmark::ClobberMemory();
    }
}

void coldScannerRead(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        SharedCameraInfoScan scan;
        if (!readAndScan(in->path.c_str(), scan)) {
            state.SkipWithError("cannot read input");
            return;
        }
        benchmark::DoNotOptimize(scan);
    }
}

// --- rows through the real library in the device sandbox --------------------

// Repoints <dir>/current.xml, the target of the sandbox's settings path.
bool pointSettingsAt(const Input& in) {
    const std::string tmp = gDir + "/current.xml.new";
    const std::string cur = gDir + "/current.xml";
    unlink(tmp.c_str());
    if (symlink(in.path.c_str(), tmp.c_str()) != 0) return false;
    return rename(tmp.c_str(), cur.c_str()) == 0;
}

void floorOdm(benchmark::State& state, const Input* in) {
    if (!pointSettingsAt(*in)) {
        state.SkipWithError("cannot repoint the settings file");
        return;
    }
    floorRead(state, kSettingsPath);
}

// A caller constructing its own registry: the library opens the fixed path,
// reads it whole and scans it.
void registryConstruct(benchmark::State& state, const Input* in) {
    if (!pointSettingsAt(*in)) {
        state.SkipWithError("cannot repoint the settings file");
        return;
    }
    {
        zeltSharedCameraInfo check;
        if (!check.getRearMasterSharedInfo() || check.getRearUltraWideSharedInfo() ||
            !check.getRearTeleSharedInfo()) {
            state.SkipWithError("the library read other shared cameras than expected");
            return;
        }
    }
    for (auto _ : state) {
        zeltSharedCameraInfo info;
        benchmark::DoNotOptimize(info);
    }
}

using VersionFn = const unsigned char* (*)(int32_t);
VersionFn gVersionFn = nullptr;
std::vector<int32_t> gSharedTypes;

// What getSharedModuleVersion does without the library: the entry point for
// each shared camera, ORed.
void versionDirect(benchmark::State& state) {
    const std::vector<int32_t> types = gSharedTypes;
    for (auto _ : state) {
        unsigned char v = 0;
        for (int32_t t : types) {
            if (const unsigned char* p = gVersionFn(t)) v |= *p;
        }
        benchmark::DoNotOptimize(v);
    }
}

void versionLibrary(benchmark::State& state) {
    for (auto _ : state) {
        unsigned char v = 0;
        benchmark::DoNotOptimize(getSharedModuleVersion(&v));
        benchmark::DoNotOptimize(v);
    }
}

// Sets up the registry and the direct entry point; returns "" or why not.
std::string prepareVersionRows() {
    if (!pointSettingsAt(input("realistic_64KiB"))) return "cannot repoint the settings file";
    zeltSharedCameraInfo* registry = zeltSharedCameraInfo::getSharedCameraInfo();
    for (ZCameraType t : registry->getSharedCameraType()) gSharedTypes.push_back(t);
    void* handle = dlopen(kConfigLibPath, RTLD_NOW);
    if (handle == nullptr) return std::string("dlopen: ") + dlerror();
    gVersionFn = reinterpret_cast<VersionFn>(dlsym(handle, "ZeltGetModuleVersionByCameraType"));
    if (gVersionFn == nullptr) return "no version entry point";

    unsigned char viaLibrary = 0;
    unsigned char direct = 0;
    const bool ok = getSharedModuleVersion(&viaLibrary);
    for (int32_t t : gSharedTypes) {
        if (const unsigned char* p = gVersionFn(t)) direct |= *p;
    }
    if (!ok || gSharedTypes.empty() || viaLibrary != direct) {
        char why[96];
        std::snprintf(why, sizeof(why), "results differ: library 0x%02x (%s), direct 0x%02x",
                      viaLibrary, ok ? "true" : "false", direct);
        return why;
    }
    return "";
}

// The library rows run only when the settings path really leads to our inputs.
std::string deviceRowsUnavailable() {
    const Input& probe = input("realistic_64KiB");
    if (!pointSettingsAt(probe)) return "cannot create " + gDir + "/current.xml";
    char a[PATH_MAX];
    char b[PATH_MAX];
    if (realpath(kSettingsPath, a) == nullptr || realpath(probe.path.c_str(), b) == nullptr ||
        std::strcmp(a, b) != 0) {
        return std::string(kSettingsPath) + " does not lead to " + gDir +
               "/current.xml (run inside tools/device-sandbox)";
    }
    if (access(kConfigLibPath, R_OK) != 0) return std::string(kConfigLibPath) + " missing";
    return "";
}

// --- set-up -----------------------------------------------------------------

std::string sizeName(size_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + "MiB" : std::to_string(bytes >> 10) + "KiB";
}

bool sameItems(const std::vector<std::string>& got, const char* what, const Input& in) {
    if (got == zelt_bench::expectedItems()) return true;
    std::fprintf(stderr, "zelt_bench: %s on %s found %zu items, not the expected ones\n", what,
                 in.name.c_str(), got.size());
    return false;
}

bool generateInputs() {
    struct Wanted {
        bool hostile;
        size_t bytes;
    };
    const Wanted wanted[] = {{false, 64u << 10}, {false, 1u << 20}, {false, 16u << 20},
                          {true, 2u << 20},   {true, 16u << 20}};
    for (const Wanted& s : wanted) {
        Input in;
        in.name = std::string(s.hostile ? "hostile_" : "realistic_") + sizeName(s.bytes);
        in.path = gDir + "/" + in.name + ".xml";
        const std::string text =
            s.hostile ? zelt_bench::makeHostileSettings(s.bytes) : zelt_bench::makeRealisticSettings(s.bytes);
        zelt_bench::writeFile(in.path, text);
        in.bytes = text.size();

        // The rows below are only worth timing if everyone finds the same items.
        if (!sameItems(scanSharedCameraInfo(text.data(), text.size()).items, "the scanner", in)) return false;
        if (!s.hostile && s.bytes <= (1u << 20) &&
            !sameItems(regexReferenceScan(text).items, "the regex reference", in)) {
            return false;
        }
        gInputs.push_back(in);
        benchmark::AddCustomContext("input " + in.name, std::to_string(in.bytes) + " bytes");
    }
    return true;
}

void registerRows(bool deviceRows, bool versionRows) {
    auto reg = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
    };
    for (const char* n : {"realistic_64KiB", "realistic_1MiB", "realistic_16MiB", "hostile_2MiB", "hostile_16MiB"}) {
        const Input* in = &input(n);
        reg("floor/" + in->name, [in](benchmark::State& s) { floorRead(s, in->path.c_str()); });
        reg("scanner/" + in->name, [in](benchmark::State& s) { scannerRead(s, in); });
    }
    for (const char* n : {"realistic_64KiB", "realistic_1MiB"}) {
        const Input* in = &input(n);
        reg("regex/" + in->name, [in](benchmark::State& s) { regexRead(s, in); });
        reg("match_scanner/" + in->name, [in](benchmark::State& s) { scannerMatch(s, in); });
        reg("match_regex/" + in->name, [in](benchmark::State& s) { regexMatch(s, in); });
    }
    for (const char* n : {"hostile_2MiB", "hostile_16MiB"}) {
        const Input* in = &input(n);
        reg("match_scanner/" + in->name, [in](benchmark::State& s) { scannerMatch(s, in); });
        reg("match_memchr/" + in->name, [in](benchmark::State& s) { memchrPass(s, in); });
        // Fixed count: each iteration also pays an untimed sweep of 64 MiB.
        for (const auto& [row, fn] : {std::pair{"cold_floor/", coldFloorRead},
                                      std::pair{"cold_scanner/", coldScannerRead}}) {
            benchmark::RegisterBenchmark((row + in->name).c_str(),
                                         [in, fn = fn](benchmark::State& s) { fn(s, in); })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Iterations(30);
        }
    }
    if (deviceRows) {
        for (const char* n : {"realistic_64KiB", "realistic_1MiB", "realistic_16MiB"}) {
            const Input* in = &input(n);
            reg("floor_odm/" + in->name, [in](benchmark::State& s) { floorOdm(s, in); });
            reg("registry/" + in->name, [in](benchmark::State& s) { registryConstruct(s, in); });
        }
    }
    if (versionRows) {
        benchmark::RegisterBenchmark("version/direct_entry_point", versionDirect)->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark("version/getSharedModuleVersion", versionLibrary)->Unit(benchmark::kNanosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Timed code must not log: 6 is above every gate.
    gKRTCtrlLogLevel = 6;
    if (const char* trace = getenv("ZELT_CAMERA_CONFIG_TRACE"); trace != nullptr && *trace != '\0') {
        std::fprintf(stderr, "zelt_bench: unset ZELT_CAMERA_CONFIG_TRACE, it would time the trace\n");
        return 2;
    }

    bool ownDir = false;
    if (const char* dir = getenv("ZELT_BENCH_DIR"); dir != nullptr && *dir != '\0') {
        gDir = dir;
    } else {
        char tmpl[] = "/tmp/zelt-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("zelt_bench: mkdtemp");
            return 1;
        }
        gDir = tmpl;
        ownDir = true;
    }

    int rc = 0;
    if (!generateInputs()) {
        rc = 1;
    } else {
        const std::string noDevice = deviceRowsUnavailable();
        std::string noVersion = noDevice;
        if (noVersion.empty()) noVersion = prepareVersionRows();
        benchmark::AddCustomContext("device_rows", noDevice.empty() ? "yes" : "no: " + noDevice);
        benchmark::AddCustomContext("version_rows", noVersion.empty() ? "yes" : "no: " + noVersion);
        // nproc's count: the cores this run may use (taskset narrows it).
        cpu_set_t cpus;
        const long usable = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
        benchmark::AddCustomContext("nproc", std::to_string(usable));
        benchmark::AddCustomContext("cpus_online", std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
        if (!noDevice.empty()) std::fprintf(stderr, "zelt_bench: library rows left out: %s\n", noDevice.c_str());
        registerRows(noDevice.empty(), noVersion.empty());

        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            rc = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        benchmark::Shutdown();
    }
    if (ownDir) {
        std::error_code ec;
        std::filesystem::remove_all(gDir, ec);
    }
    return rc;
}
