// Reads a file whole into one buffer, for the settings scanner, and the one
// call that reads and scans a settings file.
#ifndef ZELT_WHOLE_FILE_H
#define ZELT_WHOLE_FILE_H

#include <cstddef>
#include <functional>
#include <memory>

#include "zelt_settingsScanner.h"

// Reads the whole file at `path` into one buffer of its size (one byte more,
// to see the end of file without a second read into a larger buffer; the
// buffer grows only if the file grew meanwhile) and closes it. Returns false
// when the file cannot be opened, is not a regular file once symlinks are
// followed (a FIFO, a device, a folder), or a read fails: a partly read file
// is never handed on. Neither opening nor reading ever blocks: a read that
// would wait (EAGAIN) is a failed read; an interrupted open or read is
// retried. Throws only on memory exhaustion (from here or from `arrived`),
// and then too the file is closed.
//
// The file is read in pieces of at most kWholeFileReadPiece bytes; after each
// one, `arrived` (when set) is called with the buffer and the length read so
// far, while the new bytes are still in cache. The buffer may move between
// calls, its first bytes never change.
constexpr size_t kWholeFileReadPiece = 128 * 1024;
bool readWholeFile(const char* path, std::unique_ptr<char[]>& buffer, size_t& length,
                   const std::function<void(const char* text, size_t length)>& arrived = {});

// A settings file read whole and scanned piece by piece as it was read, the
// way the library reads the product settings. `read` is readWholeFile's
// answer; `length` and `scan` mean something only when it is true, and `scan`
// is the empty result when the file is empty. The text itself is freed before
// the call returns, unless `keepText` is given: then it is handed over there
// (its `length` bytes; null when the file could not be read).
// The product settings file the library reads: fixed, never configurable.
// zelt-settings-check reads it too when it is given no file.
#define ZELT_PRODUCT_SETTINGS_PATH "/odm/etc/krt/product_settings.xml"

struct SettingsFileScan {
    bool read = false;
    size_t length = 0;
    SharedCameraInfoScan scan;
};
SettingsFileScan readAndScanSettingsFile(const char* path, std::unique_ptr<char[]>* keepText = nullptr);

#endif  // ZELT_WHOLE_FILE_H
