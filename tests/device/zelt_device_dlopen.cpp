// zelt-device-dlopen: loads a shared library the way the device's loader
// would for a caller, optionally after another one has been loaded first, and
// says whether it worked.
//
//   zelt-device-dlopen [--first LIB] LIBRARY
//
// A library loaded with --first is found by its soname before any search
// path, which lets a test put a log-control component of its choosing in
// front of the real one. Prints "first ok" / "first failed: <dlerror>" for
// --first and "load ok" / "load failed: <dlerror>" for LIBRARY on stdout;
// exits 0 when LIBRARY loaded, 1 when it did not, 2 on bad usage.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int i = 1;
    if (argc >= 3 && std::strcmp(argv[i], "--first") == 0) {
        void* first = dlopen(argv[i + 1], RTLD_NOW | RTLD_GLOBAL);
        if (first == nullptr) {
            std::printf("first failed: %s\n", dlerror());
            return 2;
        }
        std::printf("first ok\n");
        i += 2;
    }
    if (i + 1 != argc) {
        std::fprintf(stderr, "usage: zelt-device-dlopen [--first LIB] LIBRARY\n");
        return 2;
    }
    void* lib = dlopen(argv[i], RTLD_NOW);
    if (lib == nullptr) {
        std::printf("load failed: %s\n", dlerror());
        return 1;
    }
    std::printf("load ok\n");
    return 0;
}
