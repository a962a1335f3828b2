/*
 * Reads a file into one growing buffer and scans the text while it arrives. After each successful
 * read, readWholeFile passes the text so far to a callback, which feeds the scanner. The scanner
 * is finished and its result taken only after end of file; a failed read leaves the scan empty.
 */
#include "zelt_wholeFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

bool readWholeFile(const char* path, std::unique_ptr<char[]>& buffer, size_t& length,
                   const std::function<void(const char* text, size_t length)>& arrived) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;

    struct stat st;
    size_t capacity = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        capacity = static_cast<size_t>(st.st_size);
    }
    // A 10-byte file gets 11 bytes, so the read that returns 0 still has room. With no usable
    // size, capacity starts at 1 and doubles.
    capacity += 1;
    buffer.reset(new char[capacity]);
    length = 0;
    bool ok = true;
    for (;;) {
        if (length == capacity) {
            const size_t grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown]);
            std::memcpy(bigger.get(), buffer.get(), length);
            buffer = std::move(bigger);
            capacity = grown;
        }
        const size_t want = capacity - length < kWholeFileReadPiece ? capacity - length
                                                                    : kWholeFileReadPiece;
        const ssize_t n = read(fd, buffer.get() + length, want);
        if (n > 0) {
            length += static_cast<size_t>(n);
            if (arrived) arrived(buffer.get(), length);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    close(fd);
    // `length` keeps the partial count here, so the caller must reset it.
    if (!ok) buffer.reset();
    return ok;
}

SettingsFileScan readAndScanSettingsFile(const char* path, std::unique_ptr<char[]>* keepText) {
    SettingsFileScan file;
    std::unique_ptr<char[]> text;
    // Each piece is scanned as soon as it is read, while it is still in cache.
    SharedCameraInfoScanner scanner;
    // Each call passes the text from its start, not just the new piece, because growing the buffer
    // may have moved it.
    file.read = readWholeFile(path, text, file.length, [&scanner](const char* arrived, size_t length) {
        scanner.feed(arrived, length);
    });
    if (!file.read) {
        file.length = 0;
        if (keepText != nullptr) keepText->reset();
        return file;
    }
    scanner.finish(text.get(), file.length);
    file.scan = scanner.take();
    if (keepText != nullptr) *keepText = std::move(text);
    return file;
}
