// The library's log lines as the tables compare them: "P function() text",
// text exactly as logged (trailing spaces included), and the configuration
// stand-in's trace lines as "T EntryPoint(type)".
#ifndef ZELT_DEVICE_TEST_LINES_H
#define ZELT_DEVICE_TEST_LINES_H

#include <string>

namespace zelt_device {
namespace lines {

// Whole lines are compared for equality, so the level letter, the function name and the space at
// the end must all stay.
inline const std::string kVersionEnter = "D getModuleVersion() ZeltGetModuleVersionByCameraType E ";
inline const std::string kVersionNoLib =
    "E getModuleVersion() ZeltGetModuleVersionByCameraType is NULL ! ";
inline const std::string kVersionErr = "E getModuleVersion() getModulInfo Erro";
inline const std::string kVersionNullArg = "E getModuleVersion() version is null";
// The version is written in decimal whatever form the table uses: 0x08 gives "moduleVersion: 8 ".
inline std::string versionOk(int v) {
    return "D getModuleVersion() getModulInfo moduleVersion: " + std::to_string(v) + " ";
}

// This line and kNameNoLib spell the entry point differently; making them agree here would break
// the match with the logged text.
inline const std::string kNameEnter = "D getModuleName() ZeltGetSensorNameByCameraType E ";
inline const std::string kNameNoLib = "E getModuleName() ZeltGetModuleNameByCameraType is NULL ! ";
inline const std::string kNameErr = "E getModuleName() getModulInfo Erro";
inline const std::string kNameNullArg = "E getModuleName() name is null";
inline std::string nameOk(const std::string& n) {
    return "D getModuleName() getModulInfo moduleName: " + n + " ";
}

inline std::string traceVersion(int t) {
    return "T ZeltGetModuleVersionByCameraType(" + std::to_string(t) + ")";
}
inline std::string traceName(int t) {
    return "T ZeltGetSensorNameByCameraType(" + std::to_string(t) + ")";
}

// Stops where the loader's error text begins, so it can match only the start of a line, never a
// whole one.
inline const std::string kLoadDlopenPrefix =
    "E CameraModuleInfoManager() dlopen /vendor/lib64/camera/libZeltCameraConfig.so error ";
inline const std::string kLoadDlsymNamePrefix =
    "E CameraModuleInfoManager() dlsym ZeltGetSensorNameByCameraType error ";

inline const std::string kRead =
    "D parseSharedCameraInfoFromXml() Read sharedCameraInfo from: /odm/etc/krt/product_settings.xml";
// Expected for a failed read too, even a later one, and then without kRead before it; count(0)
// follows.
inline const std::string kNoFile =
    "W parseSharedCameraInfoFromXml() Failed to open ODM config file: "
    "/odm/etc/krt/product_settings.xml";
// Comes after kRead, when a regular file yields no bytes; /dev/null gives kNoFile instead.
inline const std::string kEmptyFile = "W parseSharedCameraInfoFromXml() ODM config file is empty";
// Also expected when the array is never closed: a file cut just before its end tag logs no
// parsed() line, though both items are present.
inline const std::string kNoBlock =
    "W parseSharedCameraInfoFromXml() sharedCameraInfo string-array not found in config file";
// One line per item in file order, all before count().
inline std::string parsed(const std::string& item) {
    return "D parseSharedCameraInfoFromXml() Parsed sharedCameraInfo item: " + item;
}
inline std::string count(int n) {
    return "D zeltSharedCameraInfo() get sharedCameraInfo num: " + std::to_string(n);
}
// Follows count(), again in file order: REAR_TELE then REAR_MASTER, which the probe reports as
// types=3,0.
inline std::string sharedType(const std::string& item) {
    return "D zeltSharedCameraInfo() shared Camera Type " + item;
}
inline std::string sharedNameErr(int t) {
    return "E getSharedCameraName() getModuleName Erro!!!, use default cameraType: " +
           std::to_string(t);
}
inline std::string sharedNameOk(int t, const std::string& n) {
    return "D getSharedCameraName() getModuleName cameraType " + std::to_string(t) +
           " sensorName: " + n;
}
inline const std::string kAggregateNullArg = "E getSharedModuleVersion() moduleInfo is null";

}  // namespace lines

// The camera module table most scenarios use: versions 1, 8, 2 and 4 for the
// types 0..3, a 63-byte name (the stand-in's longest) for type 4, version 0
// and an empty name for type 5, and type 6 known with neither.
inline const std::string kLongName(63, 'n');
// Must stay below kLongName, which has to be initialised before it is joined in here. A quoted
// empty name (type 5) is a known value, while "-" (type 6) means there is none.
inline const std::string kModuleTable =
    "# TYPE VERSION NAME\n"
    "0 0x01 imx_master\n"
    "1 0x08 front_main\n"
    "2 0x02 imx_wide\n"
    "3 0x04 imx_tele\n"
    "4 7 " + kLongName + "\n"
    "5 0 \"\"\n"
    "6 - -\n";

}  // namespace zelt_device

#endif  // ZELT_DEVICE_TEST_LINES_H
