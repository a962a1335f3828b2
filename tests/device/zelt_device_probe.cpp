// zelt-device-probe: drives the real libzelt.orp.sensor.compatible.so the way
// a caller on the device does, one command after another, in one process.
//
//   zelt-device-probe [--level N] COMMAND [ARG] [COMMAND [ARG]]...
//
// Every command prints one line on stdout (machine-readable key=value pairs)
// and, before it runs, a marker line "zelt-device-probe: > COMMAND ARG" on
// stderr, so the log lines that liblog writes to stderr can be attributed to
// the command that caused them. Anything logged before the first marker was
// logged at load time.
//
// Commands:
//   level N          assign gKRTCtrlLogLevel (also --level N)
//   version T        getModuleVersion(&byte, T), byte preset to 0xA5
//   name T           getModuleName(buf, T), buf preset to a '#' pattern
//   version-null T   getModuleVersion(nullptr, T)
//   name-null T      getModuleName(nullptr, T)
//   shared           every accessor of the process-wide registry
//   shared-name T    getSharedCameraInfo()->getSharedCameraName(buf, T)
//   own-instance     a zeltSharedCameraInfo of our own, on the stack
//   aggregate B      getSharedModuleVersion(&byte) with byte preset to B
//   aggregate-null   getSharedModuleVersion(nullptr)
//   layout           constructs an instance in raw storage and reports its
//                    size, alignment and the bytes of the three flags
//   threads N        N threads released together make the first use of the
//                    registry (half through getSharedCameraInfo, half through
//                    getSharedModuleVersion) and compare their answers
//
// Exit status: 0, or 2 on bad usage.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cstddef>

#include "device_facts.h"  // gKRTCtrlLogLevel, the registry's layout
#include "zelt_sensorCompatible.h"

namespace {

constexpr size_t kNameBuffer = 256;
constexpr char kNameFill = '#';
constexpr unsigned char kVersionFill = 0xA5;

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "zelt-device-probe: %s\n", why);
    std::exit(2);
}

long parseNumber(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0') usage("not a number");
    return v;
}

std::string typesText(const std::vector<ZCameraType>& types) {
    std::string s;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i != 0) s += ',';
        s += std::to_string(static_cast<int>(types[i]));
    }
    return s;
}

struct NameBuffer {
    char bytes[kNameBuffer];
    NameBuffer() {
        std::memset(bytes, kNameFill, sizeof bytes - 1);
        bytes[sizeof bytes - 1] = '\0';
    }
    bool untouched() const {
        for (size_t i = 0; i + 1 < sizeof bytes; ++i) {
            if (bytes[i] != kNameFill) return false;
        }
        return bytes[sizeof bytes - 1] == '\0';
    }
    // Only the name and its terminator may be written: everything after the
    // terminator still holds the fill pattern.
    bool tailIntact() const {
        const size_t len = strnlen(bytes, sizeof bytes);
        for (size_t i = len + 1; i + 1 < sizeof bytes; ++i) {
            if (bytes[i] != kNameFill) return false;
        }
        return true;
    }
    std::string report() const {
        if (untouched()) return "untouched=1";
        return std::string("untouched=0 tail=") + (tailIntact() ? "1" : "0") + " text=\"" + bytes + "\"";
    }
};

std::string registryText(zeltSharedCameraInfo* info) {
    const std::vector<ZCameraType> types = info->getSharedCameraType();
    return std::string("master=") + (info->getRearMasterSharedInfo() ? "1" : "0") +
           " ultrawide=" + (info->getRearUltraWideSharedInfo() ? "1" : "0") +
           " tele=" + (info->getRearTeleSharedInfo() ? "1" : "0") +
           " any=" + (info->getRearSensorInfo() ? "1" : "0") + " count=" + std::to_string(types.size()) +
           " types=" + typesText(types);
}

std::string aggregateText(unsigned char initial) {
    unsigned char byte = initial;
    const bool ok = getSharedModuleVersion(&byte);
    char buf[64];
    std::snprintf(buf, sizeof buf, "ok=%d value=0x%02x", ok ? 1 : 0, byte);
    return buf;
}

void layout() {
    // Callers allocate instances themselves, so the size and the place of
    // every field are part of the binary contract. Construct into storage
    // filled with a pattern and read the fields back as raw bytes, at the
    // offsets the layout mirror gives them.
    using Layout = zelt_test::abi::RegistryLayout;
    alignas(alignof(zeltSharedCameraInfo)) unsigned char storage[sizeof(zeltSharedCameraInfo)];
    std::memset(storage, 0xA5, sizeof storage);
    zeltSharedCameraInfo* info = new (storage) zeltSharedCameraInfo();
    // The types array's begin and end pointers give its length.
    const size_t vectorOffset = offsetof(Layout, sharedCameraTypes);
    const ZCameraType* begin;
    const ZCameraType* end;
    std::memcpy(&begin, storage + vectorOffset, sizeof begin);
    std::memcpy(&end, storage + vectorOffset + sizeof(void*), sizeof end);
    std::printf(
        "layout size=%zu align=%zu vector_size=%zu flags=%u,%u,%u accessors=%d,%d,%d "
        "raw_count=%td count=%zu\n",
        sizeof(zeltSharedCameraInfo), alignof(zeltSharedCameraInfo), sizeof(std::vector<ZCameraType>),
        storage[offsetof(Layout, rearMasterShared)], storage[offsetof(Layout, rearUltraWideShared)],
        storage[offsetof(Layout, rearTeleShared)], info->getRearMasterSharedInfo() ? 1 : 0,
        info->getRearUltraWideSharedInfo() ? 1 : 0, info->getRearTeleSharedInfo() ? 1 : 0, end - begin,
        info->getSharedCameraType().size());
    info->~zeltSharedCameraInfo();
}

