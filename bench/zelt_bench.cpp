// Benchmarks of the settings scanner, the shared camera registry and the
// aggregate version query, each next to the floor it is judged against.
//
// Besides the rows the ratio table compares, a size sweep times the floor, the
// scanner, the registry and the std::regex reference on realistic files from
// 64 KiB up to --zelt_sweep_max (1GiB by default). For each size the floor,
// the scanner and the library's rows run one after the other, so that what
// they are compared with was measured beside them. The reference runs each
// size once in a child process first and is timed only up to the first size
// where that pass crashes or overruns its time budget; the context says where
// it stopped and why.
//
// Inputs are generated at start into $ZELT_BENCH_DIR, or into a fresh folder
// under /tmp that is removed at exit. --zelt_generate_only writes and checks
// them and exits; --zelt_inputs_ready takes them as an earlier run wrote them
// (scripts/bench generates outside the sandbox, where the build folder is
// writable, and times inside it, where it is not).
//
// The rows that go through the real library need the device paths: run the
// binary under platform/host/device-sandbox with a device tree whose
// odm/etc/krt/product_settings.xml is a symlink to <link dir>/current.xml, and
// whose vendor/ holds the camera configuration stand-in and its module table.
// The link dir is $ZELT_BENCH_LINK_DIR, else the inputs folder; it must be
// writable, since the benchmark repoints current.xml at the input each row
// needs. Without that tree those rows are left out and the context says why.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_io.h"
#include "device_facts.h"
#include "regex_reference.h"
#include "zelt_sensorCompatible.h"
#include "zelt_settingsScanner.h"
#include "zelt_wholeFile.h"

namespace {

using zelt_test::kConfigLibPath;
using zelt_test::kSettingsPath;
constexpr char kMarker[] = "sharedCameraInfo";

struct Input {
    std::string name;  // e.g. realistic_16MiB
    std::string path;
    size_t bytes;        // its size
    size_t bytesWanted;  // the size it is named by
};

// Realistic file sizes of the sweep, and those the ratio table compares (made
// whatever the sweep's largest size); the library's read is also timed
// against the floor on /odm at the sizes whose time has a target.
constexpr size_t kSweepSizes[] = {64u << 10, 256u << 10, 1u << 20,   4u << 20,
                                  16u << 20, 64u << 20,  256u << 20, size_t{1} << 30};
constexpr size_t kTableSizes[] = {64u << 10, 1u << 20, 16u << 20};
constexpr size_t kTimedSizes[] = {16u << 20, 256u << 20, size_t{1} << 30};
constexpr size_t kHostileSizes[] = {2u << 20, 16u << 20};

// One pass of the std::regex reference over a sweep input may take this long;
// the first size that needs longer (or crashes) ends its part of the sweep. On
// realistic files it grows with the size like the scanner, only many times
// slower, so this bounds the run's length: each timed size costs several passes.
constexpr double kRegexPassBudgetSeconds = 3.0;

std::string gDir;      // the inputs
std::string gLinkDir;  // holds current.xml
std::vector<Input> gInputs;
std::vector<size_t> gRealisticSizes;  // ascending
std::vector<size_t> gRegexSizes;      // the realistic sizes the reference is timed at

const Input& input(const std::string& name) {
    for (const Input& in : gInputs) {
        if (in.name == name) return in;
    }
    std::fprintf(stderr, "zelt-bench: no input %s\n", name.c_str());
    std::abort();
}

std::string sizeName(size_t bytes) {
    if (bytes >= (size_t{1} << 30)) return std::to_string(bytes >> 30) + "GiB";
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + "MiB" : std::to_string(bytes >> 10) + "KiB";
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

// Repoints <link dir>/current.xml, the target of the sandbox's settings path.
bool pointSettingsAt(const Input& in) {
    const std::string tmp = gLinkDir + "/current.xml.new";
    const std::string cur = gLinkDir + "/current.xml";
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
        std::snprintf(why, sizeof(why), "results differ: library 0x%02x (%s), direct 0x%02x", viaLibrary,
                      ok ? "true" : "false", direct);
        return why;
    }
    return "";
}

// The library rows run only when the settings path really leads to our inputs.
std::string deviceRowsUnavailable() {
    const Input& probe = input("realistic_64KiB");
    if (!pointSettingsAt(probe)) return "cannot create " + gLinkDir + "/current.xml";
    char a[PATH_MAX];
    char b[PATH_MAX];
    if (realpath(kSettingsPath, a) == nullptr || realpath(probe.path.c_str(), b) == nullptr ||
        std::strcmp(a, b) != 0) {
        return std::string(kSettingsPath) + " does not lead to " + gLinkDir +
               "/current.xml (run inside platform/host/device-sandbox)";
    }
    if (access(kConfigLibPath, R_OK) != 0) return std::string(kConfigLibPath) + " missing";
    return "";
}

// --- the std::regex reference, guarded ----------------------------------------

// How one pass of the reference in a child process ended.
struct PassOutcome {
    enum Kind { Done, OtherItems, Unreadable, Crashed, OverBudget, NoChild } kind = NoChild;
    int signal = 0;  // Crashed
    int error = 0;   // NoChild
    double seconds = 0;
};

// Runs the reference once over `in` (read whole, then both expressions) in a
// child process, so that a stack overflow ends the child and not the run, and
// kills it after `budget` seconds.
PassOutcome regexPass(const Input& in, double budget) {
    const auto start = std::chrono::steady_clock::now();
    PassOutcome out;
    const pid_t pid = fork();
    if (pid < 0) {
        out.error = errno;
        return out;
    }
    if (pid == 0) {
        // Crashing is one of the outcomes being measured: no core file.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if (!readWholeFile(in.path.c_str(), text, length)) _exit(4);
        const RegexReferenceScan scan = regexReferenceScan(std::string(text.get(), length));
        _exit(scan.items == zelt_bench::expectedItems() ? 0 : 3);
    }
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r == pid) {
            if (WIFSIGNALED(status)) {
                out.kind = PassOutcome::Crashed;
                out.signal = WTERMSIG(status);
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                out.kind = PassOutcome::Done;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
                out.kind = PassOutcome::OtherItems;
            } else {
                out.kind = PassOutcome::Unreadable;
            }
            return out;
        }
        if (r < 0 && errno != EINTR) {
            out.error = errno;
            return out;
        }
        if (out.seconds > budget) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            out.kind = PassOutcome::OverBudget;
            return out;
        }
        const struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

