// zelt_sensor_compatible_device_test: checks the device it runs on, not
// fixtures. It loads the library installed at its fixed path by that path
// (never a copy from a build tree: the program does not link it), and
// compares what the library answers with the device's own sources of truth:
// the ELF file's exported names, direct calls of the camera configuration
// library, and the product settings file as an XML reader reads it.
//
// It takes no arguments and reads no environment variables. Every failure
// says what is wrong on this device and what to do about it, in words that
// fit what was found; its main (device_test_main.cpp) prints each failure as
// those words alone, without GoogleTest's place in this source.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../support/device_facts.h"
#include "elf_reader.h"
#include "zelt_settingsComparison.h"
#include "zelt_settingsFile.h"
#include "zelt_settingsScanner.h"
#include "zelt_sharedRearCameras.h"
#include "zelt_wholeFile.h"

namespace {

using zelt_test::kConfigLibPath;
using zelt_test::kConfigNameEntryPoint;
using zelt_test::kConfigVersionEntryPoint;
using zelt_test::kLibraryPath;
using zelt_test::kSettingsPath;

// Room this test gives getModuleName: the most the public header says a name
// and its terminator take.
constexpr size_t kSensorNameBufferSize = kZeltSensorNameMax;

// What to do when the library answers otherwise than its callers rely on:
// then the installed file is at fault, not the device's configuration.
constexpr char kInstallTheLibrary[] =
    "The installed library does not answer as libzelt.orp.sensor.compatible does: install the "
    "libzelt.orp.sensor.compatible.so that the product's build makes.";

// Whether nothing at all is at `path` (as opposed to a file that is there
// but cannot be opened, read or loaded).
bool nothingAt(const char* path) { return access(path, F_OK) != 0 && errno == ENOENT; }

// What to do about a file at `path` that cannot be read, by why it cannot:
// `what` is what belongs there.
std::string unreadableAdvice(const WholeFileFailure& failure, const char* path, const std::string& what) {
    switch (failure.error) {
        case ENOENT:
        case ENOTDIR:
            return "Install " + what + " at " + path + ".";
        case EACCES:
        case EPERM:
            return "The test may not read it: run it as root (adb root, then run it again).";
        case 0:  // there, but not a regular file once symlinks are followed
            return "Replace it with " + what + ": only a regular file is read.";
        default:
            return "The device fails to read it: check the partition it is on, then run the test again.";
    }
}

// --- What is installed ------------------------------------------------------

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xffu);
    return text;
}

std::string quotedName(const char* name, size_t length) {
    if (length > 64) return "a name of " + std::to_string(length) + " bytes";
    return "\"" + std::string(name, length) + "\"";
}

// The library as callers on the device bind it: by its mangled names.
// A member function is called through a free-function pointer that takes the
// instance first: the C++ ABI passes `this` as the first argument, and a
// class result by value through the same hidden pointer either way.
struct Library {
    void* handle = nullptr;
    std::string error;                 // dlerror() when it did not load
    std::vector<std::string> missing;  // exported names dlsym did not find
    bool (*getModuleVersion)(unsigned char*, ZCameraType) = nullptr;
    bool (*getModuleName)(char*, ZCameraType) = nullptr;
    bool (*getSharedModuleVersion)(unsigned char*) = nullptr;
    zeltSharedCameraInfo* (*getSharedCameraInfo)() = nullptr;
    bool (*getRearMasterSharedInfo)(zeltSharedCameraInfo*) = nullptr;
    bool (*getRearUltraWideSharedInfo)(zeltSharedCameraInfo*) = nullptr;
    bool (*getRearTeleSharedInfo)(zeltSharedCameraInfo*) = nullptr;
    bool (*getRearSensorInfo)(zeltSharedCameraInfo*) = nullptr;
    std::vector<ZCameraType> (*getSharedCameraType)(zeltSharedCameraInfo*) = nullptr;
};

template <typename Function>
void bind(void* handle, const char* name, Function& out, std::vector<std::string>& missing) {
    void* address = dlsym(handle, name);
    if (address == nullptr) missing.push_back(name);
    out = reinterpret_cast<Function>(address);
}

