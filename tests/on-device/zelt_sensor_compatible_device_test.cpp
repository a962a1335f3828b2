// zelt_sensor_compatible_device_test: checks the device it runs on, not
// fixtures. It loads the library installed at its fixed path by that path
// (never a copy from a build tree: the program does not link it), and
// compares what the library answers with the device's own sources of truth:
// the ELF file's exported names, direct calls of the camera configuration
// library, and the product settings file as an XML reader reads it.
//
// It takes no arguments and reads no environment variables. Every failure
// says what is wrong on this device and what to fix.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Fails the calling test unless the library loaded with every name it uses.
#define ZELT_ASSERT_LIBRARY_BOUND(lib)                                                                       \
    do {                                                                                                     \
        if ((lib).handle == nullptr) {                                                                       \
            FAIL() << "cannot load " << kLibraryPath << ": " << (lib).error                                  \
                   << "\nInstall libzelt.orp.sensor.compatible.so there, with the libraries it needs.";      \
        }                                                                                                    \
        if (!(lib).missing.empty()) {                                                                        \
            std::string missingNames_;                                                                       \
            for (const std::string& name_ : (lib).missing) missingNames_ += "\n  " + name_;                  \
            FAIL() << kLibraryPath << " does not define:" << missingNames_                                   \
                   << "\nCallers fail to load against it: install a library built with its version script."; \
        }                                                                                                    \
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
        FAIL() << kLibraryPath << " cannot be read: " << zelt_settings_check::whyNotRead(failure)
               << "\nInstall libzelt.orp.sensor.compatible.so there.";
    }
    zelt_device::ElfDynamicInfo info;
    std::string error;
    if (!zelt_device::readElfDynamicInfo(std::string(image.get(), length), info, error)) {
        FAIL() << kLibraryPath << ": " << error
               << "\nInstall the 64-bit libzelt.orp.sensor.compatible.so there.";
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
        ADD_FAILURE() << kLibraryPath << " exports names that are not its interface:" << extra
                      << "\nCallers could come to depend on them. Install a library linked with "
                         "its version script, libzelt.orp.sensor.compatible.map.";
    if (!missing.empty())
        ADD_FAILURE() << kLibraryPath << " does not export:" << missing
                      << "\nCallers linked against these fail to load. Install a library linked "
                         "with its version script, libzelt.orp.sensor.compatible.map.";
    if (extra.empty() && missing.empty()) {
        std::printf("%s: exports the %zu names of its interface and no other\n", kLibraryPath,
                    contract.size());
    }
}

// --- The camera configuration library ---------------------------------------

