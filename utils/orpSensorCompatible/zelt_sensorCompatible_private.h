// Internal declarations of libzelt.orp.sensor.compatible.so. Nothing here is
// exported.
#ifndef ZELT_SENSOR_COMPATIBLE_PRIVATE_H
#define ZELT_SENSOR_COMPATIBLE_PRIVATE_H

#include <android/log.h>

#include <string>
#include <vector>

#include "zelt_logControl.h"
#include "zelt_sensorCompatible.h"

// ---------------------------------------------------------------------------
// Log control: the level and the file-name helper are the device's
// log-control component's (zelt_logControl.h); both must resolve at load.

#define ZELT_LOG_TAG "_Z_KRT_CAMERA"

// Gates against the external level; the comparison is signed and the level is
// read afresh on every call so that changes take effect at once.
#define ZELT_LOG_GATE_DEBUG 3
#define ZELT_LOG_GATE_VERBOSE_DEBUG 2
#define ZELT_LOG_GATE_WARNING 5

// Every line of the library goes through this one macro: priority, tag, and a
// "%s:%d %s() " prefix of file, line and the function name the caller names
// (not always the C++ function). `fmt` must be a string literal so that outside
// text can only ever arrive as an argument. get_filename() is evaluated only
// when the line is emitted.
#define ZELT_LOG_IF(enabled, prio, func, fmt, ...)                                                         \
    do {                                                                                                   \
        if (enabled) {                                                                                     \
            __android_log_print((prio), ZELT_LOG_TAG, "%s:%d %s() " fmt, get_filename(__FILE__), __LINE__, \
                                (func), ##__VA_ARGS__);                                                    \
        }                                                                                                  \
    } while (0)

#define ZLOGD_AT(gate, func, fmt, ...) \
    ZELT_LOG_IF(gKRTCtrlLogLevel <= (gate), ANDROID_LOG_DEBUG, func, fmt, ##__VA_ARGS__)
#define ZLOGD(func, fmt, ...) ZLOGD_AT(ZELT_LOG_GATE_DEBUG, func, fmt, ##__VA_ARGS__)
#define ZLOGW(func, fmt, ...) \
    ZELT_LOG_IF(gKRTCtrlLogLevel <= ZELT_LOG_GATE_WARNING, ANDROID_LOG_WARN, func, fmt, ##__VA_ARGS__)
#define ZLOGE(func, fmt, ...) ZELT_LOG_IF(true, ANDROID_LOG_ERROR, func, fmt, ##__VA_ARGS__)

// ---------------------------------------------------------------------------
// Binding to the camera configuration library.
#define ZELT_CAMERA_CONFIG_LIB_PATH "/vendor/lib64/camera/libZeltCameraConfig.so"

using ZeltGetModuleVersionFn = const unsigned char* (*)(ZCameraType type);
using ZeltGetSensorNameFn = const char* (*)(ZCameraType type);

// Built once by the load-time initialiser and never destroyed; read-only
// afterwards, so the queries need no lock. The field order is fixed.
struct CameraModuleInfoManager {
    void* libHandle;                         // dlopen handle, or null
    ZeltGetModuleVersionFn moduleVersionFn;  // meaningful only when libHandle is set
    ZeltGetSensorNameFn sensorNameFn;        // meaningful only when libHandle is set
};

extern CameraModuleInfoManager* gCameraModuleInfoManager;

// ---------------------------------------------------------------------------
// Product settings (the fixed path, ZELT_PRODUCT_SETTINGS_PATH, stands beside
// the call that reads the file, in zelt_settingsFile.h).

// Reads the product settings file and returns the trimmed sharedCameraInfo
// items in file order (see zelt_settingsScanner.h for what is recognised).
std::vector<std::string> parseSharedCameraInfoFromXml();

#endif  // ZELT_SENSOR_COMPATIBLE_PRIVATE_H