void threads(long n) {
    if (n < 1 || n > 1024) usage("threads: 1..1024");
    std::vector<std::string> answers(static_cast<size_t>(n));
    std::vector<zeltSharedCameraInfo*> instances(static_cast<size_t>(n));
    std::atomic<long> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (long i = 0; i < n; ++i) {
        pool.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            std::string answer;
            zeltSharedCameraInfo* info;
            // Half the threads reach the registry first through the
            // aggregate, half directly.
            if (i % 2 == 0) {
                info = zeltSharedCameraInfo::getSharedCameraInfo();
                answer = registryText(info) + " " + aggregateText(0);
            } else {
                const std::string agg = aggregateText(0);
                info = zeltSharedCameraInfo::getSharedCameraInfo();
                answer = registryText(info) + " " + agg;
            }
            answers[static_cast<size_t>(i)] = answer;
            instances[static_cast<size_t>(i)] = info;
        });
    }
    while (ready.load() != n) std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (std::thread& t : pool) t.join();
    const std::set<std::string> distinctAnswers(answers.begin(), answers.end());
    const std::set<zeltSharedCameraInfo*> distinctInstances(instances.begin(), instances.end());
    std::printf("threads n=%ld instances=%zu answers=%zu answer=%s\n", n, distinctInstances.size(),
                distinctAnswers.size(), answers[0].c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage("usage: zelt-device-probe [--level N] COMMAND [ARG]...");
    for (int i = 1; i < argc; ++i) {
        const std::string cmd = argv[i];
        auto arg = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing argument for " + cmd).c_str());
            return argv[++i];
        };
        const bool takesArg = cmd == "level" || cmd == "--level" || cmd == "version" || cmd == "name" ||
                              cmd == "version-null" || cmd == "name-null" || cmd == "shared-name" ||
                              cmd == "aggregate" || cmd == "threads";
        std::fprintf(stderr, "zelt-device-probe: > %s%s%s\n", cmd.c_str(), takesArg ? " " : "",
                     takesArg && i + 1 < argc ? argv[i + 1] : "");
        if (cmd == "level" || cmd == "--level") {
            gKRTCtrlLogLevel = static_cast<int>(parseNumber(arg()));
            std::printf("level %d\n", gKRTCtrlLogLevel);
        } else if (cmd == "version") {
            const long t = parseNumber(arg());
            unsigned char byte = kVersionFill;
            const bool ok = getModuleVersion(&byte, static_cast<ZCameraType>(t));
            std::printf("version %ld ok=%d value=%u\n", t, ok ? 1 : 0, byte);
        } else if (cmd == "name") {
            const long t = parseNumber(arg());
            NameBuffer buf;
            const bool ok = getModuleName(buf.bytes, static_cast<ZCameraType>(t));
            std::printf("name %ld ok=%d %s\n", t, ok ? 1 : 0, buf.report().c_str());
        } else if (cmd == "version-null") {
            const long t = parseNumber(arg());
            const bool ok = getModuleVersion(nullptr, static_cast<ZCameraType>(t));
            std::printf("version-null %ld ok=%d\n", t, ok ? 1 : 0);
        } else if (cmd == "name-null") {
            const long t = parseNumber(arg());
            const bool ok = getModuleName(nullptr, static_cast<ZCameraType>(t));
            std::printf("name-null %ld ok=%d\n", t, ok ? 1 : 0);
        } else if (cmd == "shared") {
            zeltSharedCameraInfo* a = zeltSharedCameraInfo::getSharedCameraInfo();
            zeltSharedCameraInfo* b = zeltSharedCameraInfo::getSharedCameraInfo();
            std::printf("shared same=%d %s\n", a == b ? 1 : 0, registryText(a).c_str());
        } else if (cmd == "shared-name") {
            const long t = parseNumber(arg());
            NameBuffer buf;
            const bool ok = zeltSharedCameraInfo::getSharedCameraInfo()->getSharedCameraName(
                buf.bytes, static_cast<ZCameraType>(t));
            std::printf("shared-name %ld ok=%d %s\n", t, ok ? 1 : 0, buf.report().c_str());
        } else if (cmd == "own-instance") {
            zeltSharedCameraInfo own;
            std::printf("own-instance distinct=%d %s\n",
                        &own != zeltSharedCameraInfo::getSharedCameraInfo() ? 1 : 0,
                        registryText(&own).c_str());
        } else if (cmd == "aggregate") {
            const long b = parseNumber(arg());
            if (b < 0 || b > 255) usage("aggregate: byte 0..255");
            std::printf("aggregate %s\n", aggregateText(static_cast<unsigned char>(b)).c_str());
        } else if (cmd == "aggregate-null") {
            std::printf("aggregate-null ok=%d\n", getSharedModuleVersion(nullptr) ? 1 : 0);
        } else if (cmd == "layout") {
            layout();
        } else if (cmd == "threads") {
            threads(parseNumber(arg()));
        } else {
            usage(("unknown command " + cmd).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