const Library& library() {
    static const Library lib = [] {
        namespace abi = zelt_test::abi;
        Library l;
        l.handle = dlopen(kLibraryPath, RTLD_NOW);
        if (l.handle == nullptr) {
            const char* error = dlerror();
            l.error = error != nullptr ? error : "unknown error";
            return l;
        }
        bind(l.handle, abi::kGetModuleVersion, l.getModuleVersion, l.missing);
        bind(l.handle, abi::kGetModuleName, l.getModuleName, l.missing);
        bind(l.handle, abi::kGetSharedModuleVersion, l.getSharedModuleVersion, l.missing);
        bind(l.handle, abi::kGetSharedCameraInfo, l.getSharedCameraInfo, l.missing);
        bind(l.handle, abi::kGetRearMasterSharedInfo, l.getRearMasterSharedInfo, l.missing);
        bind(l.handle, abi::kGetRearUltraWideSharedInfo, l.getRearUltraWideSharedInfo, l.missing);
        bind(l.handle, abi::kGetRearTeleSharedInfo, l.getRearTeleSharedInfo, l.missing);
        bind(l.handle, abi::kGetRearSensorInfo, l.getRearSensorInfo, l.missing);
        bind(l.handle, abi::kGetSharedCameraType, l.getSharedCameraType, l.missing);
        return l;
    }();
    return lib;
}

// What keeps the library from being used, and what to do; empty when it
// loaded with every name the test calls.
std::string whyLibraryUnusable(const Library& lib) {
    if (lib.handle == nullptr) {
        return std::string("cannot load ") + kLibraryPath + ": " + lib.error +
               (nothingAt(kLibraryPath)
                    ? "\nInstall libzelt.orp.sensor.compatible.so there: the 64-bit library of the product's "
                      "build."
                    : "\nThe file is there but does not load. Install what the loader's reason names: the "
                      "library needs libkrt_log_ctrl.so and liblog among the vendor libraries; when the "
                      "reason names the file itself, install the 64-bit library of the product's build.");
    }
    if (!lib.missing.empty()) {
        std::string names;
        for (const std::string& name : lib.missing) names += "\n  " + name;
        return std::string(kLibraryPath) + " does not define:" + names +
               "\nCallers fail to load against it. " + kInstallTheLibrary;
    }
    return std::string();
}

// Fails the calling test unless the library loaded with every name it uses.
#define ZELT_ASSERT_LIBRARY_BOUND(lib)                         \
    do {                                                       \
        const std::string unusable_ = whyLibraryUnusable(lib); \
        if (!unusable_.empty()) FAIL() << unusable_;           \
    } while (0)

// The camera configuration library, opened and looked up directly.
struct ConfigLibrary {
    void* handle = nullptr;
    std::string error;
    const unsigned char* (*version)(ZCameraType) = nullptr;
    std::string versionError;
    const char* (*name)(ZCameraType) = nullptr;
    std::string nameError;
};

const ConfigLibrary& configLibrary() {
    static const ConfigLibrary config = [] {
        ConfigLibrary c;
        c.handle = dlopen(kConfigLibPath, RTLD_NOW);
        if (c.handle == nullptr) {
            const char* error = dlerror();
            c.error = error != nullptr ? error : "unknown error";
            return c;
        }
        const auto look = [&c](const char* name, std::string& error) {
            dlerror();
            void* address = dlsym(c.handle, name);
            if (address == nullptr) {
                const char* text = dlerror();
                error = text != nullptr ? text : "not found";
            }
            return address;
        };
        c.version = reinterpret_cast<const unsigned char* (*)(ZCameraType)>(
            look(kConfigVersionEntryPoint, c.versionError));
        c.name = reinterpret_cast<const char* (*)(ZCameraType)>(look(kConfigNameEntryPoint, c.nameError));
        return c;
    }();
    return config;
}

// The settings file as zelt-settings-check reads it, once per process.
const zelt_settings_check::FileCheck& settingsCheck() {
    static const zelt_settings_check::FileCheck check = [] {
        if (!zelt_settings_check::initialise()) {
            zelt_settings_check::FileCheck failed;
            failed.file = kSettingsPath;
            failed.outOfMemory = true;
            return failed;
        }
        return zelt_settings_check::checkFile(kSettingsPath);
    }();
    return check;
}

