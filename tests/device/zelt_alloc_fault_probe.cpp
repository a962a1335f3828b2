// zelt-alloc-fault-probe: a caller of the real library, linked like any other
// but with the allocation-failure fixture in place of the C++ library's
// operator new, for what memory exhaustion leaves behind and for settings
// paths that, read naively, would allocate without end.
//
//   zelt-alloc-fault-probe [--level N] [--alarm S] each-allocation
//   zelt-alloc-fault-probe [--level N] [--alarm S] capped MIB
//
// --alarm S ends the process by SIGALRM after S seconds: a liveness guard for
// tests whose failure would be a call that never returns.
//
// The first line is "probe exceptions=1" or "probe exceptions=0": whether this
// program, compiled like the library, has exceptions.
//
// each-allocation: for n = 1, 2, ...: makes the nth allocation from then on
//   fail and asks for the registry (getSharedCameraInfo). One line per
//   attempt, "attempt N armed" before the call, then
//     "attempt N bad_alloc calls=C fds=B/A blocks=B/A"
//   when std::bad_alloc reached this caller, or
//     "attempt N built calls=C fds=B/A blocks=B/A master=M ultrawide=U tele=T types=..."
//   when the construction succeeded, which ends the run. C is the number of
//   allocations the attempt made, B and A the open descriptors (entries of
//   /proc/self/fd) and the live operator-new blocks before and after it.
//   Without exceptions (as on the device) there is no handler: the first
//   failure ends the process.
// capped MIB: lets at most MIB mebibytes be held through operator new, then
//   asks for the registry: "registry master=... types=..." or
//   "registry bad_alloc", then "fds B/A": the open descriptors before and
//   after.
//
// Exit status: 0, or 2 on bad usage.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "zelt_logControl.h"
#include "zelt_sensorCompatible.h"

namespace {

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "zelt-alloc-fault-probe: %s\n", why);
    std::exit(2);
}

// Open descriptors, the one reading the folder left out. Uses no operator new.
int openDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (std::atoi(e->d_name) == dirfd(d)) continue;
        ++n;
    }
    closedir(d);
    return n;
}

std::string registryText(zeltSharedCameraInfo* info) {
    std::string types;
    for (ZCameraType t : info->getSharedCameraType()) {
        if (!types.empty()) types += ',';
        types += std::to_string(static_cast<int>(t));
    }
    return std::string("master=") + (info->getRearMasterSharedInfo() ? "1" : "0") +
           " ultrawide=" + (info->getRearUltraWideSharedInfo() ? "1" : "0") +
           " tele=" + (info->getRearTeleSharedInfo() ? "1" : "0") + " types=" + types;
}

// Asks for the registry; false when std::bad_alloc came back instead.
bool useRegistry(zeltSharedCameraInfo*& info) {
#if defined(__cpp_exceptions)
    try {
        info = zeltSharedCameraInfo::getSharedCameraInfo();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
#else
    info = zeltSharedCameraInfo::getSharedCameraInfo();
    return true;
#endif
}

void eachAllocation() {
    for (unsigned long n = 1;; ++n) {
        std::printf("attempt %lu armed\n", n);
        std::fflush(stdout);  // the attempt may end the process
        const int fdsBefore = openDescriptors();
        const long blocksBefore = zelt_alloc_fault::liveBlocks();
        zelt_alloc_fault::failNth(n);
        zeltSharedCameraInfo* info = nullptr;
        const bool built = useRegistry(info);
        const unsigned long calls = zelt_alloc_fault::callsSinceArmed();
        zelt_alloc_fault::failNth(0);
        const long blocksAfter = zelt_alloc_fault::liveBlocks();
        const int fdsAfter = openDescriptors();
        std::printf("attempt %lu %s calls=%lu fds=%d/%d blocks=%ld/%ld%s%s\n", n,
                    built ? "built" : "bad_alloc", calls, fdsBefore, fdsAfter, blocksBefore, blocksAfter,
                    built ? " " : "", built ? registryText(info).c_str() : "");
        std::fflush(stdout);
        if (built) return;
    }
}

void capped(long mib) {
    if (mib < 1) usage("capped: MIB >= 1");
    const int fdsBefore = openDescriptors();
    zelt_alloc_fault::capLiveBytes(static_cast<size_t>(mib) << 20);
    zeltSharedCameraInfo* info = nullptr;
    const bool built = useRegistry(info);
    zelt_alloc_fault::capLiveBytes(0);
    const int fdsAfter = openDescriptors();
    std::printf("registry %s\n", built ? registryText(info).c_str() : "bad_alloc");
    std::printf("fds %d/%d\n", fdsBefore, fdsAfter);
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--level") == 0) {
        gKRTCtrlLogLevel = std::atoi(argv[i + 1]);
        i += 2;
    }
    if (i + 1 < argc && std::strcmp(argv[i], "--alarm") == 0) {
        alarm(static_cast<unsigned>(std::atoi(argv[i + 1])));
        i += 2;
    }
    if (i >= argc) usage("usage: zelt-alloc-fault-probe [--level N] each-allocation | capped MIB");
#if defined(__cpp_exceptions)
    std::printf("probe exceptions=1\n");
#else
    std::printf("probe exceptions=0\n");
#endif
    const std::string command = argv[i];
    if (command == "each-allocation" && i + 1 == argc) {
        eachAllocation();
    } else if (command == "capped" && i + 2 == argc) {
        capped(std::atol(argv[i + 1]));
    } else {
        usage("usage: zelt-alloc-fault-probe [--level N] each-allocation | capped MIB");
    }
    return 0;
}
