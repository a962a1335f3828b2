// zelt-open-probe: opens a path for reading as the library opens its settings
// file (O_RDONLY | O_NONBLOCK | O_CLOEXEC) and closes it again; reads nothing.
// For the tests that must first know whether the device sandbox lets a
// program open a path at all: built for the target like the other probes
// (and with the same C++ library), so it also answers on a cross build
// behind the emulator, where a host shell cannot run.
//
//   zelt-open-probe PATH
//
// Exit status: 0 opened; 1 not, with "zelt-open-probe: PATH: REASON" on
// stderr; 2 bad usage.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelt-open-probe PATH\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "zelt-open-probe: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    close(fd);
    return 0;
}