std::string describe(const SharedRearCameraSet& set) {
    std::string flags, types;
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        flags += (flags.empty() ? "" : ", ") + sharedRearCameraName(rear) +
                 (set.*(rear.flag) ? " shared" : " not shared");
    }
    for (ZCameraType t : set.types) types += (types.empty() ? "" : ", ") + std::to_string(t);
    return flags + "; types [" + types + "]";
}

// --- The library file --------------------------------------------------------

TEST(Library, ExportsExactlyTheTwelveNames) {
    std::unique_ptr<char[]> image;
    size_t length = 0;
    WholeFileFailure failure;
    if (!readWholeFile(kLibraryPath, image, length, {}, &failure)) {
        FAIL() << kLibraryPath << " cannot be read: " << zelt_settings_check::whyNotRead(failure) << "\n"
               << unreadableAdvice(failure, kLibraryPath,
                                   "the 64-bit libzelt.orp.sensor.compatible.so of the product's build");
    }
    zelt_device::ElfDynamicInfo info;
    std::string error;
    if (!zelt_device::readElfDynamicInfo(std::string(image.get(), length), info, error)) {
        FAIL() << kLibraryPath << ": " << error
               << "\nThis is not the 64-bit library: install the libzelt.orp.sensor.compatible.so that the "
                  "product's build makes for lib64.";
    }

    const std::set<std::string> contract(std::begin(zelt_test::abi::kExports),
                                         std::end(zelt_test::abi::kExports));
    std::set<std::string> defined;
    for (const zelt_device::ElfDynamicSymbol& s : info.symbols) {
        if (s.defined && s.binding != STB_LOCAL && s.type != STT_SECTION) defined.insert(s.name);
    }
    std::string extra, missing;
    for (const std::string& name : defined) {
        if (contract.count(name) == 0) extra += "\n  " + name;
    }
    for (const std::string& name : contract) {
        if (defined.count(name) == 0) missing += "\n  " + name;
    }
    if (!extra.empty())
        ADD_FAILURE()
            << kLibraryPath << " exports names that are not its interface:" << extra
            << "\nCallers could come to depend on them. It was linked without its version script, "
               "libzelt.orp.sensor.compatible.map: install the one the product's build links with it.";
    if (!missing.empty())
        ADD_FAILURE() << kLibraryPath << " does not export:" << missing
                      << "\nCallers linked against these fail to load. It was linked without its version "
                         "script, libzelt.orp.sensor.compatible.map, or is another library: install the one "
                         "the product's build links with it.";
    if (extra.empty() && missing.empty()) {
        std::printf("%s: exports the %zu names of its interface and no other\n", kLibraryPath,
                    contract.size());
    }
}

// --- The camera configuration library ---------------------------------------

TEST(CameraConfiguration, OpensAndExportsBothEntryPoints) {
    const ConfigLibrary& config = configLibrary();
    if (config.handle == nullptr) {
        FAIL() << "cannot open the camera configuration library: " << config.error
               << "\nWithout it getModuleVersion and getModuleName fail for every camera and no shared "
                  "module version is known. "
               << (nothingAt(kConfigLibPath)
                       ? std::string("Install the device's camera configuration library at ") +
                             kConfigLibPath + "."
                       : std::string("The file is there but does not load: install what the loader's reason "
                                     "names, or a 64-bit camera configuration library that loads with "
                                     "every symbol it uses defined."));
    }
    if (config.version == nullptr)
        ADD_FAILURE()
            << kConfigLibPath << " does not export " << kConfigVersionEntryPoint << ": "
            << config.versionError
            << "\nEvery getModuleVersion and getSharedModuleVersion fails. Install a camera configuration "
               "library that exports it.";
    if (config.name == nullptr)
        ADD_FAILURE()
            << kConfigLibPath << " does not export " << kConfigNameEntryPoint << ": " << config.nameError
            << "\nEvery getModuleName fails. Install a camera configuration library that exports it.";
    if (config.version != nullptr && config.name != nullptr) {
        std::printf("%s: opens, exports %s and %s\n", kConfigLibPath, kConfigVersionEntryPoint,
                    kConfigNameEntryPoint);
    }
}

