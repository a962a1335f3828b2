// zelt-settings-check's findings as one SARIF 2.1.0 log, the form review and
// CI systems read: one run for every file checked, the tool with every
// finding kind as a rule (from the table of kinds), one result per finding
// kept, and a notification for each file that cannot be read.
//
// Written as the files are checked: each file's results as it is added, the
// artifacts and the invocation at the end, so a run over many files holds
// none of their findings.
#ifndef ZELT_SETTINGS_SARIF_REPORT_H
#define ZELT_SETTINGS_SARIF_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "zelt_fileCheck.h"
#include "zelt_settingsFix.h"

namespace zelt_settings_check {

class SarifLog {
public:
    // Writes to `out` (nothing when null), which must stay open until
    // finish().
    explicit SarifLog(std::FILE* out);
    SarifLog(const SarifLog&) = delete;
    SarifLog& operator=(const SarifLog&) = delete;

    // One file's results, now.
    void add(const FileCheck& check);
    // One file's results under --fix: each rewrite in the fix of one result,
    // mostly of a finding it fixes (the bytes it deletes and the text it puts
    // there), and the file's artifact the SHA-256 of the bytes the rewrites
    // apply to.
    void add(const FileFix& fix);
    // The artifacts, the invocation with the run's exit status, and the end
    // of the log. False when a write failed, with errno as that write left
    // it.
    bool finish(int exitStatus);

    // How a file named on the command line is located: relative to the
    // current folder (uriBaseId %SRCROOT%) when it lies inside it, else an
    // absolute file: URI; standard input as "-". Percent-encoded.
    struct Location {
        std::string uri;
        bool underSourceRoot = false;
    };
    static Location locate(const std::string& file, const std::string& currentFolder);

private:
    void put(const std::string& s);
    void add(const FileCheck& check, const FileFix* fix);
    std::FILE* out_;
    bool ok_ = true;
    int error_ = 0;     // errno at the failed write
    std::string root_;  // the current folder
    size_t results_ = 0;
    struct Artifact {
        Location location;
        bool readable;
        size_t length;
        std::string sha256;  // under --fix
    };
    std::vector<Artifact> artifacts_;
    std::vector<std::string> notifications_;  // JSON objects
};

}  // namespace zelt_settings_check

#endif  // ZELT_SETTINGS_SARIF_REPORT_H