std::string describe(const PassOutcome& o) {
    char text[160];
    switch (o.kind) {
        case PassOutcome::Done:
            std::snprintf(text, sizeof(text), "finished in %.2f s", o.seconds);
            break;
        case PassOutcome::OtherItems:
            std::snprintf(text, sizeof(text), "found other items than the scanner");
            break;
        case PassOutcome::Unreadable:
            std::snprintf(text, sizeof(text), "could not read the input");
            break;
        case PassOutcome::Crashed:
            std::snprintf(text, sizeof(text), "crashed: %s (signal %d) after %.2f s", strsignal(o.signal),
                          o.signal, o.seconds);
            break;
        case PassOutcome::OverBudget:
            std::snprintf(text, sizeof(text),
                          "one pass took longer than the %.0f s budget (stopped at %.1f s)",
                          kRegexPassBudgetSeconds, o.seconds);
            break;
        case PassOutcome::NoChild:
            std::snprintf(text, sizeof(text), "no child process: %s", std::strerror(o.error));
            break;
    }
    return text;
}

// Picks the realistic sizes the reference is timed at: ascending, up to the
// first whose guarded pass does not finish in time with the expected items.
// The hostile inputs get one guarded pass each, for the table. Returns false
// when the reference finished with other items than the scanner: a fault to
// look at, not a limit.
bool probeRegex() {
    for (size_t bytes : gRealisticSizes) {
        const Input& in = input("realistic_" + sizeName(bytes));
        const PassOutcome o = regexPass(in, kRegexPassBudgetSeconds);
        if (o.kind == PassOutcome::OtherItems) {
            std::fprintf(stderr, "zelt-bench: the regex reference on %s %s\n", in.name.c_str(),
                         describe(o).c_str());
            return false;
        }
        if (o.kind != PassOutcome::Done) {
            benchmark::AddCustomContext("regex_stopped_at", in.name);
            benchmark::AddCustomContext("regex_stop_reason", describe(o));
            benchmark::AddCustomContext("regex_stop_kind", o.kind == PassOutcome::OverBudget ? "over_budget"
                                                           : o.kind == PassOutcome::Crashed  ? "crashed"
                                                                                             : "failed");
            benchmark::AddCustomContext("regex_stop_seconds", std::to_string(o.seconds));
            break;
        }
        gRegexSizes.push_back(bytes);
    }
    std::string timed;
    for (size_t bytes : gRegexSizes) timed += (timed.empty() ? "" : " ") + sizeName(bytes);
    benchmark::AddCustomContext("regex_sizes", timed);
    for (size_t bytes : kHostileSizes) {
        const std::string name = "hostile_" + sizeName(bytes);
        const PassOutcome o = regexPass(input(name), kRegexPassBudgetSeconds);
        benchmark::AddCustomContext("regex_" + name, describe(o));
    }
    return true;
}

// --- set-up -----------------------------------------------------------------

