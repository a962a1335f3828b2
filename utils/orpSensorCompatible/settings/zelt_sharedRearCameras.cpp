#include "zelt_sharedRearCameras.h"

const SharedRearCamera* sharedRearCameraOf(std::string_view item) {
    for (const SharedRearCamera& rear : kSharedRearCameras) {
        if (item == rear.item) return &rear;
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

SharedRearCameraSet sharedRearCamerasOf(const std::vector<std::string>& items) {
    return sharedRearCamerasOf(items, [](const std::string& item) -> const std::string& { return item; });
}
