#include "zelt_wholeFile.h"

#include <errno.h>

#include <cstring>
#include <utility>

bool readWholeFile(const char* path, std::unique_ptr<char[]>& buffer, size_t& length,
                   const std::function<void(const char* text, size_t length)>& arrived,
                   WholeFileFailure* failure) {
    size_t size = 0;
    const int fd = openSettingsFile(path, failure, &size);
    if (fd < 0) return false;
    const SettingsFileDescriptor closer(fd);

    // One buffer of the file's size and a spare byte: the read that returns 0
    // at the end then fits without a second, larger buffer. The buffer grows
    // only if the file grew since it was opened.
    size_t capacity = size + 1;
    buffer.reset(new char[capacity]);
    length = 0;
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
        const ssize_t n = readSettingsFile(fd, buffer.get() + length, want);
        if (n == 0) return true;
        if (n < 0) {
            if (failure != nullptr) *failure = WholeFileFailure{errno, 0};
            buffer.reset();
            return false;
        }
        length += static_cast<size_t>(n);
        if (arrived) arrived(buffer.get(), length);
    }
}

SettingsFileScan readAndScanWholeFile(const char* path, SharedCameraInfoScanner& scanner,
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