// "64KiB", "256MiB", "1GiB" and the like.
bool parseSize(const char* text, size_t& bytes) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text) return false;
    if (std::strcmp(end, "KiB") == 0) {
        bytes = static_cast<size_t>(n) << 10;
    } else if (std::strcmp(end, "MiB") == 0) {
        bytes = static_cast<size_t>(n) << 20;
    } else if (std::strcmp(end, "GiB") == 0) {
        bytes = static_cast<size_t>(n) << 30;
    } else {
        return false;
    }
    return true;
}

template <size_t N>
bool among(const size_t (&list)[N], size_t bytes) {
    for (size_t b : list) {
        if (b == bytes) return true;
    }
    return false;
}

struct Wanted {
    bool hostile;
    size_t bytes;
    std::string name() const { return std::string(hostile ? "hostile_" : "realistic_") + sizeName(bytes); }
};

// The sweep's sizes up to `sweepMax`, those of the table whatever it is, then
// the hostile files.
std::vector<Wanted> wantedInputs(size_t sweepMax) {
    std::vector<Wanted> out;
    for (size_t bytes : kSweepSizes) {
        if (bytes <= sweepMax || among(kTableSizes, bytes)) out.push_back({false, bytes});
    }
    for (size_t bytes : kHostileSizes) out.push_back({true, bytes});
    return out;
}

bool sameItems(const std::vector<std::string>& got, const char* what, const Input& in) {
    if (got == zelt_bench::expectedItems()) return true;
    std::fprintf(stderr, "zelt-bench: %s on %s found %zu items, not the expected ones\n", what,
                 in.name.c_str(), got.size());
    return false;
}

// The realistic files are written as they are made (the largest does not
// fit in memory on every machine) and scanned as they are written.
bool generateInputs(const std::vector<Wanted>& wanted) {
    for (const Wanted& w : wanted) {
        Input in;
        in.name = w.name();
        in.bytesWanted = w.bytes;
        in.path = gDir + "/" + in.name + ".xml";
        SharedCameraInfoScan scan;
        if (w.hostile) {
            const std::string text = zelt_bench::makeHostileSettings(w.bytes);
            zelt_bench::writeFile(in.path, text);
            in.bytes = text.size();
            scan = scanSharedCameraInfo(text.data(), text.size());
        } else {
            SharedCameraInfoScanner scanner;
            in.bytes = zelt_bench::writeRealisticSettings(
                in.path, w.bytes,
                [&scanner](const char* piece, size_t length) { scanner.feed(piece, length); });
            scanner.finish();
            scan = scanner.take();
        }

        // The rows below are only worth timing if everyone finds the same
        // items; the regex reference is checked by its guarded pass.
        if (!sameItems(scan.items, "the scanner", in)) return false;
        gInputs.push_back(in);
    }
    return true;
}

// Takes the inputs as an earlier --zelt_generate_only run left them.
bool findInputs(const std::vector<Wanted>& wanted) {
    for (const Wanted& w : wanted) {
        Input in;
        in.name = w.name();
        in.bytesWanted = w.bytes;
        in.path = gDir + "/" + in.name + ".xml";
        struct stat st;
        if (stat(in.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "zelt-bench: no input %s (run with --zelt_generate_only first)\n",
                         in.path.c_str());
            return false;
        }
        in.bytes = static_cast<size_t>(st.st_size);
        gInputs.push_back(in);
    }
    return true;
}

void registerRows(bool deviceRows, bool versionRows) {
    auto reg = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMicrosecond);
    };
    // Every realistic size (the sweep) and the hostile files: the floor, the
    // scanner, and for a realistic file the library's rows, side by side.
    for (const Input& input : gInputs) {
        const Input* in = &input;
        reg("floor/" + in->name, [in](benchmark::State& s) { floorRead(s, in->path.c_str()); });
        reg("scanner/" + in->name, [in](benchmark::State& s) { scannerRead(s, in); });
        if (!deviceRows || in->name.rfind("realistic_", 0) != 0) continue;
        if (among(kTableSizes, in->bytesWanted) || among(kTimedSizes, in->bytesWanted)) {
            reg("floor_odm/" + in->name, [in](benchmark::State& s) { floorOdm(s, in); });
        }
        reg("registry/" + in->name, [in](benchmark::State& s) { registryConstruct(s, in); });
    }
    for (size_t bytes : gRegexSizes) {
        const Input* in = &input("realistic_" + sizeName(bytes));
        reg("regex/" + in->name, [in](benchmark::State& s) { regexRead(s, in); });
    }
    for (size_t bytes : {size_t{64u << 10}, size_t{1u << 20}}) {
        const Input* in = &input("realistic_" + sizeName(bytes));
        reg("match_scanner/" + in->name, [in](benchmark::State& s) { scannerMatch(s, in); });
        for (size_t timed : gRegexSizes) {
            if (timed == bytes)
                reg("match_regex/" + in->name, [in](benchmark::State& s) { regexMatch(s, in); });
        }
    }
    for (size_t bytes : kHostileSizes) {
        const Input* in = &input("hostile_" + sizeName(bytes));
        reg("match_scanner/" + in->name, [in](benchmark::State& s) { scannerMatch(s, in); });
        reg("match_memchr/" + in->name, [in](benchmark::State& s) { memchrPass(s, in); });
        // Fixed count: each iteration also pays an untimed sweep of 64 MiB.
        for (const auto& [row, fn] :
             {std::pair{"cold_floor/", coldFloorRead}, std::pair{"cold_scanner/", coldScannerRead}}) {
            benchmark::RegisterBenchmark((row + in->name).c_str(),
                                         [in, fn = fn](benchmark::State& s) { fn(s, in); })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond)
                ->Iterations(30);
        }
    }
    if (versionRows) {
        benchmark::RegisterBenchmark("version/direct_entry_point", versionDirect)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark("version/getSharedModuleVersion", versionLibrary)
            ->Unit(benchmark::kNanosecond);
    }
}

