// Host stand-in for the device's log-control component. On a device the
// platform's own component provides these two symbols; this one exists only so
// the library can be loaded and exercised on a Linux host.
#include "zelt_logControl.h"

#include <android/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Host default: 4, so warnings and errors show and debug lines do not. The
// environment variable KRT_CTRL_LOG_LEVEL overrides it at load; callers may
// also assign the variable directly at any time.
int gKRTCtrlLogLevel = 4;

// Prints the last path component, which is what a log line needs.
const char* get_filename(const char* path) {
    if (path == nullptr) return "?";
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

namespace {

__attribute__((constructor)) void initHostLogControl() {
    // liblog's host default minimum priority (INFO) would hide debug lines that
    // the library's own gate lets through; the gate is the only filter wanted.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);

    if (const char* env = std::getenv("KRT_CTRL_LOG_LEVEL")) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(env, &end, 10);
        if (errno == 0 && end != env && *end == '\0' && value >= INT_MIN && value <= INT_MAX) {
            gKRTCtrlLogLevel = static_cast<int>(value);
        }
    }
}

}  // namespace
