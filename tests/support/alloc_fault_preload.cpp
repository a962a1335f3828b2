// The preloaded form of the allocation-failure fixture: arms it from
// ZELT_ALLOC_FAULT_NTH just before the program's main() runs, so only the
// program's own work is counted, not the loading and initialising of its
// libraries. With ZELT_ALLOC_FAULT_REPORT set, the number of operator new
// calls since then is printed on stderr when the program exits normally;
// with ZELT_ALLOC_FAULT_LIBXML2 set, libxml2's allocations are counted too.
// glibc starts every dynamically linked program through __libc_start_main;
// this wraps the main() it is handed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "alloc_fault.h"

namespace {

using MainFn = int (*)(int, char**, char**);
MainFn gRealMain = nullptr;

void reportCalls() {
    std::fprintf(stderr, "zelt-alloc-fault: %lu operator new calls\n", zelt_alloc_fault::callsSinceArmed());
}

using MemSetupFn = int (*)(void (*)(void*), void* (*)(size_t), void* (*)(void*, size_t),
                           char* (*)(const char*));

// main() is called the way glibc calls it, with the environment as a third
// argument whatever the program declared (which clang's check of calls
// through function pointers would report).
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
int mainArmed(int argc, char** argv, char** envp) {
    if (std::getenv("ZELT_ALLOC_FAULT_LIBXML2") != nullptr) {
        const MemSetupFn memSetup = reinterpret_cast<MemSetupFn>(dlsym(RTLD_DEFAULT, "xmlMemSetup"));
        if (memSetup == nullptr || !zelt_alloc_fault::countLibxml2(memSetup)) {
            std::fprintf(stderr, "zelt-alloc-fault: cannot count libxml2's allocations: %s\n",
                         memSetup == nullptr ? "no xmlMemSetup in the program" : "xmlMemSetup refused");
            std::exit(125);
        }
    }
    const char* nth = std::getenv("ZELT_ALLOC_FAULT_NTH");
    zelt_alloc_fault::failNth(nth != nullptr ? std::strtoul(nth, nullptr, 10) : 0);
    if (std::getenv("ZELT_ALLOC_FAULT_REPORT") != nullptr) std::atexit(reportCalls);
    return gRealMain(argc, argv, envp);
}

}  // namespace

using StartMainFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);

extern "C" __attribute__((visibility("default"))) int __libc_start_main(MainFn main, int argc, char** argv,
                                                                        void (*init)(), void (*fini)(),
                                                                        void (*rtldFini)(), void* stackEnd) {
    gRealMain = main;
    const StartMainFn real = reinterpret_cast<StartMainFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
    if (real == nullptr) std::abort();
    return real(mainArmed, argc, argv, init, fini, rtldFini, stackEnd);
}