// --- The forwarded queries --------------------------------------------------

struct Camera {
    const char* name;  // as people and command lines say it
    ZCameraType type;
};

void PrintTo(const Camera& camera, std::ostream* os) {
    *os << camera.name << " (type " << camera.type << ")";
}

class ModuleQuery : public ::testing::TestWithParam<Camera> {};

TEST_P(ModuleQuery, AnswersAsTheConfigurationLibrary) {
    const Library& lib = library();
    ZELT_ASSERT_LIBRARY_BOUND(lib);
    const ConfigLibrary& config = configLibrary();
    const Camera& camera = GetParam();
    std::string who = camera.name;
    std::replace(who.begin(), who.end(), '_', '-');
    who += " (type " + std::to_string(camera.type) + ")";
    std::string summary = who + ":";

    // With no configuration library or entry point there is no direct answer,
    // and the library must then say it has none either.
    const unsigned char* direct = config.version != nullptr ? config.version(camera.type) : nullptr;
    unsigned char version = direct != nullptr ? static_cast<unsigned char>(~*direct) : 0xa5;
    const bool versionOk = lib.getModuleVersion(&version, camera.type);
    if (direct != nullptr) {
        if (!versionOk) {
            ADD_FAILURE() << who << ": the camera configuration library gives module version "
                          << hexByte(*direct) << ", but getModuleVersion fails.\nThe library's log says why: "
                          << "adb logcat -s " << zelt_test::kLogTag << ".";
        } else if (version != *direct) {
            ADD_FAILURE() << who << ": getModuleVersion gives " << hexByte(version)
                          << ", the camera configuration library " << hexByte(*direct) << ".\n"
                          << kInstallTheLibrary;
        }
        summary += " version " + hexByte(*direct);
    } else {
        if (versionOk) {
            ADD_FAILURE() << who << ": getModuleVersion reports version " << hexByte(version)
                          << ", but the camera configuration library gives none.\n"
                          << kInstallTheLibrary;
        } else if (version != 0) {
            ADD_FAILURE() << who << ": a failed getModuleVersion leaves " << hexByte(version)
                          << " in the caller's byte, where callers expect 0.\n"
                          << kInstallTheLibrary;
        }
        summary += " no version";
    }

    // Room for the library's answer: the buffer callers give, or more when the
    // configuration library's name does not fit in it, so that a library
    // which copies such a name anyway is caught without an overrun.
    const char* directName = config.name != nullptr ? config.name(camera.type) : nullptr;
    const size_t directLength = directName != nullptr ? std::strlen(directName) : 0;
    constexpr char kUntouched = '\x7e';
    constexpr size_t kGuard = 16;
    std::vector<char> buffer(std::max(kSensorNameBufferSize, directLength + 1) + kGuard, kUntouched);
    const bool nameOk = lib.getModuleName(buffer.data(), camera.type);
    const auto untouchedFrom = [&](size_t from) {
        return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                           [](char c) { return c == kUntouched; });
    };
    if (directName == nullptr) {
        if (nameOk) {
            ADD_FAILURE() << who << ": getModuleName reports a name, but the camera configuration library "
                          << "gives none.\n"
                          << kInstallTheLibrary;
        } else if (!untouchedFrom(0)) {
            ADD_FAILURE() << who << ": a failed getModuleName writes into the caller's buffer, which callers "
                          << "expect untouched.\n"
                          << kInstallTheLibrary;
        }
        summary += ", no sensor name";
    } else if (directLength >= kSensorNameBufferSize) {
        // Both at fault: the library, which must refuse the name, and the
        // configuration, whose name no caller's buffer holds.
        if (nameOk || !untouchedFrom(0)) {
            ADD_FAILURE() << who << ": the camera configuration library's sensor name has " << directLength
                          << " bytes and does not fit, with its terminator, in the " << kSensorNameBufferSize
                          << " bytes callers give getModuleName, yet the library "
                          << (nameOk ? "copies it" : "writes into the buffer") << ".\n"
                          << kInstallTheLibrary << " Shorten the name in the camera configuration, too.";
        }
        summary += ", sensor name too long (" + std::to_string(directLength) + " bytes)";
    } else {
        if (!nameOk) {
            ADD_FAILURE() << who << ": the camera configuration library gives sensor name "
                          << quotedName(directName, directLength)
                          << ", but getModuleName fails.\nThe library's log says why: adb logcat -s "
                          << zelt_test::kLogTag << ".";
        } else {
            const void* end = std::memchr(buffer.data(), '\0', kSensorNameBufferSize);
            if (end == nullptr) {
                FAIL() << who << ": getModuleName wrote no terminator within " << kSensorNameBufferSize
                       << " bytes.\n"
                       << kInstallTheLibrary;
            }
            const size_t length = static_cast<size_t>(static_cast<const char*>(end) - buffer.data());
            if (std::string(buffer.data(), length) != std::string(directName, directLength)) {
                ADD_FAILURE() << who << ": getModuleName gives " << quotedName(buffer.data(), length)
                              << ", the camera configuration library " << quotedName(directName, directLength)
                              << ".\n"
                              << kInstallTheLibrary;
            }
            if (!untouchedFrom(length + 1)) {
                ADD_FAILURE() << who << ": getModuleName writes past the name's terminator.\n"
                              << kInstallTheLibrary;
            }
        }
        summary += ", sensor name " + quotedName(directName, directLength);
    }
    if (!HasFailure()) std::printf("%s, as the camera configuration library gives\n", summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cameras, ModuleQuery,
                         ::testing::Values(Camera{"rear_master", ZCAMERA_TYPE_REAR_MASTER},
                                           Camera{"front_main", ZCAMERA_TYPE_FRONT_MAIN},
                                           Camera{"rear_ultrawide", ZCAMERA_TYPE_REAR_ULTRAWIDE},
                                           Camera{"rear_tele", ZCAMERA_TYPE_REAR_TELE}),
                         [](const ::testing::TestParamInfo<Camera>& info) {
                             return std::string(info.param.name);
                         });

