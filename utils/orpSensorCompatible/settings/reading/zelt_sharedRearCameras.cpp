/*
 * Lookups walk the constant camera table from the front, and a settings list is folded through
 * them, item by item, into one set of flags and types.
 */
#include "zelt_sharedRearCameras.h"

// The result points into that table, so it stays valid for the whole run and must not be freed.
const SharedRearCamera* sharedRearCameraOf(std::string_view item) {
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        if (item == rear.item) return &rear;
    }
    return nullptr;
}

const SharedRearCamera* sharedRearCameraOfType(ZCameraType type) {
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        if (rear.type == type) return &rear;
    }
    return nullptr;
}

std::string sharedRearCameraName(const SharedRearCamera& camera) {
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

void addSharedRearCamera(SharedRearCameraSet& set, std::string_view item) {
    const SharedRearCamera* rear = sharedRearCameraOf(item);
    if (rear == nullptr) return;
    // Setting the flag again changes nothing, but types grows: REAR_TELE twice gives rearTele true
    // and two entries.
    set.*(rear->flag) = true;
    set.types.push_back(rear->type);
}

SharedRearCameraSet sharedRearCamerasOf(const std::vector<std::string>& items) {
    SharedRearCameraSet set;
    for (const std::string& item : items) addSharedRearCamera(set, item);
    return set;
}