TEST(CameraConfiguration, OpensAndExportsBothEntryPoints) {
    const ConfigLibrary& config = configLibrary();
    if (config.handle == nullptr) {
        FAIL()
            << "cannot open the camera configuration library: " << config.error
            << "\nWithout it getModuleVersion and getModuleName fail for every camera and no shared module "
               "version is known. Install the device's camera configuration library at "
            << kConfigLibPath << ".";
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
        EXPECT_TRUE(versionOk) << who << ": the camera configuration library gives module version "
                               << hexByte(*direct) << ", but getModuleVersion fails. Check the library's "
                               << "log (tag " << zelt_test::kLogTag << ").";
        EXPECT_EQ(hexByte(version), hexByte(*direct))
            << who << ": getModuleVersion's byte differs from the camera configuration library's.";
        summary += " version " + hexByte(*direct);
    } else {
        EXPECT_FALSE(versionOk) << who << ": getModuleVersion reports version " << hexByte(version)
                                << ", but the camera configuration library gives none.";
        EXPECT_EQ(hexByte(version), hexByte(0)) << who << ": a failed getModuleVersion must write 0.";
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
        EXPECT_FALSE(nameOk) << who << ": getModuleName reports a name, but the camera configuration library "
                             << "gives none.";
        EXPECT_TRUE(untouchedFrom(0)) << who << ": a failed getModuleName must leave the buffer untouched.";
        summary += ", no sensor name";
    } else if (directLength >= kSensorNameBufferSize) {
        EXPECT_FALSE(nameOk) << who << ": the camera configuration library's sensor name has " << directLength
                             << " bytes and does not fit, with its terminator, in the "
                             << kSensorNameBufferSize
                             << " bytes callers give getModuleName, yet the library copies it. Shorten the "
                             << "name in the camera configuration.";
        EXPECT_TRUE(untouchedFrom(0)) << who << ": a refused name must leave the buffer untouched.";
        summary += ", sensor name too long (" + std::to_string(directLength) + " bytes)";
    } else {
        EXPECT_TRUE(nameOk) << who << ": the camera configuration library gives sensor name "
                            << quotedName(directName, directLength) << ", but getModuleName fails. Check the "
                            << "library's log (tag " << zelt_test::kLogTag << ").";
        if (nameOk) {
            const void* end = std::memchr(buffer.data(), '\0', kSensorNameBufferSize);
            ASSERT_NE(end, nullptr) << who << ": getModuleName wrote no terminator within "
                                    << kSensorNameBufferSize << " bytes.";
            const size_t length = static_cast<size_t>(static_cast<const char*>(end) - buffer.data());
            EXPECT_EQ(std::string(buffer.data(), length), std::string(directName, directLength))
                << who << ": getModuleName's name differs from the camera configuration library's.";
            EXPECT_TRUE(untouchedFrom(length + 1)) << who << ": getModuleName wrote past the terminator.";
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

TEST(SettingsFile, LibraryReadsItAsXmlDoes) {
    const zelt_settings_check::FileCheck& check = settingsCheck();
    const char* const fix =
        "\nThe library then shares no rear camera (and logs a warning). Install the product settings "
        "file there, with the shared rear cameras as the items of <string-array name=\"sharedCameraInfo\">.";
    if (check.outOfMemory)
        FAIL() << kSettingsPath
               << ": the device ran out of memory while the file was checked; run the test "
                  "again when it has more free.";
    if (!check.readable) FAIL() << kSettingsPath << " cannot be read: " << check.reason << fix;
    for (const zelt_settings_check::Finding& finding : check.findings) {
        ADD_FAILURE() << zelt_settings_check::findingLine(check.file, finding);
    }
    if (check.findingCount() != 0) {
        ADD_FAILURE() << kSettingsPath << ": the library reads this file otherwise than an XML reader ("
                      << check.findingCount() << " finding(s) above). Correct the file where they point; "
                      << "zelt-settings-check " << kSettingsPath << " prints both readings.";
    }
    if (!check.library.found) {
        ADD_FAILURE()
            << kSettingsPath << ": "
            << (check.length == 0 ? "the file is empty"
                : check.xml.arrays.empty()
                    ? "the file has no <string-array name=\"sharedCameraInfo\">"
                    : "the library does not recognise the file's <string-array name=\"sharedCameraInfo\">")
            << fix;
    }
    if (!HasFailure()) {
        std::string items;
        for (const zelt_settings_check::LibraryItem& item : check.library.items) {
            items += (items.empty() ? " " : ", ") + ("\"" + std::string(check.textOf(item)) + "\"");
        }
        std::printf("%s: sharedCameraInfo at line %zu, %zu item(s)%s; the library reads it as XML does\n",
                    kSettingsPath, check.library.position.line, check.library.items.size(), items.c_str());
    }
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
    ASSERT_NE(registry, nullptr) << "zeltSharedCameraInfo::getSharedCameraInfo() returned null.";
    SharedRearCameraSet held;
    held.rearMaster = lib.getRearMasterSharedInfo(registry);
    held.rearUltraWide = lib.getRearUltraWideSharedInfo(registry);
    held.rearTele = lib.getRearTeleSharedInfo(registry);
    held.types = lib.getSharedCameraType(registry);
    const bool anyHeld = lib.getRearSensorInfo(registry);

    if (describe(held) != describe(declared))
        ADD_FAILURE() << "the library's registry differs from what " << kSettingsPath
                      << " declares read as XML.\n  library: " << describe(held)
                      << "\n  XML:     " << describe(declared)
                      << "\nCorrect the file so that the library reads the array an XML reader reads; "
                         "zelt-settings-check "
                      << kSettingsPath << " shows where the two part ways.";
    EXPECT_EQ(anyHeld, declared.rearMaster || declared.rearUltraWide || declared.rearTele)
        << "getRearSensorInfo() says " << (anyHeld ? "some" : "no") << " rear camera is shared, against the "
        << "file's " << describe(declared) << ".";
    if (!HasFailure()) std::printf("registry: %s, as the file declares\n", describe(held).c_str());
}

TEST(SharedModuleVersion, IsTheOrOfTheSharedCamerasVersions) {
    const Library& lib = library();
    ZELT_ASSERT_LIBRARY_BOUND(lib);
    const ConfigLibrary& config = configLibrary();
    zeltSharedCameraInfo* registry = lib.getSharedCameraInfo();
    ASSERT_NE(registry, nullptr) << "zeltSharedCameraInfo::getSharedCameraInfo() returned null.";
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
        EXPECT_TRUE(ok == anyVersion && byte == expected)
            << "getSharedModuleVersion on a byte of " << hexByte(start) << " gives " << hexByte(byte) << " ("
            << (ok ? "true" : "false") << "), but the camera configuration library's versions of the shared "
            << "rear cameras (" << sources << ") ORed into it give " << hexByte(expected) << " ("
            << (anyVersion ? "true" : "false") << ").";
    }
    if (!HasFailure()) {
        std::printf("shared module version: %s (%s), as the camera configuration library gives\n",
                    anyVersion ? hexByte(versions).c_str() : "none", sources.c_str());
    }
}

}  // namespace
