// The rear cameras a product can declare as shared, and what the registry
// holds for a list of settings items. This is the one place that says which
// item names which camera: the library's registry and aggregate, and the tools
// that explain them, all read it from here.
#ifndef ZELT_SHARED_REAR_CAMERAS_H
#define ZELT_SHARED_REAR_CAMERAS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zelt_sensorCompatible.h"

// What the registry holds: one flag per rear camera and the recognised types
// in the order their items were listed (an item listed twice, twice).
struct SharedRearCameraSet {
    bool rearMaster = false;
    bool rearUltraWide = false;
    bool rearTele = false;
    std::vector<ZCameraType> types;
};

// One recognised item: compared exactly (whole string, case-sensitive) with
// the trimmed item, it sets `flag` and records `type`.
struct SharedRearCamera {
    const char* item;
    ZCameraType type;
    bool SharedRearCameraSet::*flag;
};

// In the order of the registry's flags and of the aggregate's probes.
inline constexpr SharedRearCamera kSharedRearCameras[] = {
    {"REAR_MASTER", ZCAMERA_TYPE_REAR_MASTER, &SharedRearCameraSet::rearMaster},
    {"REAR_ULTRAWIDE", ZCAMERA_TYPE_REAR_ULTRAWIDE, &SharedRearCameraSet::rearUltraWide},
    {"REAR_TELE", ZCAMERA_TYPE_REAR_TELE, &SharedRearCameraSet::rearTele},
};
inline constexpr size_t kSharedRearCameraCount = sizeof(kSharedRearCameras) / sizeof(kSharedRearCameras[0]);

// The entry `item` names, or null when it names none.
const SharedRearCamera* sharedRearCameraOf(std::string_view item);

// The camera's name for people and command lines: the item in lower case
// with '-' for '_' ("rear-master" for REAR_MASTER). Inline: the tools use it,
// the library does not.
inline std::string sharedRearCameraName(const SharedRearCamera& camera) {
    std::string name = camera.item;
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

// What the registry holds after reading `items` (the scanner's list, in file
// order). Items that name no camera leave no trace.
SharedRearCameraSet sharedRearCamerasOf(const std::vector<std::string>& items);

// The same for any list, `textOf(item)` giving each item's text (a
// std::string or a view of one).
template <typename Items, typename TextOf>
SharedRearCameraSet sharedRearCamerasOf(const Items& items, TextOf textOf) {
    SharedRearCameraSet set;
    for (const auto& item : items) {
        const SharedRearCamera* rear = sharedRearCameraOf(textOf(item));
        if (rear == nullptr) continue;
        set.*(rear->flag) = true;
        set.types.push_back(rear->type);
    }
    return set;
}

#endif  // ZELT_SHARED_REAR_CAMERAS_H
