#include "zelt_wholeFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

// Closes the descriptor however the read ends, memory exhaustion included:
// the caller may retry, and each failed attempt must not cost a descriptor.
struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

}  // namespace

bool readWholeFile(const char* path, std::unique_ptr<char[]>& buffer, size_t& length,
                   const std::function<void(const char* text, size_t length)>& arrived,
                   WholeFileFailure* failure) {
    const auto failed = [failure](int error, unsigned fileType) {
        if (failure != nullptr) *failure = WholeFileFailure{error, fileType};
        return false;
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
    const FdCloser closer{fd};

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

    // One buffer of the file's size and a spare byte: the read that returns 0
    // at the end then fits without a second, larger buffer. The buffer grows
    // only if the file grew since fstat.
    size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    capacity += 1;
    buffer.reset(new char[capacity]);
    length = 0;
    int readError = 0;
    for (;;) {
        if (length == capacity) {
            const size_t grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown]);
            std::memcpy(bigger.get(), buffer.get(), length);
            buffer = std::move(bigger);
            capacity = grown;
        }
        // In pieces, so each can be scanned while it is still in cache.
        const size_t want = capacity - length < kWholeFileReadPiece ? capacity - length : kWholeFileReadPiece;
        const ssize_t n = read(fd, buffer.get() + length, want);
        if (n > 0) {
            length += static_cast<size_t>(n);
            if (arrived) arrived(buffer.get(), length);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            readError = errno;
            break;
        }
    }
    if (readError == 0) return true;
    buffer.reset();
    return failed(readError, 0);
}

SettingsFileScan readAndScanSettingsFile(const char* path, std::unique_ptr<char[]>* keepText) {
    SharedCameraInfoScanner scanner;
    return readAndScanSettingsFile(path, scanner, keepText);
}

SettingsFileScan readAndScanSettingsFile(const char* path, SharedCameraInfoScanner& scanner,
                                         std::unique_ptr<char[]>* keepText) {
    SettingsFileScan file;
    std::unique_ptr<char[]> text;
    size_t scanned = 0;
    // Each piece is scanned as soon as it is read, while it is still in cache.
    file.read = readWholeFile(
        path, text, file.length,
        [&scanner, &scanned](const char* arrived, size_t length) {
            scanner.feed(arrived + scanned, length - scanned);
            scanned = length;
        },
        &file.failure);
    if (!file.read) {
        file.length = 0;
        if (keepText != nullptr) keepText->reset();
        return file;
    }
    scanner.finish();
    file.scan = scanner.take();
    if (keepText != nullptr) *keepText = std::move(text);
    return file;
}
