// How far an item is from a recognised one, for "did you mean" hints.
#ifndef ZELT_SETTINGS_EDIT_DISTANCE_H
#define ZELT_SETTINGS_EDIT_DISTANCE_H

#include <cstddef>
#include <string>

namespace zelt_settings_check {

// Edit distance of the texts, case aside, or 3 when it is more than 2.
size_t editDistanceUpTo2(const std::string& a, const char* b);

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_EDIT_DISTANCE_H
