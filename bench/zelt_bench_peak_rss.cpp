// Peak memory of one job in a fresh process, for comparing what building the
// registry costs against what merely reading the settings file costs.
//
//   zelt-bench-peak-rss base          load the libraries, do nothing else
//   zelt-bench-peak-rss floor FILE    read FILE whole into one buffer, search it once
//   zelt-bench-peak-rss registry      construct zeltSharedCameraInfo (reads the
//                                     fixed settings path; run in the device sandbox)
//
// Prints one line: "<mode> peak_kib=<VmHWM> file_bytes=<n>" and exits 0, or a
// reason on stderr and exits 1. Every mode is the same binary with the same
// libraries loaded, so their peaks differ only by the job itself.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "bench_io.h"
#include "device_facts.h"
#include "zelt_sensorCompatible.h"
#include "zelt_wholeFile.h"

int main(int argc, char** argv) {
    gKRTCtrlLogLevel = 6;
    const std::string mode = argc >= 2 ? argv[1] : "";
    long long fileBytes = 0;
    if (mode == "base" && argc == 2) {
    } else if (mode == "floor" && argc == 3) {
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if (!readWholeFile(argv[2], text, length)) {
            std::fprintf(stderr, "zelt-bench-peak-rss: cannot read %s\n", argv[2]);
            return 1;
        }
        const void* hit = memmem(text.get(), length, "sharedCameraInfo", 16);
        if (hit == nullptr) {
            std::fprintf(stderr, "zelt-bench-peak-rss: %s has no sharedCameraInfo\n", argv[2]);
            return 1;
        }
        fileBytes = static_cast<long long>(length);
    } else if (mode == "registry" && argc == 2) {
        struct stat st;
        if (stat(zelt_test::kSettingsPath, &st) == 0) fileBytes = st.st_size;
        zeltSharedCameraInfo info;
        if (!info.getRearMasterSharedInfo() || !info.getRearTeleSharedInfo()) {
            std::fprintf(stderr, "zelt-bench-peak-rss: the registry found no master and tele\n");
            return 1;
        }
    } else {
        std::fprintf(stderr, "usage: zelt-bench-peak-rss base | floor FILE | registry\n");
        return 1;
    }
    std::printf("%s peak_kib=%ld file_bytes=%lld\n", mode.c_str(), zelt_bench::peakRssKiB(), fileBytes);
    return 0;
}