constexpr char kUsage[] =
    "usage: zelt-bench [--zelt_sweep_max=SIZE] [--zelt_generate_only | --zelt_inputs_ready] "
    "[benchmark flags]\n"
    "  SIZE: the largest realistic file of the sweep, e.g. 16MiB (default 1GiB)\n";

}  // namespace

int main(int argc, char** argv) {
    // Timed code must not log: 6 is above every gate.
    gKRTCtrlLogLevel = 6;
    if (const char* trace = getenv("ZELT_CAMERA_CONFIG_TRACE"); trace != nullptr && *trace != '\0') {
        std::fprintf(stderr, "zelt-bench: unset ZELT_CAMERA_CONFIG_TRACE, it would time the trace\n");
        return 2;
    }

    // This program's own flags; the rest are Google Benchmark's.
    bool generateOnly = false;
    bool inputsReady = false;
    size_t sweepMax = size_t{1} << 30;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr char kSweepMax[] = "--zelt_sweep_max=";
        if (std::strcmp(argv[i], "--zelt_generate_only") == 0) {
            generateOnly = true;
        } else if (std::strcmp(argv[i], "--zelt_inputs_ready") == 0) {
            inputsReady = true;
        } else if (std::strncmp(argv[i], kSweepMax, sizeof(kSweepMax) - 1) == 0) {
            if (!parseSize(argv[i] + sizeof(kSweepMax) - 1, sweepMax)) {
                std::fputs(kUsage, stderr);
                return 64;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;

    bool ownDir = false;
    if (const char* dir = getenv("ZELT_BENCH_DIR"); dir != nullptr && *dir != '\0') {
        gDir = dir;
    } else if (generateOnly || inputsReady) {
        std::fputs("zelt-bench: --zelt_generate_only and --zelt_inputs_ready need ZELT_BENCH_DIR\n", stderr);
        return 64;
    } else {
        char tmpl[] = "/tmp/zelt-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("zelt-bench: mkdtemp");
            return 1;
        }
        gDir = tmpl;
        ownDir = true;
    }
    const char* linkDir = getenv("ZELT_BENCH_LINK_DIR");
    gLinkDir = linkDir != nullptr && *linkDir != '\0' ? linkDir : gDir;

    const std::vector<Wanted> wanted = wantedInputs(sweepMax);
    for (const Wanted& w : wanted) {
        if (!w.hostile) gRealisticSizes.push_back(w.bytes);
    }
    int rc = 0;
    if (!(inputsReady ? findInputs(wanted) : generateInputs(wanted))) {
        rc = 1;
    } else if (generateOnly) {
        size_t total = 0;
        for (const Input& in : gInputs) total += in.bytes;
        std::printf("zelt-bench: %zu inputs, %.1f MiB in %s\n", gInputs.size(), total / 1048576.0,
                    gDir.c_str());
    } else {
        std::string sweep;
        for (size_t bytes : gRealisticSizes) sweep += (sweep.empty() ? "" : " ") + sizeName(bytes);
        benchmark::AddCustomContext("sweep_sizes", sweep);
        for (const Input& in : gInputs) {
            benchmark::AddCustomContext("input " + in.name, std::to_string(in.bytes) + " bytes");
        }
        if (!probeRegex()) {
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
            if (!noDevice.empty())
                std::fprintf(stderr, "zelt-bench: library rows left out: %s\n", noDevice.c_str());
            registerRows(noDevice.empty(), noVersion.empty());

            benchmark::Initialize(&argc, argv);
            if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
                rc = 1;
            } else {
                benchmark::RunSpecifiedBenchmarks();
            }
            benchmark::Shutdown();
        }
    }
    if (ownDir) {
        std::error_code ec;
        std::filesystem::remove_all(gDir, ec);
    }
    return rc;
}
