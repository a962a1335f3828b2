// zelt-camera-info: asks libzelt.orp.sensor.compatible.so what a device shell
// user wants to know about its camera modules, through the public interface
// only, exactly as any other caller on the device does.
//
//   zelt-camera-info [--log-level N] [--json] [COMMAND [ARGS]]
//
// See usage() for the commands, the output and the exit codes.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zelt_logControl.h"  // gKRTCtrlLogLevel, which --log-level sets
#include "zelt_sensorCompatible.h"
#include "zelt_sharedRearCameras.h"
#include "zelt_textEscaping.h"
#include "zelt_version.h"

namespace {

const char* const kProg = "zelt-camera-info";

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitQueryFailed = 1;
constexpr int kExitUsage = 2;

// No length travels with the sensor-name buffer; the library never writes
// more than its documented maximum, a longer name being refused.
constexpr size_t kSensorNameBufferSize = kZeltSensorNameMax;

// The rear cameras by the names the command line takes, from the library's
// own table, in its order.
struct NamedType {
    std::string name;
    ZCameraType type;
};

const std::vector<NamedType>& rearCameras() {
    static const std::vector<NamedType> cameras = [] {
        std::vector<NamedType> out;
        for (const SharedRearCamera& rear : kSharedRearCameras)
            out.push_back({sharedRearCameraName(rear), rear.type});
        return out;
    }();
    return cameras;
}

// The registry's flag for each of them, in the same order. Plain function
// pointers: GCC's bounds sanitizer misreads a call through an array of
// pointers to member functions as an index out of bounds.
bool (*const kRearSharedFlag[])(zeltSharedCameraInfo*) = {
    [](zeltSharedCameraInfo* info) { return info->getRearMasterSharedInfo(); },
    [](zeltSharedCameraInfo* info) { return info->getRearUltraWideSharedInfo(); },
    [](zeltSharedCameraInfo* info) { return info->getRearTeleSharedInfo(); },
};
static_assert(sizeof(kRearSharedFlag) / sizeof(kRearSharedFlag[0]) == kSharedRearCameraCount,
              "one registry flag per rear camera");

// "rear-master (0), rear-ultrawide (2), rear-tele (3)", or with `withTypes`
// false the names alone.
std::string rearCameraList(bool withTypes) {
    std::string out;
    for (const NamedType& n : rearCameras()) {
        if (!out.empty()) out += ", ";
        out += n.name;
        if (withTypes) out += " (" + std::to_string(static_cast<int32_t>(n.type)) + ")";
    }
    return out;
}

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: %s [--log-level N] [--json] [COMMAND [ARGS]]\n"
                 "\n"
                 "Asks libzelt.orp.sensor.compatible.so about the camera modules.\n"
                 "\n"
                 "Commands:\n"
                 "  report               (default) which rear cameras are shared, the sensor\n"
                 "                       name and module version of each shared one, and the\n"
                 "                       aggregate version byte\n"
                 "  version TYPE         module version of camera TYPE (getModuleVersion)\n"
                 "  name TYPE            sensor name of camera TYPE (getModuleName)\n"
                 "  shared               the shared-camera flags, the any-of flag and the\n"
                 "                       shared camera types in listing order\n"
                 "  aggregate [--initial BYTE]\n"
                 "                       OR of the shared rear cameras' versions into BYTE\n"
                 "                       (default 0) (getSharedModuleVersion)\n"
                 "\n"
                 "TYPE is %s or any 32-bit\n"
                 "number (decimal or 0x hex, -2147483648..4294967295), passed on unchanged.\n"
                 "BYTE is 0..255, decimal or 0x hex.\n"
                 "\n"
                 "Options:\n"
                 "  --log-level N        set gKRTCtrlLogLevel to N before any library call\n"
                 "                       (3 shows debug lines, 2 also the version query's,\n"
                 "                       6 only errors)\n"
                 "  --json               one JSON object on stdout instead of text\n"
                 "  --version            the version, and nothing else\n"
                 "  -h, --help           this text\n"
                 "\n"
                 "Sensor names are read into a %zu-byte buffer.\n"
                 "\n"
                 "Exit status: 0 success; 1 a query failed (report: a query about a shared\n"
                 "camera, or the aggregate while some camera is shared); 2 bad usage, with a\n"
                 "one-line reason on stderr.\n",
                 kProg, rearCameraList(true).c_str(), kSensorNameBufferSize);
}