// --- The settings file and the registry -------------------------------------

constexpr char kSharesNothing[] = "The library then shares no rear camera (and logs a warning).";

// Where the library's opening tag of the array stands when the block it
// opens never closes, as the file's line; 0 when that is not why the
// library reads no array. The library's own scan of the file with a
// closing tag added then finds the block: the opening tag is one the library
// takes, and only the closing tag is missing.
size_t lineOfUnclosedArray(const zelt_settings_check::FileCheck& check) {
    struct Opening {
        bool found = false;
        size_t at = 0;
    } opening;
    SharedCameraInfoPlaces places;
    places.context = &opening;
    places.item = [](void*, size_t, size_t, size_t) {};  // the items are not wanted, only the block
    places.block = [](void* context, size_t at, size_t) {
        static_cast<Opening*>(context)->found = true;
        static_cast<Opening*>(context)->at = at;
    };
    SharedCameraInfoScanner scanner(places);
    static const char kClosingTag[] = "</string-array>";
    scanner.feed(check.text.get(), check.length);
    scanner.feed(kClosingTag, sizeof kClosingTag - 1);
    scanner.finish();
    return opening.found ? check.positionOf(opening.at).line : 0;
}

// Why the library reads no array from a file it could read, and what to
// do, each cause its own advice.
std::string whyNoArray(const zelt_settings_check::FileCheck& check) {
    const std::string file = kSettingsPath;
    if (check.length == 0) {
        return file + ": the file is empty\n" + kSharesNothing +
               " Write the product's settings into it: a <resources> element holding <string-array "
               "name=\"sharedCameraInfo\"> with one <item> for each shared rear camera (REAR_MASTER, "
               "REAR_ULTRAWIDE, REAR_TELE); an empty array says that none is shared.";
    }
    if (const size_t line = lineOfUnclosedArray(check)) {
        return file + ": the <string-array name=\"sharedCameraInfo\"> at line " + std::to_string(line) +
               " never closes: no </string-array> follows it, so the library reads no array\n" +
               kSharesNothing + " Close the array with exactly </string-array> after its last item.";
    }
    if (!check.xml.arrays.empty() || !check.xml.nearMisses.empty()) {
        const std::string where =
            check.xml.arrays.empty() ? "" : " at line " + std::to_string(check.xmlArrayPosition.line);
        return file + ": the library does not take the opening tag of the file's sharedCameraInfo array" +
               where + ", so it reads no array\n" + kSharesNothing +
               " Write the opening tag exactly <string-array name=\"sharedCameraInfo\">, in an "
               "ASCII-compatible encoding such as UTF-8: the [array-not-recognised] line above says what "
               "this one lacks.";
    }
    return file + ": the file has no <string-array name=\"sharedCameraInfo\">\n" + kSharesNothing +
           " Add the array as a child of the root element, with one <item> for each shared rear camera "
           "(REAR_MASTER, REAR_ULTRAWIDE, REAR_TELE); an empty array says that none is shared.";
}

