// libzelt.orp.sensor.compatible.so: camera module queries forwarded to the
// camera configuration library, the shared rear camera registry read from the
// product settings, and the aggregate version of the shared cameras.
#include "zelt_sensorCompatible.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "zelt_sensorCompatible_private.h"
#include "zelt_settingsFile.h"
#include "zelt_settingsScanner.h"
#include "zelt_sharedRearCameras.h"

CameraModuleInfoManager* gCameraModuleInfoManager = nullptr;

namespace {

// dlerror() may in principle return null after a failed lookup; never hand a
// null pointer to %s.
const char* lastDlError() {
    const char* e = dlerror();
    return e != nullptr ? e : "unknown error";
}

// Binds the camera configuration library. Runs once, from the dynamic loader,
// before any exported function can be called. A missing library or entry
// point is logged here and again by every query that meets it; it never fails
// the load, and there is no retry.
//
// Nothing can catch an exception thrown while the loader runs this, so memory
// exhaustion here leaves the manager unset (every query then fails as with a
// missing library) instead of ending the process.
__attribute__((constructor)) void initCameraModuleInfoManager() {
    static const char* const kFn = "CameraModuleInfoManager";
    CameraModuleInfoManager* manager = new (std::nothrow) CameraModuleInfoManager{nullptr, nullptr, nullptr};
    if (manager == nullptr) return;

    manager->libHandle = dlopen(ZELT_CAMERA_CONFIG_LIB_PATH, RTLD_NOW);
    if (manager->libHandle == nullptr) {
        ZLOGE(kFn, "dlopen %s error %s ", ZELT_CAMERA_CONFIG_LIB_PATH, lastDlError());
    } else {
        dlerror();  // start each lookup with no stale error text
        manager->moduleVersionFn = reinterpret_cast<ZeltGetModuleVersionFn>(
            dlsym(manager->libHandle, "ZeltGetModuleVersionByCameraType"));
        if (manager->moduleVersionFn == nullptr) {
            ZLOGE(kFn, "dlsym ZeltGetModuleVersionByCameraType error %s ", lastDlError());
        }
        dlerror();
        manager->sensorNameFn =
            reinterpret_cast<ZeltGetSensorNameFn>(dlsym(manager->libHandle, "ZeltGetSensorNameByCameraType"));
        if (manager->sensorNameFn == nullptr) {
            ZLOGE(kFn, "dlsym ZeltGetSensorNameByCameraType error %s ", lastDlError());
        }
    }
    // Set in every case: queries test libHandle, never the pointer itself.
    gCameraModuleInfoManager = manager;
}

bool configLibraryOpen() {
    return gCameraModuleInfoManager != nullptr && gCameraModuleInfoManager->libHandle != nullptr;
}

// One row of the aggregation: a camera type and whether the registry says it
// is shared.
struct SharedCameraProbe {
    ZCameraType type;
    std::function<bool()> isShared;
};

// The registry's answer for each rear camera, in the order of
// kSharedRearCameras.
bool (zeltSharedCameraInfo::*const kSharedFlagOf[])() = {
    &zeltSharedCameraInfo::getRearMasterSharedInfo,
    &zeltSharedCameraInfo::getRearUltraWideSharedInfo,
    &zeltSharedCameraInfo::getRearTeleSharedInfo,
};
static_assert(sizeof(kSharedFlagOf) / sizeof(kSharedFlagOf[0]) == kSharedRearCameraCount,
              "one registry flag per rear camera");

// The aggregate's probe table, one row per rear camera. The tests capture
// nothing, so the table needs no allocation.
template <size_t... I>
std::array<SharedCameraProbe, sizeof...(I)> sharedCameraProbes(std::index_sequence<I...>) {
    return {{{kSharedRearCameras[I].type,
              [] { return (zeltSharedCameraInfo::getSharedCameraInfo()->*kSharedFlagOf[I])(); }}...}};
}

}  // namespace

bool getModuleVersion(unsigned char* version, ZCameraType type) {
    static const char* const kFn = "getModuleVersion";
    if (version == nullptr) {
        ZLOGE(kFn, "version is null");
        return false;
    }
    ZLOGD_AT(ZELT_LOG_GATE_VERBOSE_DEBUG, kFn, "ZeltGetModuleVersionByCameraType E ");
    if (!configLibraryOpen()) {
        ZLOGE(kFn, "ZeltGetModuleVersionByCameraType is NULL ! ");
        *version = 0;
        return false;
    }
    const ZeltGetModuleVersionFn fn = gCameraModuleInfoManager->moduleVersionFn;
    const unsigned char* value = fn != nullptr ? fn(type) : nullptr;
    if (value == nullptr) {
        ZLOGE(kFn, "getModulInfo Erro");
        *version = 0;
        return false;
    }
    *version = *value;
    ZLOGD_AT(ZELT_LOG_GATE_VERBOSE_DEBUG, kFn, "getModulInfo moduleVersion: %d ", static_cast<int>(*version));
    return true;
}

