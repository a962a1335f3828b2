// Reads a file whole into one buffer, for what needs the file's bytes after
// the read: the checker, which places what it reports in the text, and the
// device test. The same files are read as the library reads
// (openSettingsFile, zelt_settingsFile.h); the library itself streams its
// settings through a fixed buffer and links none of this.
#ifndef ZELT_WHOLE_FILE_H
#define ZELT_WHOLE_FILE_H

#include <cstddef>
#include <functional>
#include <memory>

#include "zelt_settingsFile.h"
#include "zelt_settingsScanner.h"

// Why readWholeFile failed (see SettingsFileFailure).
using WholeFileFailure = SettingsFileFailure;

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

// A settings file read whole with readWholeFile, each piece fed to `scanner`
// as it arrives (while it is still in cache). The text is handed over in
// `keepText` when given (its `length` bytes; null when not read), else freed
// before the call returns.
SettingsFileScan readAndScanWholeFile(const char* path, SharedCameraInfoScanner& scanner,
                                      std::unique_ptr<char[]>* keepText);

#endif  // ZELT_WHOLE_FILE_H