// Bad usage is reported once, by run(), from the first reason recorded here.
// Parsing stops at the first problem, so the reason is always the first one
// on the command line. (No exceptions: the tool builds for the device, where
// the platform compiles without them.)
struct Usage {
    bool bad = false;
    std::string reason;

    bool fail(const std::string& why) {
        if (!bad) {
            bad = true;
            reason = why;
        }
        return false;
    }
};

// Strict integer parsing: the whole text, decimal or 0x hex, optional sign.
bool parseInteger(const char* text, long long min, long long max, long long& out) {
    if (text == nullptr || *text == '\0' || std::strchr(" \t\n\r\f\v", text[0]) != nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    // Base 0 would read a leading 0 as octal; a camera type of "010" is far
    // more likely meant as ten than as eight, so refuse the ambiguity.
    const char* digits = (text[0] == '-' || text[0] == '+') ? text + 1 : text;
    if (digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9') return false;
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

bool parseType(const char* text, ZCameraType& type, Usage& usage) {
    for (const NamedType& n : rearCameras()) {
        if (n.name == text) {
            type = n.type;
            return true;
        }
    }
    long long value = 0;
    if (!parseInteger(text, INT32_MIN, UINT32_MAX, value)) {
        return usage.fail(std::string("bad camera type '") + text + "' (" + rearCameraList(false) +
                          " or a 32-bit number)");
    }
    // Values above INT32_MAX are the unsigned spelling of negative types.
    type = static_cast<ZCameraType>(static_cast<int32_t>(static_cast<uint32_t>(value)));
    return true;
}

const char* typeName(ZCameraType type) {
    for (const NamedType& n : rearCameras()) {
        if (n.type == type) return n.name.c_str();
    }
    return nullptr;
}

std::string describeType(ZCameraType type) {
    const char* name = typeName(type);
    const std::string number = std::to_string(static_cast<int32_t>(type));
    return name != nullptr ? std::string(name) + " (type " + number + ")" : "type " + number;
}

std::string hexByte(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", value & 0xffu);
    return buf;
}

// Sensor names come from the device as bytes: written the way every tool
// here writes device bytes in JSON.
std::string jsonString(const char* s) { return zelt_text::jsonString(s, std::strlen(s)); }

const char* jsonBool(bool b) { return b ? "true" : "false"; }

void queryFailed(const std::string& what) { std::fprintf(stderr, "%s: %s\n", kProg, what.c_str()); }

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
    bool logLevelSet = false;
    int logLevel = 0;
    bool initialSet = false;
    unsigned char initial = 0;
    std::vector<const char*> words;  // the command and its operands
};

// Options may stand anywhere; "--" ends them. Returns false on bad usage.
bool parseArgs(int argc, char** argv, Options& o, Usage& usage) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        std::string arg = a;
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
            (arg[1] >= '0' && arg[1] <= '9')) {  // a negative camera type
            o.words.push_back(a);
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasInlineValue = true;
        }
        // The option's value, inline or the next argument; false when there
        // is none.
        auto takeValue = [&](std::string& v) {
            if (hasInlineValue) {
                v = value;
                return true;
            }
            if (i + 1 >= argc) return usage.fail(arg + " needs a value");
            v = argv[++i];
            return true;
        };
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--version" && !hasInlineValue) {
            o.version = true;
        } else if (arg == "--json" && !hasInlineValue) {
            o.json = true;
        } else if (arg == "--log-level") {
            std::string v;
            if (!takeValue(v)) return false;
            long long level = 0;
            if (!parseInteger(v.c_str(), INT32_MIN, INT32_MAX, level)) {
                return usage.fail("bad log level '" + v + "' (a signed 32-bit number)");
            }
            o.logLevelSet = true;
            o.logLevel = static_cast<int>(level);
        } else if (arg == "--initial") {
            std::string v;
            if (!takeValue(v)) return false;
            long long byte = 0;
            if (!parseInteger(v.c_str(), 0, 255, byte)) {
                return usage.fail("bad initial byte '" + v + "' (0..255)");
            }
            o.initialSet = true;
            o.initial = static_cast<unsigned char>(byte);
        } else {
            return usage.fail("unknown option '" + std::string(a) + "'");
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Commands. Each prints its answer and returns the exit status.

int cmdVersion(const Options& o, ZCameraType type) {
    unsigned char version = 0;
    const bool ok = getModuleVersion(&version, type);
    if (o.json) {
        std::printf("{\"ok\":%s,\"type\":%" PRId32 ",\"version\":%s}\n", jsonBool(ok),
                    static_cast<int32_t>(type), ok ? std::to_string(version).c_str() : "null");
    } else if (ok) {
        std::printf("%s: module version %s\n", describeType(type).c_str(), hexByte(version).c_str());
    }
    if (!ok) queryFailed("no module version for " + describeType(type));
    return ok ? kExitOk : kExitQueryFailed;
}

int cmdName(const Options& o, ZCameraType type) {
    char name[kSensorNameBufferSize] = {};
    const bool ok = getModuleName(name, type);
    if (o.json) {
        std::printf("{\"ok\":%s,\"type\":%" PRId32 ",\"name\":%s}\n", jsonBool(ok),
                    static_cast<int32_t>(type), ok ? jsonString(name).c_str() : "null");
    } else if (ok) {
        std::printf("%s: sensor name %s\n", describeType(type).c_str(), jsonString(name).c_str());
    }
    if (!ok) queryFailed("no sensor name for " + describeType(type));
    return ok ? kExitOk : kExitQueryFailed;
}

std::string typeList(const std::vector<ZCameraType>& types, bool json) {
    std::string out;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += json ? "," : ", ";
        out += json ? std::to_string(static_cast<int32_t>(types[i])) : describeType(types[i]);
    }
    return json ? "[" + out + "]" : (out.empty() ? "none" : out);
}

