// The product settings file: its fixed path, which files are read at all,
// and the library's read of it, streamed through the scanner in one fixed
// buffer. The tools that need the file's bytes read it whole
// (zelt_wholeFile.h, beside the comparison) under the same rule.
#ifndef ZELT_SETTINGS_FILE_H
#define ZELT_SETTINGS_FILE_H

#include <sys/types.h>

#include <cstddef>

#include "zelt_settingsScanner.h"

// The product settings file the library reads: fixed, never configurable.
// zelt-settings-check reads it too when it is given no file.
#define ZELT_PRODUCT_SETTINGS_PATH "/odm/etc/krt/product_settings.xml"

// Why a file was not read, as the system said it when it happened (a second
// look at the path later could see another file): the error of the open,
// fstat or read that failed, or, for a file that opened but is not a regular
// one, no error and its type.
struct SettingsFileFailure {
    int error = 0;          // errno; 0 when the file is not a regular file
    unsigned fileType = 0;  // its S_IFMT bits, when error is 0
};

// Opens `path` for reading when it is a regular file once symlinks are
// followed (not a FIFO, a device, a folder), and returns the descriptor,
// with the file's size at that moment in `size` when given; else -1, with
// why in `failure` when given. An interrupted open is retried. The
// descriptor never waits: a read that would wait for data fails (EAGAIN).
int openSettingsFile(const char* path, SettingsFileFailure* failure, size_t* size = nullptr);

// read(), retried while a signal interrupts it: the bytes read, 0 at the
// end of the file, or -1 with errno set.
ssize_t readSettingsFile(int fd, char* buffer, size_t length);

// Closes the descriptor however the scope ends, memory exhaustion included:
// the caller may retry, and each failed attempt must not cost a descriptor.
class SettingsFileDescriptor {
public:
    explicit SettingsFileDescriptor(int fd) : fd_(fd) {}
    SettingsFileDescriptor(const SettingsFileDescriptor&) = delete;
    SettingsFileDescriptor& operator=(const SettingsFileDescriptor&) = delete;
    ~SettingsFileDescriptor();
    // Hands the descriptor over: it is no longer closed here.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A settings file read to its end and scanned as it was read. `length` and
// `scan` mean something only when `read` is true; `scan` is the empty result
// for an empty file. `failure` says why it was not read. A read that fails
// part-way is no read: what was scanned until then is dropped with it.
struct SettingsFileScan {
    bool read = false;
    size_t length = 0;
    SharedCameraInfoScan scan;
    SettingsFileFailure failure;
};

// The library's read: pieces of at most kSettingsReadBuffer bytes into one
// buffer of that size, each scanned before the next is read, so that the
// memory it takes does not grow with the file (only with the items it
// takes). Throws only on memory exhaustion, and then too the file is closed.
constexpr size_t kSettingsReadBuffer = 64 * 1024;
SettingsFileScan readAndScanSettingsFile(const char* path);

#endif  // ZELT_SETTINGS_FILE_H
