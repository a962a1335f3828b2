/*
 * Looks up settings items in the shared rear camera table by exact text; an item matching no row
 * gives null.
 */
#include "zelt_sharedRearCameras.h"

const SharedRearCamera* sharedRearCameraOf(std::string_view item) {
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        if (item == rear.item) return &rear;
    }
    return nullptr;
}

SharedRearCameraSet sharedRearCamerasOf(const std::vector<std::string>& items) {
    return sharedRearCamerasOf(items, [](const std::string& item) -> const std::string& { return item; });
}
