// Loads libzelt.orp.sensor.compatible.so with dlopen, calls every exported
// function through dlsym, unloads it with dlclose, and repeats.
//
//   zelt-loadunload-cycler CYCLES WARMUP
//
// Meant to run inside platform/host/device-sandbox with a fixture device tree, at log
// level 3 (KRT_CTRL_LOG_LEVEL=3) so that each settings read leaves its debug
// line. It does not judge anything; the test that spawns it does.
//
// stdout, one line per cycle (warm-up cycles included):
//   cycle N unloaded=0|1 registry_freed=K resident=logctrl:0|1,liblog:0|1,config:0|1 answers=...
// and one closing line with the heap figures across the measured cycles:
//   heap mode=... cycles=C blocks_growth=B bytes_growth=Y manager_cost=M
//        [mallinfo_growth=U] [exit_handlers=H]
// stderr: the library's log lines, with "@@ N STEP" markers written before
// each step so the test can tell which step read the settings.
//
// This program deliberately links neither the library nor its log-control
// dependency: both must come and go with each dlopen/dlclose. What stays
// resident is the C and C++ runtime this program itself needs, and the camera
// configuration library, which the library opens at load and by design never
// closes (each load adds one reference to it).
#include <dlfcn.h>
#include <malloc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "device_facts.h"
#include "heap_probe.h"
#include "zelt_sensorCompatible.h"
#include "zelt_test_build.h"

namespace {

// Member functions are called through plain function pointers with the
// object as the first argument: that is how the Itanium C++ ABI passes `this`
// on both x86-64 and AArch64, including for by-value class results (the
// hidden result pointer goes where it would for a free function).
using ModuleVersionFn = bool (*)(unsigned char*, ZCameraType);
using ModuleNameFn = bool (*)(char*, ZCameraType);
using SharedModuleVersionFn = bool (*)(unsigned char*);
using CtorFn = void (*)(zeltSharedCameraInfo*);
using InstanceFn = zeltSharedCameraInfo* (*)();
using SharedNameFn = bool (*)(zeltSharedCameraInfo*, char*, ZCameraType);
using TypesFn = std::vector<ZCameraType> (*)(zeltSharedCameraInfo*);
using FlagFn = bool (*)(zeltSharedCameraInfo*);

struct Exports {
    ModuleVersionFn getModuleVersion;
    ModuleNameFn getModuleName;
    SharedModuleVersionFn getSharedModuleVersion;
    CtorFn completeCtor;  // C1
    CtorFn baseCtor;      // C2
    InstanceFn getSharedCameraInfo;
    SharedNameFn getSharedCameraName;
    TypesFn getSharedCameraType;
    FlagFn getRearMasterSharedInfo;
    FlagFn getRearUltraWideSharedInfo;
    FlagFn getRearTeleSharedInfo;
    FlagFn getRearSensorInfo;
};

[[noreturn]] void die(const char* what, const char* detail) {
    std::fprintf(stderr, "zelt-loadunload-cycler: %s: %s\n", what, detail != nullptr ? detail : "?");
    std::exit(2);
}

template <typename Fn>
void resolve(void* handle, const char* name, Fn& out) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) die("dlsym failed", name);
    out = reinterpret_cast<Fn>(symbol);
}

Exports resolveAll(void* handle) {
    Exports e{};
    namespace abi = zelt_test::abi;
    resolve(handle, abi::kGetModuleVersion, e.getModuleVersion);
    resolve(handle, abi::kGetModuleName, e.getModuleName);
    resolve(handle, abi::kGetSharedModuleVersion, e.getSharedModuleVersion);
    resolve(handle, abi::kCompleteConstructor, e.completeCtor);
    resolve(handle, abi::kBaseConstructor, e.baseCtor);
    resolve(handle, abi::kGetSharedCameraInfo, e.getSharedCameraInfo);
    resolve(handle, abi::kGetSharedCameraName, e.getSharedCameraName);
    resolve(handle, abi::kGetSharedCameraType, e.getSharedCameraType);
    resolve(handle, abi::kGetRearMasterSharedInfo, e.getRearMasterSharedInfo);
    resolve(handle, abi::kGetRearUltraWideSharedInfo, e.getRearUltraWideSharedInfo);
    resolve(handle, abi::kGetRearTeleSharedInfo, e.getRearTeleSharedInfo);
    resolve(handle, abi::kGetRearSensorInfo, e.getRearSensorInfo);
    return e;
}