int cmdShared(const Options& o) {
    zeltSharedCameraInfo* info = zeltSharedCameraInfo::getSharedCameraInfo();
    const bool master = info->getRearMasterSharedInfo();
    const bool ultraWide = info->getRearUltraWideSharedInfo();
    const bool tele = info->getRearTeleSharedInfo();
    const bool any = info->getRearSensorInfo();
    const std::vector<ZCameraType> types = info->getSharedCameraType();
    if (o.json) {
        std::printf(
            "{\"ok\":true,\"rearMaster\":%s,\"rearUltraWide\":%s,\"rearTele\":%s,"
            "\"anyRear\":%s,\"types\":%s}\n",
            jsonBool(master), jsonBool(ultraWide), jsonBool(tele), jsonBool(any),
            typeList(types, true).c_str());
    } else {
        auto yesNo = [](bool b) { return b ? "yes" : "no"; };
        std::printf(
            "rear master shared:     %s\n"
            "rear ultra-wide shared: %s\n"
            "rear tele shared:       %s\n"
            "any rear shared:        %s\n"
            "shared types:           %s\n",
            yesNo(master), yesNo(ultraWide), yesNo(tele), yesNo(any), typeList(types, false).c_str());
    }
    return kExitOk;
}

int cmdAggregate(const Options& o) {
    unsigned char byte = o.initial;
    const bool ok = getSharedModuleVersion(&byte);
    if (o.json) {
        std::printf("{\"ok\":%s,\"initial\":%u,\"value\":%u}\n", jsonBool(ok), o.initial, byte);
    } else if (ok) {
        std::printf("aggregate version %s\n", hexByte(byte).c_str());
    }
    if (!ok) {
        queryFailed("no shared camera version obtained; byte left at " + hexByte(byte));
    }
    return ok ? kExitOk : kExitQueryFailed;
}