// What to do about a settings file that cannot be read.
std::string unreadableSettingsAdvice() {
    WholeFileFailure failure;
    const int fd = openSettingsFile(kSettingsPath, &failure);
    if (fd >= 0) {
        // It opens, but reading it whole failed (or it is too large to compare).
        close(fd);
        return "The device fails to read it whole: check the partition it is on and the file's size, then "
               "run the test again.";
    }
    return std::string(kSharesNothing) + " " +
           unreadableAdvice(failure, kSettingsPath, "the product settings file");
}

TEST(SettingsFile, LibraryReadsItAsXmlDoes) {
    const zelt_settings_check::FileCheck& check = settingsCheck();
    if (check.outOfMemory)
        FAIL() << kSettingsPath
               << ": the device ran out of memory while the file was checked\nRun the test again when it "
                  "has more free.";
    if (!check.readable)
        FAIL() << kSettingsPath << " cannot be read: " << check.reason << "\n" << unreadableSettingsAdvice();
    // The checker's own lines, as zelt-settings-check prints them.
    for (const zelt_settings_check::Finding& finding : check.findings) {
        ADD_FAILURE() << zelt_settings_check::findingLine(check.file, finding);
    }
    if (check.findingCount() != 0) {
        ADD_FAILURE() << kSettingsPath << ": the library reads this file otherwise than an XML reader ("
                      << check.findingCount() << " finding(s) above)\nCorrect the file where they point; "
                      << "zelt-settings-check " << kSettingsPath << " prints both readings.";
    }
    if (!check.library.found) ADD_FAILURE() << whyNoArray(check);
    if (!HasFailure()) {
        std::string items;
        for (const zelt_settings_check::LibraryItem& item : check.library.items) {
            items += (items.empty() ? " " : ", ") + ("\"" + std::string(check.textOf(item)) + "\"");
        }
        std::printf("%s: sharedCameraInfo at line %zu, %zu item(s)%s; the library reads it as XML does\n",
                    kSettingsPath, check.library.position.line, check.library.items.size(), items.c_str());
    }
}

// A registry that differs from the file's XML reading follows from the
// settings file when the library reads that file otherwise; only when the
// check has nothing against the file is the library at fault.
std::string registryAdvice() {
    const zelt_settings_check::FileCheck& check = settingsCheck();
    if (check.readable && (check.findingCount() != 0 || !check.library.found)) {
        return std::string(
                   "The library reads the settings file otherwise than an XML reader: correct the "
                   "file as the SettingsFile failures above say; zelt-settings-check ") +
               kSettingsPath + " shows where the two part ways.";
    }
    return kInstallTheLibrary;
}

