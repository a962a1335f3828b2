// The one hash of the SARIF log's fingerprints: FNV-1a, 64 bits. Not for
// security, only to tell results apart from one run to the next; both of a
// result's fingerprints (its message and its line) take it from here.
#ifndef ZELT_SETTINGS_FNV_H
#define ZELT_SETTINGS_FNV_H

#include <cstdint>
#include <string_view>

namespace zelt_settings_check {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;

// `h` carried on over `bytes`.
inline uint64_t fnv1a(uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_FNV_H