int cmdReport(const Options& o) {
    zeltSharedCameraInfo* info = zeltSharedCameraInfo::getSharedCameraInfo();
    struct Row {
        const NamedType* camera = nullptr;
        bool shared = false;
        bool nameOk = false;
        bool versionOk = false;
        char name[kSensorNameBufferSize] = {};
        unsigned char version = 0;
    };
    Row rows[kSharedRearCameraCount];
    for (size_t i = 0; i < kSharedRearCameraCount; ++i) {
        rows[i].camera = &rearCameras()[i];
        rows[i].shared = kRearSharedFlag[i](info);
    }
    bool allOk = true;
    bool anyShared = false;
    for (Row& r : rows) {
        if (!r.shared) continue;
        anyShared = true;
        r.nameOk = getModuleName(r.name, r.camera->type);
        r.versionOk = getModuleVersion(&r.version, r.camera->type);
        if (!r.nameOk) queryFailed("no sensor name for " + describeType(r.camera->type));
        if (!r.versionOk) queryFailed("no module version for " + describeType(r.camera->type));
        allOk = allOk && r.nameOk && r.versionOk;
    }
    unsigned char aggregate = 0;
    const bool aggregateOk = getSharedModuleVersion(&aggregate);
    // With no shared camera there is nothing to aggregate: not a failure.
    if (anyShared && !aggregateOk) {
        queryFailed("no shared camera version obtained for the aggregate");
        allOk = false;
    }

    if (o.json) {
        std::string out = std::string("{\"ok\":") + jsonBool(allOk) + ",\"cameras\":[";
        for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
            const Row& r = rows[i];
            if (i > 0) out += ",";
            out += std::string("{\"camera\":\"") + r.camera->name +
                   "\",\"type\":" + std::to_string(static_cast<int32_t>(r.camera->type)) +
                   ",\"shared\":" + jsonBool(r.shared);
            if (r.shared) {
                out += ",\"name\":" + (r.nameOk ? jsonString(r.name) : std::string("null"));
                out += ",\"version\":" + (r.versionOk ? std::to_string(r.version) : std::string("null"));
            }
            out += "}";
        }
        out += "],\"anyShared\":" + std::string(jsonBool(info->getRearSensorInfo()));
        out += ",\"sharedTypes\":" + typeList(info->getSharedCameraType(), true);
        out += ",\"aggregate\":" + (aggregateOk ? std::to_string(aggregate) : std::string("null"));
        std::printf("%s}\n", out.c_str());
        return allOk ? kExitOk : kExitQueryFailed;
    }

    for (const Row& r : rows) {
        std::string line = r.camera->name;
        line.resize(15, ' ');
        line += r.shared ? "shared    " : "not shared";
        if (r.shared) {
            line += "  sensor " + (r.nameOk ? jsonString(r.name) : std::string("(unknown)"));
            line += "  version " + (r.versionOk ? hexByte(r.version) : std::string("(unknown)"));
        }
        std::printf("%s\n", line.c_str());
    }
    std::printf("shared types:  %s\n", typeList(info->getSharedCameraType(), false).c_str());
    if (aggregateOk) {
        std::printf("aggregate:     %s\n", hexByte(aggregate).c_str());
    } else {
        std::printf("aggregate:     %s\n", anyShared ? "(unknown)" : "none (no rear camera is shared)");
    }
    return allOk ? kExitOk : kExitQueryFailed;
}

// Checks the command line completely; false on bad usage, with the reason in
// `usage`.
bool validate(int argc, char** argv, Options& o, ZCameraType& type, Usage& usage) {
    if (!parseArgs(argc, argv, o, usage)) return false;
    if (o.help || o.version) return true;
    const std::string command = o.words.empty() ? "report" : o.words[0];
    const size_t operands = o.words.empty() ? 0 : o.words.size() - 1;
    auto wantOperands = [&](size_t n) {
        if (operands < n) return usage.fail(command + " needs a camera type");
        if (operands > n) {
            return usage.fail(std::string("unexpected argument '") + o.words[n + 1] + "'");
        }
        return true;
    };
    if (o.initialSet && command != "aggregate") {
        return usage.fail("--initial applies to aggregate only");
    }
    if (command == "version" || command == "name") {
        return wantOperands(1) && parseType(o.words[1], type, usage);
    }
    if (command == "shared" || command == "aggregate" || command == "report") {
        return wantOperands(0);
    }
    return usage.fail("unknown command '" + command + "'");
}

int run(int argc, char** argv) {
    // Validate everything before the first library call, so bad usage never
    // reaches the library and its log.
    Options o;
    Usage bad;
    ZCameraType type = ZCAMERA_TYPE_REAR_MASTER;
    if (!validate(argc, argv, o, type, bad)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", kProg, bad.reason.c_str());
        return kExitUsage;
    }
    if (o.help) {
        usage(stdout);
        return kExitOk;
    }
    if (o.version) {
        std::printf("%s %s\n", kProg, ZELT_VERSION);
        return kExitOk;
    }
    const std::string command = o.words.empty() ? "report" : o.words[0];

    if (o.logLevelSet) gKRTCtrlLogLevel = o.logLevel;

    if (command == "version") return cmdVersion(o, type);
    if (command == "name") return cmdName(o, type);
    if (command == "shared") return cmdShared(o);
    if (command == "aggregate") return cmdAggregate(o);
    return cmdReport(o);
}

}  // namespace

// Memory exhaustion, in the library or here, ends the run with one line and
// the query-failure status instead of an abort. Only where exceptions are on:
// on the device the platform builds without them, and there std::bad_alloc
// has no handler anywhere and the process aborts.
int main(int argc, char** argv) {
#if defined(__cpp_exceptions)
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProg);
        return kExitQueryFailed;
    }
#else
    return run(argc, argv);
#endif
}