TEST(SharedCameraRegistry, HoldsWhatTheXmlDeclares) {
    const Library& lib = library();
    ZELT_ASSERT_LIBRARY_BOUND(lib);
    std::vector<std::string> xmlItems;
    for (const zelt_settings_check::XmlItem& item : settingsCheck().xml.items) {
        if (!item.empty()) xmlItems.push_back(std::string(settingsCheck().textOf(item)));
    }
    const SharedRearCameraSet declared = sharedRearCamerasOf(xmlItems);

    zeltSharedCameraInfo* registry = lib.getSharedCameraInfo();
    if (registry == nullptr)
        FAIL() << "zeltSharedCameraInfo::getSharedCameraInfo() returns null.\n" << kInstallTheLibrary;
    SharedRearCameraSet held;
    held.rearMaster = lib.getRearMasterSharedInfo(registry);
    held.rearUltraWide = lib.getRearUltraWideSharedInfo(registry);
    held.rearTele = lib.getRearTeleSharedInfo(registry);
    held.types = lib.getSharedCameraType(registry);
    const bool anyHeld = lib.getRearSensorInfo(registry);

    if (describe(held) != describe(declared))
        ADD_FAILURE() << "the library's registry differs from what " << kSettingsPath
                      << " declares read as XML.\n  library: " << describe(held)
                      << "\n  XML:     " << describe(declared) << "\n"
                      << registryAdvice();
    // Against the registry's own flags: whatever it holds, getRearSensorInfo
    // must agree with it.
    if (anyHeld != (held.rearMaster || held.rearUltraWide || held.rearTele))
        ADD_FAILURE() << "getRearSensorInfo() says " << (anyHeld ? "some" : "no")
                      << " rear camera is shared, against the registry's own " << describe(held) << ".\n"
                      << kInstallTheLibrary;
    if (!HasFailure()) std::printf("registry: %s, as the file declares\n", describe(held).c_str());
}

TEST(SharedModuleVersion, IsTheOrOfTheSharedCamerasVersions) {
    const Library& lib = library();
    ZELT_ASSERT_LIBRARY_BOUND(lib);
    const ConfigLibrary& config = configLibrary();
    zeltSharedCameraInfo* registry = lib.getSharedCameraInfo();
    if (registry == nullptr)
        FAIL() << "zeltSharedCameraInfo::getSharedCameraInfo() returns null.\n" << kInstallTheLibrary;
    const bool shared[] = {lib.getRearMasterSharedInfo(registry), lib.getRearUltraWideSharedInfo(registry),
                           lib.getRearTeleSharedInfo(registry)};
    static_assert(sizeof shared / sizeof shared[0] == kSharedRearCameraCount, "one flag per rear camera");

    unsigned versions = 0;
    bool anyVersion = false;
    std::string sources;
    for (size_t i = 0; i < kSharedRearCameraCount; ++i) {
        if (!shared[i]) continue;
        const SharedRearCamera& rear = kSharedRearCameras[i];
        const unsigned char* v = config.version != nullptr ? config.version(rear.type) : nullptr;
        sources += (sources.empty() ? "" : ", ") + sharedRearCameraName(rear) + " " +
                   (v != nullptr ? hexByte(*v) : std::string("none"));
        if (v != nullptr) {
            versions |= *v;
            anyVersion = true;
        }
    }
    if (sources.empty()) sources = "no rear camera is shared";

    // The caller's byte takes part in the OR: once from 0, once from the bits
    // the versions do not set, so that a library clearing it is caught.
    for (const unsigned start : {0u, ~versions & 0xffu}) {
        unsigned char byte = static_cast<unsigned char>(start);
        const bool ok = lib.getSharedModuleVersion(&byte);
        const unsigned expected = anyVersion ? (start | versions) : start;
        if (ok != anyVersion || byte != expected)
            ADD_FAILURE() << "getSharedModuleVersion on a byte of " << hexByte(start) << " gives "
                          << hexByte(byte) << " (" << (ok ? "true" : "false")
                          << "), but the camera configuration library's versions of the shared rear cameras ("
                          << sources << ") ORed into it give " << hexByte(expected) << " ("
                          << (anyVersion ? "true" : "false") << ").\n"
                          << kInstallTheLibrary;
    }
    if (!HasFailure()) {
        std::printf("shared module version: %s (%s), as the camera configuration library gives\n",
                    anyVersion ? hexByte(versions).c_str() : "none", sources.c_str());
    }
}

}  // namespace
