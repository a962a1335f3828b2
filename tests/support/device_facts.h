// What the library, the device and the host stand-ins agree on, written once
// for every test and every helper program the tests start: the fixed device
// paths, the log tag, the log-control symbol, the exported mangled names and
// a mirror of the registry's field layout.
//
// Plain C++ with no GoogleTest, so the programs that run inside the device
// sandbox (the probe, the load/unload cycler) include it as well as the
// suites.
//
// The fixed paths are spelled here independently of the library's private
// header on purpose: were the library to open a wrong path, the fixtures must
// not move along with it, or no test would notice.
#ifndef ZELT_TESTS_DEVICE_FACTS_H
#define ZELT_TESTS_DEVICE_FACTS_H

#include <type_traits>
#include <vector>

#include "zelt_logControl.h"  // only programs linked with zelt_stand_in_log_ctrl may use it
#include "zelt_sensorCompatible.h"

namespace zelt_test {

// --- On the device ---------------------------------------------------------

// The product settings file the registry reads.
inline constexpr char kSettingsPath[] = "/odm/etc/krt/product_settings.xml";
// The library itself, where the device installs it.
inline constexpr char kLibraryPath[] = "/vendor/lib64/libzelt.orp.sensor.compatible.so";
// The camera configuration library the module queries bind to at load, and
// its two entry points.
inline constexpr char kConfigLibPath[] = "/vendor/lib64/camera/libZeltCameraConfig.so";
inline constexpr char kConfigVersionEntryPoint[] = "ZeltGetModuleVersionByCameraType";
inline constexpr char kConfigNameEntryPoint[] = "ZeltGetSensorNameByCameraType";
// Tag of every line the library logs, and the source file its prefix names.
inline constexpr char kLogTag[] = "_Z_KRT_CAMERA";
inline constexpr char kLogSourceFile[] = "zelt_sensorCompatible.cpp";

// --- Host stand-ins (platform/host) ----------------------------------------

// The camera configuration stand-in answers from this table: lines
// "TYPE VERSION NAME" (see platform/host/camera_config).
inline constexpr char kModuleTablePath[] = "/vendor/etc/camera/zelt_camera_modules.txt";
// With this variable set to 1 the stand-in writes every call to stderr as
// kConfigTracePrefix + "EntryPoint(type)".
inline constexpr char kConfigTraceVariable[] = "ZELT_CAMERA_CONFIG_TRACE";
inline constexpr char kConfigTracePrefix[] = "ZeltCameraConfig: ";
// The log-control stand-in takes its initial level from this variable.
inline constexpr char kLogLevelVariable[] = "KRT_CTRL_LOG_LEVEL";

// --- Binary contract -------------------------------------------------------

namespace abi {

// Callers link by these Itanium-mangled names; nothing else is exported.
inline constexpr char kGetModuleVersion[] = "_Z16getModuleVersionPh11ZCameraType";
inline constexpr char kGetModuleName[] = "_Z13getModuleNamePc11ZCameraType";
inline constexpr char kGetSharedModuleVersion[] = "_Z22getSharedModuleVersionPh";
inline constexpr char kCompleteConstructor[] = "_ZN20zeltSharedCameraInfoC1Ev";
inline constexpr char kBaseConstructor[] = "_ZN20zeltSharedCameraInfoC2Ev";
inline constexpr char kGetSharedCameraInfo[] = "_ZN20zeltSharedCameraInfo19getSharedCameraInfoEv";
inline constexpr char kGetSharedCameraName[] =
    "_ZN20zeltSharedCameraInfo19getSharedCameraNameEPc11ZCameraType";
inline constexpr char kGetSharedCameraType[] = "_ZN20zeltSharedCameraInfo19getSharedCameraTypeEv";
inline constexpr char kGetRearMasterSharedInfo[] = "_ZN20zeltSharedCameraInfo23getRearMasterSharedInfoEv";
inline constexpr char kGetRearUltraWideSharedInfo[] =
    "_ZN20zeltSharedCameraInfo26getRearUltraWideSharedInfoEv";
inline constexpr char kGetRearTeleSharedInfo[] = "_ZN20zeltSharedCameraInfo21getRearTeleSharedInfoEv";
inline constexpr char kGetRearSensorInfo[] = "_ZN20zeltSharedCameraInfo17getRearSensorInfoEv";

inline constexpr const char* kExports[] = {
    kGetModuleVersion,           kGetModuleName,         kGetSharedModuleVersion,
    kCompleteConstructor,        kBaseConstructor,       kGetSharedCameraInfo,
    kGetSharedCameraName,        kGetSharedCameraType,   kGetRearMasterSharedInfo,
    kGetRearUltraWideSharedInfo, kGetRearTeleSharedInfo, kGetRearSensorInfo,
};

// What the library needs from the log-control component, bound at load.
inline constexpr const char* kLogControlImports[] = {"gKRTCtrlLogLevel", "_Z12get_filenamePKc"};

// The registry's private fields in their fixed order. Callers allocate
// instances themselves, so this order and the resulting size are part of the
// contract; tests read an instance's raw fields through this mirror.
struct RegistryLayout {
    bool rearMasterShared;
    bool rearUltraWideShared;
    bool rearTeleShared;
    std::vector<ZCameraType> sharedCameraTypes;
};
static_assert(sizeof(RegistryLayout) == sizeof(zeltSharedCameraInfo), "registry layout changed");
static_assert(alignof(RegistryLayout) == alignof(zeltSharedCameraInfo), "registry layout changed");
static_assert(std::is_standard_layout<RegistryLayout>::value, "offsetof() is used on the mirror");

}  // namespace abi
}  // namespace zelt_test

#endif  // ZELT_TESTS_DEVICE_FACTS_H