bool getModuleName(char* name, ZCameraType type) {
    static const char* const kFn = "getModuleName";
    if (name == nullptr) {
        ZLOGE(kFn, "name is null");
        return false;
    }
    ZLOGD(kFn, "ZeltGetSensorNameByCameraType E ");
    if (!configLibraryOpen()) {
        ZLOGE(kFn, "ZeltGetModuleNameByCameraType is NULL ! ");
        return false;
    }
    const ZeltGetSensorNameFn fn = gCameraModuleInfoManager->sensorNameFn;
    const char* value = fn != nullptr ? fn(type) : nullptr;
    // The answer is read no further than the documented limit: a longer name
    // would overrun the caller's buffer, and one without a terminator might
    // run into memory that is not there. Either is refused like no answer.
    const void* end = value != nullptr ? std::memchr(value, '\0', kZeltSensorNameMax) : nullptr;
    if (end == nullptr) {
        ZLOGE(kFn, "getModulInfo Erro");
        return false;
    }
    std::memcpy(name, value, static_cast<size_t>(static_cast<const char*>(end) - value) + 1);
    ZLOGD(kFn, "getModulInfo moduleName: %s ", name);
    return true;
}

std::vector<std::string> parseSharedCameraInfoFromXml() {
    static const char* const kFn = "parseSharedCameraInfoFromXml";
    SettingsFileScan file = readAndScanSettingsFile(ZELT_PRODUCT_SETTINGS_PATH);
    if (!file.read) {
        ZLOGW(kFn, "Failed to open ODM config file: %s", ZELT_PRODUCT_SETTINGS_PATH);
        return {};
    }
    ZLOGD(kFn, "Read sharedCameraInfo from: %s", ZELT_PRODUCT_SETTINGS_PATH);
    if (file.length == 0) {
        ZLOGW(kFn, "ODM config file is empty");
        return {};
    }
    if (!file.scan.blockFound) {
        ZLOGW(kFn, "sharedCameraInfo string-array not found in config file");
        return {};
    }
    for (const std::string& item : file.scan.items) {
        ZLOGD(kFn, "Parsed sharedCameraInfo item: %s", item.c_str());
    }
    return std::move(file.scan.items);
}

zeltSharedCameraInfo::zeltSharedCameraInfo()
    : rearMasterShared(false), rearUltraWideShared(false), rearTeleShared(false) {
    static const char* const kFn = "zeltSharedCameraInfo";
    const std::vector<std::string> items = parseSharedCameraInfoFromXml();
    ZLOGD(kFn, "get sharedCameraInfo num: %d", static_cast<int>(items.size()));
    for (const std::string& item : items) {
        ZLOGD(kFn, "shared Camera Type %s", item.c_str());
    }
    SharedRearCameraSet shared = sharedRearCamerasOf(items);
    rearMasterShared = shared.rearMaster;
    rearUltraWideShared = shared.rearUltraWide;
    rearTeleShared = shared.rearTele;
    sharedCameraTypes = std::move(shared.types);
}

zeltSharedCameraInfo* zeltSharedCameraInfo::getSharedCameraInfo() {
    // Guarded first-use construction: concurrent first callers wait for one
    // construction; if it throws, the next call tries again.
    static zeltSharedCameraInfo instance;
    return &instance;
}

bool zeltSharedCameraInfo::getSharedCameraName(char* sensorName, ZCameraType cameraType) {
    static const char* const kFn = "getSharedCameraName";
    const bool ok = getModuleName(sensorName, cameraType);
    if (!ok) {
        ZLOGE(kFn, "getModuleName Erro!!!, use default cameraType: %d", static_cast<int>(cameraType));
    } else {
        ZLOGD(kFn, "getModuleName cameraType %d sensorName: %s", static_cast<int>(cameraType), sensorName);
    }
    return ok;
}

std::vector<ZCameraType> zeltSharedCameraInfo::getSharedCameraType() { return sharedCameraTypes; }

bool zeltSharedCameraInfo::getRearMasterSharedInfo() { return rearMasterShared; }

bool zeltSharedCameraInfo::getRearUltraWideSharedInfo() { return rearUltraWideShared; }

bool zeltSharedCameraInfo::getRearTeleSharedInfo() { return rearTeleShared; }

bool zeltSharedCameraInfo::getRearSensorInfo() {
    return rearMasterShared || rearUltraWideShared || rearTeleShared;
}

bool getSharedModuleVersion(unsigned char* moduleInfo) {
    static const char* const kFn = "getSharedModuleVersion";
    if (moduleInfo == nullptr) {
        ZLOGE(kFn, "moduleInfo is null");
        return false;
    }
    bool result = false;
    // Built per call, in the table's order; each presence test goes through the
    // process-wide registry, so the first one may construct it.
    const std::array<SharedCameraProbe, kSharedRearCameraCount> probes =
        sharedCameraProbes(std::make_index_sequence<kSharedRearCameraCount>());
    for (const SharedCameraProbe& probe : probes) {
        unsigned char version = 0;
        if (!probe.isShared()) continue;
        if (!getModuleVersion(&version, probe.type)) continue;  // it logged why
        *moduleInfo |= version;
        result = true;
    }
    return result;
}
