// Public interface of libzelt.orp.sensor.compatible.so.
//
// Callers on the device link against the library by its C++ (Itanium-mangled)
// names, so every declaration here is part of the binary contract: the
// enumeration name, the class name and layout, the parameter types and the
// absence of `const` on members all end up in the exported symbols or in the
// size of objects that callers allocate themselves. Change none of them.
#ifndef ZELT_SENSOR_COMPATIBLE_H
#define ZELT_SENSOR_COMPATIBLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__GNUC__)
#define ZELT_SENSOR_EXPORT __attribute__((visibility("default")))
#else
#define ZELT_SENSOR_EXPORT
#endif

// Camera type, passed by value as a 32-bit integer to this library and on to
// the camera configuration library. The library itself gives meaning to the
// three rear types; every other value is forwarded unchanged.
enum ZCameraType : int32_t {
    ZCAMERA_TYPE_REAR_MASTER = 0,
    ZCAMERA_TYPE_FRONT_MAIN = 1,
    ZCAMERA_TYPE_REAR_ULTRAWIDE = 2,
    ZCAMERA_TYPE_REAR_TELE = 3,
};

// Copies the module version byte of camera `type` into *version.
// Returns false (and writes 0) when the camera configuration library, its
// version entry point or this camera's entry in it is missing; returns false
// and writes nothing when `version` is null.
ZELT_SENSOR_EXPORT bool getModuleVersion(unsigned char* version, ZCameraType type);

// The longest sensor name getModuleName() hands on, in bytes, its
// terminator included: a caller's buffer of this size always suffices.
constexpr size_t kZeltSensorNameMax = 256;

// Copies the NUL-terminated sensor name of camera `type` into `name`, which
// must hold kZeltSensorNameMax bytes (or at least the whole name and its
// terminator). The camera configuration library's answer is read byte by
// byte up to its terminator and never past kZeltSensorNameMax bytes: a name
// of kZeltSensorNameMax bytes or more, or one with no terminator within
// them, is refused like a missing one. Those bytes must be readable, up to
// the terminator or the limit, whichever comes first: an answer that stops
// short of both, at memory that is not mapped, faults in the read, as it
// would for any caller (no length comes with the answer to stop earlier).
// Returns false and leaves `name` untouched on any failure.
ZELT_SENSOR_EXPORT bool getModuleName(char* name, ZCameraType type);

// ORs the module versions of every shared rear camera (master, ultra-wide,
// tele, in that order) into *moduleInfo. The byte is not cleared first: set it
// to 0 to get the versions alone. Returns true when at least one version was
// obtained; otherwise *moduleInfo is left exactly as it was.
ZELT_SENSOR_EXPORT bool getSharedModuleVersion(unsigned char* moduleInfo);

// Which rear cameras the product settings declare as shared. One instance per
// process is built on first use of getSharedCameraInfo() and never changes;
// callers may also construct instances of their own (each reads the settings
// file again).
//
// A process that forks while another of its threads is inside that first use
// must not use the registry (nor getSharedModuleVersion()) in the child: the
// child inherits the construction as under way, with no thread left to finish
// it, and waits forever, as with any once-guard held across fork().
class ZELT_SENSOR_EXPORT zeltSharedCameraInfo {
public:
    zeltSharedCameraInfo();

    // The process-wide instance, constructed on the first call.
    static zeltSharedCameraInfo* getSharedCameraInfo();

    // getModuleName() with a log line on either outcome.
    bool getSharedCameraName(char* sensorName, ZCameraType cameraType);

    // The shared camera types in the order the settings file lists them.
    std::vector<ZCameraType> getSharedCameraType();

    bool getRearMasterSharedInfo();
    bool getRearUltraWideSharedInfo();
    bool getRearTeleSharedInfo();

    // True when any rear camera is shared.
    bool getRearSensorInfo();

private:
    bool rearMasterShared;
    bool rearUltraWideShared;
    bool rearTeleShared;
    std::vector<ZCameraType> sharedCameraTypes;
};

#endif  // ZELT_SENSOR_COMPATIBLE_H
