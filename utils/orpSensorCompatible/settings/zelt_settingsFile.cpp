#include "zelt_settingsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

int openSettingsFile(const char* path, SettingsFileFailure* failure, size_t* size) {
    const auto failed = [failure](int error, unsigned fileType) {
        if (failure != nullptr) *failure = SettingsFileFailure{error, fileType};
        return -1;
    };
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for
    // one forever, and with it every thread waiting for the registry.
    // A file system may interrupt an open like a read; giving up then would
    // leave nothing shared for the life of the process.
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(errno, 0);
    SettingsFileDescriptor closer(fd);

    // Only a regular file (the path's target, symlinks followed) is read: a
    // FIFO or a device such as /dev/zero may never end.
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(errno, 0);
    if (!S_ISREG(st.st_mode)) return failed(0, static_cast<unsigned>(st.st_mode & S_IFMT));
    // The descriptor stays non-blocking for the reads too: disk files ignore
    // the flag, but a "regular" file whose reads wait for data (some /proc
    // files) would otherwise hold up first use, and every thread waiting for
    // it, indefinitely. Such a file answers EAGAIN, a read error like any
    // other.
    if (size != nullptr) *size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    return closer.release();
}

SettingsFileDescriptor::~SettingsFileDescriptor() {
    if (fd_ >= 0) close(fd_);
}

ssize_t readSettingsFile(int fd, char* buffer, size_t length) {
    ssize_t n;
    do {
        n = read(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

SettingsFileScan readAndScanSettingsFile(const char* path) {
    SettingsFileScan file;
    const int fd = openSettingsFile(path, &file.failure);
    if (fd < 0) return file;
    const SettingsFileDescriptor closer(fd);
    SharedCameraInfoScanner scanner;
    const std::unique_ptr<char[]> buffer(new char[kSettingsReadBuffer]);
    size_t length = 0;
    for (;;) {
        const ssize_t n = readSettingsFile(fd, buffer.get(), kSettingsReadBuffer);
        if (n == 0) break;
        if (n < 0) {
            file.failure = SettingsFileFailure{errno, 0};
            return file;
        }
        length += static_cast<size_t>(n);
        scanner.feed(buffer.get(), static_cast<size_t>(n));
    }
    scanner.finish();
    file.read = true;
    file.length = length;
    file.scan = scanner.take();
    return file;
}