void marker(int cycle, const char* step) { std::fprintf(stderr, "@@ %d %s\n", cycle, step); }

std::string flagsAndTypes(const Exports& e, zeltSharedCameraInfo* info) {
    std::string s;
    s += e.getRearMasterSharedInfo(info) ? '1' : '0';
    s += e.getRearUltraWideSharedInfo(info) ? '1' : '0';
    s += e.getRearTeleSharedInfo(info) ? '1' : '0';
    s += e.getRearSensorInfo(info) ? '1' : '0';
    s += '/';
    const std::vector<ZCameraType> types = e.getSharedCameraType(info);
    for (size_t i = 0; i < types.size(); ++i) {
        if (i != 0) s += ',';
        s += std::to_string(static_cast<int>(types[i]));
    }
    return s;
}

std::string versionAnswer(const Exports& e, ZCameraType type) {
    unsigned char v = 0xEE;  // a failed query must overwrite it with 0
    const bool ok = e.getModuleVersion(&v, type);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:0x%02x", ok ? 1 : 0, v);
    return buf;
}

std::string nameAnswer(bool ok, const char* name) { return std::string(ok ? "1:" : "0:") + name; }

// A caller-built instance: the exported constructor into storage of the
// class's size and alignment, then the class's inline destructor, compiled
// here exactly as in any caller, which frees the list the library allocated.
std::string callerInstance(const Exports& e, CtorFn ctor) {
    alignas(zeltSharedCameraInfo) unsigned char storage[sizeof(zeltSharedCameraInfo)];
    std::memset(storage, 0xA5, sizeof storage);  // the constructor must set every field
    zeltSharedCameraInfo* info = reinterpret_cast<zeltSharedCameraInfo*>(storage);
    ctor(info);
    info = std::launder(info);
    const std::string answer = flagsAndTypes(e, info);
    info->~zeltSharedCameraInfo();
    return answer;
}

bool isResident(const char* name) {
    void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);  // drop the reference the probe itself took
    return true;
}

struct CycleResult {
    bool unloaded;
    long long registryFrees;
    std::string resident;
    std::string answers;
};

