// Reads a file whole into one buffer, for the settings scanner, and the one
// call that reads and scans a settings file.
#ifndef ZELT_WHOLE_FILE_H
#define ZELT_WHOLE_FILE_H

#include <cstddef>
#include <functional>
#include <memory>

#include "zelt_settingsScanner.h"

// The product settings file the library reads: fixed, never configurable.
// zelt-settings-check reads it too when it is given no file.
#define ZELT_PRODUCT_SETTINGS_PATH "/odm/etc/krt/product_settings.xml"

// Why readWholeFile failed, as the system said it when it happened (a
// second look at the path later could see another file): the error of the
// open, fstat or read that failed, or, for a file that opened but is not a
// regular one, no error and its type.
struct WholeFileFailure {
    int error = 0;          // errno; 0 when the file is not a regular file
    unsigned fileType = 0;  // its S_IFMT bits, when error is 0
};

// Reads the whole file at `path` into `buffer` (`length` bytes) and closes it.
// Returns false when the file cannot be opened, is not a regular file once
// symlinks are followed (a FIFO, a device, a folder), or a read fails: a
// partly read file is never handed on; `failure` (when given) says why.
// Never waits on the file: a read that would wait is a failed read; an
// interrupted open or read is retried. Throws only on memory exhaustion (from
// here or from `arrived`), and then too the file is closed.
//
// After each piece of at most kWholeFileReadPiece bytes, `arrived` (when set)
// is called with the buffer and the length read so far. The buffer may move
// between calls; its first bytes never change.
constexpr size_t kWholeFileReadPiece = 128 * 1024;
bool readWholeFile(const char* path, std::unique_ptr<char[]>& buffer, size_t& length,
                   const std::function<void(const char* text, size_t length)>& arrived = {},
                   WholeFileFailure* failure = nullptr);

// A settings file read whole and scanned as it was read, the way the library
// reads the product settings. `length` and `scan` mean something only when
// `read` is true; `scan` is the empty result for an empty file. `failure`
// says why it was not read.
struct SettingsFileScan {
    bool read = false;
    size_t length = 0;
    SharedCameraInfoScan scan;
    WholeFileFailure failure;
};
// The text is freed before the call returns, unless `keepText` is given: it
// is then handed over there (its `length` bytes; null when not read).
SettingsFileScan readAndScanSettingsFile(const char* path, std::unique_ptr<char[]>* keepText = nullptr);
// The same with a scanner of the caller's (one that takes items its own way).
SettingsFileScan readAndScanSettingsFile(const char* path, SharedCameraInfoScanner& scanner,
                                         std::unique_ptr<char[]>* keepText);

#endif  // ZELT_WHOLE_FILE_H
