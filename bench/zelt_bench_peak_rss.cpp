// Peak memory of one job in a fresh process, for comparing what building the
// registry costs against what merely reading the settings file costs.
//
//   zelt-bench-peak-rss base [LABEL]          load the libraries, do nothing else
//   zelt-bench-peak-rss floor FILE [LABEL]    read FILE whole into one buffer, search it once
//   zelt-bench-peak-rss registry [LABEL]      construct zeltSharedCameraInfo (reads the
//                                             fixed settings path; run in the device sandbox)
//
// Prints one line: "<label> peak_kib=<VmHWM> file_bytes=<n>" (the label is the
// mode unless given) and exits 0, or a reason on stderr and exits 1. Every
// mode is the same binary with the same libraries loaded, so their peaks
// differ only by the job itself. The registry must find the master and tele
// cameras shared, or none from an empty file.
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
    const int operands = mode == "floor" ? 1 : 0;
    if (argc != 2 + operands && argc != 3 + operands) {
        std::fprintf(stderr, "usage: zelt-bench-peak-rss base | floor FILE | registry [LABEL]\n");
        return 1;
    }
    const std::string label = argc == 3 + operands ? argv[2 + operands] : mode;
    long long fileBytes = 0;
    if (mode == "base") {
    } else if (mode == "floor") {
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
    } else if (mode == "registry") {
        struct stat st;
        if (stat(zelt_test::kSettingsPath, &st) == 0) fileBytes = st.st_size;
        zeltSharedCameraInfo info;
        const bool expected = fileBytes == 0 ? !info.getRearSensorInfo()
                                             : info.getRearMasterSharedInfo() && info.getRearTeleSharedInfo();
        if (!expected) {
            std::fprintf(stderr,
                         "zelt-bench-peak-rss: the registry found other cameras than the file lists\n");
            return 1;
        }
    } else {
        std::fprintf(stderr, "usage: zelt-bench-peak-rss base | floor FILE | registry [LABEL]\n");
        return 1;
    }
    std::printf("%s peak_kib=%ld file_bytes=%lld\n", label.c_str(), zelt_bench::peakRssKiB(), fileBytes);
    return 0;
}