CycleResult runCycle(int cycle) {
    marker(cycle, "load");
    // The library allocates its manager at load and keeps it for good; once
    // the library is gone nothing points to it any more. That one block per
    // load is the design (and is counted below), so the leak checker is told
    // to ignore what the load itself allocates.
    heapProbeLeakCheckOff();
    void* handle = dlopen(ZELT_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    heapProbeLeakCheckOn();
    if (handle == nullptr) die("dlopen failed", dlerror());
    const Exports e = resolveAll(handle);

    std::string a;
    marker(cycle, "modules");
    a += "v0=" + versionAnswer(e, ZCAMERA_TYPE_REAR_MASTER);
    a += " v3=" + versionAnswer(e, ZCAMERA_TYPE_REAR_TELE);
    a += " v7=" + versionAnswer(e, static_cast<ZCameraType>(7));
    char name[256] = "untouched";
    bool ok = e.getModuleName(name, ZCAMERA_TYPE_REAR_MASTER);
    a += " n0=" + nameAnswer(ok, name);
    std::strcpy(name, "untouched");
    ok = e.getModuleName(name, static_cast<ZCameraType>(9));
    a += " n9=" + nameAnswer(ok, name);

    marker(cycle, "registry");
    zeltSharedCameraInfo* registry = e.getSharedCameraInfo();
    a += std::string(" same=") + (e.getSharedCameraInfo() == registry ? '1' : '0');
    a += " reg=" + flagsAndTypes(e, registry);
    std::strcpy(name, "untouched");
    ok = e.getSharedCameraName(registry, name, ZCAMERA_TYPE_REAR_TELE);
    a += " name3=" + nameAnswer(ok, name);

    marker(cycle, "complete-ctor");
    a += " c1=" + callerInstance(e, e.completeCtor);
    marker(cycle, "base-ctor");
    a += " c2=" + callerInstance(e, e.baseCtor);

    marker(cycle, "aggregate");
    unsigned char agg = 0;
    ok = e.getSharedModuleVersion(&agg);
    char buf[64];
    std::snprintf(buf, sizeof buf, " agg=%d:0x%02x", ok ? 1 : 0, agg);
    a += buf;
    agg = 0x40;  // not cleared by the library: the versions are ORed in
    ok = e.getSharedModuleVersion(&agg);
    std::snprintf(buf, sizeof buf, " agg40=%d:0x%02x", ok ? 1 : 0, agg);
    a += buf;

    // The registry's list is the one block its destructor frees; watch for
    // that free during the unload.
    const void* list =
        reinterpret_cast<const zelt_test::abi::RegistryLayout*>(registry)->sharedCameraTypes.data();
    heapProbeWatch(list);
    marker(cycle, "unload");
    if (dlclose(handle) != 0) die("dlclose failed", dlerror());
    CycleResult r;
    r.registryFrees = list != nullptr ? heapProbeWatchedFrees() : -1;
    heapProbeWatch(nullptr);
    r.unloaded = !isResident(ZELT_TEST_LIBRARY);
    r.resident = std::string("logctrl:") + (isResident(ZELT_TEST_LOG_CTRL) ? '1' : '0') +
                 ",liblog:" + (isResident("liblog.so.0") ? '1' : '0') +
                 ",config:" + (isResident(zelt_test::kConfigLibPath) ? '1' : '0');
    r.answers = a;
    return r;
}

int parseCount(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 1000000) die("bad count", text);
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelt-loadunload-cycler CYCLES WARMUP\n");
        return 64;
    }
    const int cycles = parseCount(argv[1]);
    const int warmup = parseCount(argv[2]);
    heapProbeInit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    long long blocks0 = 0, bytes0 = 0;
    long long mallinfo0 = 0;
    long long exitHandlers0 = 0;
    std::string line;
    for (int cycle = 1; cycle <= warmup + cycles; ++cycle) {
        if (cycle == warmup + 1) {
            // Steady state reached: the loader's own caches and the resident
            // configuration library are in place.
            blocks0 = heapProbeLiveBlocks();
            bytes0 = heapProbeLiveBytes();
            mallinfo0 = static_cast<long long>(mallinfo2().uordblks);
            exitHandlers0 = heapProbeExitHandlers();
        }
        const CycleResult r = runCycle(cycle);
        line.clear();
        line += "cycle " + std::to_string(cycle) + " unloaded=" + (r.unloaded ? "1" : "0") +
                " registry_freed=" + std::to_string(r.registryFrees) + " resident=" + r.resident +
                " answers=" + r.answers;
        std::printf("%s\n", line.c_str());
    }
    std::printf("heap mode=%s cycles=%d blocks_growth=%lld bytes_growth=%lld manager_cost=%lld",
                heapProbeMode(), cycles, heapProbeLiveBlocks() - blocks0, heapProbeLiveBytes() - bytes0,
                heapProbeBlockCost(sizeof(void*) * 3));
    if (std::strcmp(heapProbeMode(), "interposer") == 0) {
        std::printf(" mallinfo_growth=%lld", static_cast<long long>(mallinfo2().uordblks) - mallinfo0);
    }
    if (heapProbeExitHandlers() >= 0) {
        std::printf(" exit_handlers=%lld", heapProbeExitHandlers() - exitHandlers0);
    }
    std::printf("\n");
    return 0;
}
