// The library's log lines as the tests expect them, in the form
// "P function() text": the priority letter, the function name the line gives,
// and the text exactly as logged (trailing spaces included). The parsed log
// of a run (LoggedRun in device_under_test.h) compares against these with
// LogLine::brief(); withoutPriority() gives the part a raw stderr line ends
// with. Calls seen through the camera configuration stand-in's trace are
// written "T EntryPoint(type)".
#ifndef ZELT_TESTS_LOG_TEXTS_H
#define ZELT_TESTS_LOG_TEXTS_H

#include <string>

#include "device_facts.h"

namespace zelt_test {
namespace lines {

// "function() text": what a raw log line ends with.
inline std::string withoutPriority(const std::string& brief) { return brief.substr(2); }

inline const std::string kVersionEnter = "D getModuleVersion() ZeltGetModuleVersionByCameraType E ";
inline const std::string kVersionNoLib = "E getModuleVersion() ZeltGetModuleVersionByCameraType is NULL ! ";
inline const std::string kVersionErr = "E getModuleVersion() getModulInfo Erro";
inline const std::string kVersionNullArg = "E getModuleVersion() version is null";
inline std::string versionOk(int v) {
    return "D getModuleVersion() getModulInfo moduleVersion: " + std::to_string(v) + " ";
}

inline const std::string kNameEnter = "D getModuleName() ZeltGetSensorNameByCameraType E ";
inline const std::string kNameNoLib = "E getModuleName() ZeltGetModuleNameByCameraType is NULL ! ";
inline const std::string kNameErr = "E getModuleName() getModulInfo Erro";
inline const std::string kNameNullArg = "E getModuleName() name is null";
inline std::string nameOk(const std::string& n) {
    return "D getModuleName() getModulInfo moduleName: " + n + " ";
}

// A call that reached the camera configuration library, as its stand-in
// traces it after kConfigTracePrefix.
inline std::string versionCall(int t) {
    return "ZeltGetModuleVersionByCameraType(" + std::to_string(t) + ")";
}
inline std::string nameCall(int t) { return "ZeltGetSensorNameByCameraType(" + std::to_string(t) + ")"; }
// The same calls as events of a parsed run.
inline std::string traceVersion(int t) { return "T " + versionCall(t); }
inline std::string traceName(int t) { return "T " + nameCall(t); }

inline const std::string kLoadDlopenPrefix =
    std::string("E CameraModuleInfoManager() dlopen ") + kConfigLibPath + " error ";
inline const std::string kLoadDlsymNamePrefix =
    "E CameraModuleInfoManager() dlsym ZeltGetSensorNameByCameraType error ";
inline const std::string kLoadDlsymVersionPrefix =
    "E CameraModuleInfoManager() dlsym ZeltGetModuleVersionByCameraType error ";

inline const std::string kRead =
    std::string("D parseSharedCameraInfoFromXml() Read sharedCameraInfo from: ") + kSettingsPath;
inline const std::string kNoFile =
    std::string("W parseSharedCameraInfoFromXml() Failed to open ODM config file: ") + kSettingsPath;
inline const std::string kEmptyFile = "W parseSharedCameraInfoFromXml() ODM config file is empty";
inline const std::string kNoBlock =
    "W parseSharedCameraInfoFromXml() sharedCameraInfo string-array not found in config file";
inline const std::string kParsedPrefix = "D parseSharedCameraInfoFromXml() Parsed sharedCameraInfo item: ";
inline std::string parsed(const std::string& item) { return kParsedPrefix + item; }
inline std::string count(int n) {
    return "D zeltSharedCameraInfo() get sharedCameraInfo num: " + std::to_string(n);
}
inline const std::string kSharedTypePrefix = "D zeltSharedCameraInfo() shared Camera Type ";
inline std::string sharedType(const std::string& item) { return kSharedTypePrefix + item; }
inline std::string sharedNameErr(int t) {
    return "E getSharedCameraName() getModuleName Erro!!!, use default cameraType: " + std::to_string(t);
}
inline std::string sharedNameOk(int t, const std::string& n) {
    return "D getSharedCameraName() getModuleName cameraType " + std::to_string(t) + " sensorName: " + n;
}
inline const std::string kAggregateNullArg = "E getSharedModuleVersion() moduleInfo is null";

}  // namespace lines
}  // namespace zelt_test

#endif  // ZELT_TESTS_LOG_TEXTS_H
