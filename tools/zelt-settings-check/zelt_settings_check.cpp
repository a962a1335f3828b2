// zelt-settings-check: shows how libzelt.orp.sensor.compatible.so reads a
// product settings file beside what an XML reader makes of it, and warns
// where the two part ways.
//
//   zelt-settings-check [--json | --fix [--in-place]] [--quiet] [--sarif FILE] [FILE...]
//
// No FILE: the device's /odm/etc/krt/product_settings.xml; "-" is standard
// input. Exit status: 0 no findings in any file, 1 findings, 2 bad usage, a
// file that cannot be read (one line on stderr with the system's reason, and
// with --json a JSON line too; the other files are still checked), a report
// that cannot be written, or out of memory. --help says all this.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zelt_sarifReport.h"
#include "zelt_settingsComparison.h"
#include "zelt_settingsFix.h"
#include "zelt_version.h"
#include "zelt_wholeFile.h"  // ZELT_PRODUCT_SETTINGS_PATH, the path the library reads

namespace {

constexpr char kUsage[] =
    "usage: zelt-settings-check [--json | --fix [--in-place]] [--quiet] [--sarif FILE] [FILE...]\n";

void write(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Where memory truly runs out (operator new, through this new-handler, or
// libxml2, through the check's result): a line that says so and exit 2, as
// for a file that cannot be read, never an abort (the tool is built without
// exceptions) and never a report of what an incomplete reading would say.
// What is written to stdout so far is left as it is.
[[noreturn]] void outOfMemory() {
    std::fflush(stdout);
    static const char kMessage[] = "zelt-settings-check: out of memory\n";
    const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)written;
    _exit(2);
}

std::string help() {
    std::string out = kUsage;
    out +=
        "\n"
        "Shows how libzelt.orp.sensor.compatible.so reads each settings FILE beside\n"
        "what an XML reader (libxml2) makes of it, and warns where the two part ways.\n"
        "No FILE: the file the library reads on the device, " ZELT_PRODUCT_SETTINGS_PATH
        ".\n"
        "A FILE of - is standard input, read to its end and reported as -.\n"
        "\n"
        "Output, for each file: its findings, one a line as\n"
        "  FILE:LINE:COL: warning: MESSAGE [KIND]\n"
        "each followed by the line of the file and a caret under the column, then\n"
        "the library's reading, the XML reading, and the number of findings.\n"
        "  --json          one JSON object a line for each file instead\n"
        "  --quiet         the findings alone (with --json, the lines of the files\n"
        "                  that have findings): nothing for a clean file\n"
        "  --sarif FILE    also one SARIF 2.1.0 log of every file checked, to FILE\n"
        "                  (- for standard output, in place of the report)\n"
        "  --fix           rewrite what makes the library misread each FILE, and only\n"
        "                  that: write the rewrites as a unified diff to stdout\n"
        "                  (for patch -p1 or git apply), a note for each deleted\n"
        "                  attribute and the findings left to stderr; a rewrite\n"
        "                  is made only if the file checked again has the same\n"
        "                  XML reading and fewer findings, none of them new\n"
        "  --in-place      with --fix, write each FILE fixed over itself instead\n"
        "                  (atomically, if it is unchanged since it was read)\n"
        "  --version       the version, and nothing else\n"
        "  -h, --help      this text\n"
        "\n"
        "Finding kinds:\n";
    for (size_t i = 0; i < zelt_settings_check::kFindingKindCount; ++i) {
        const zelt_settings_check::FindingKindInfo& k = zelt_settings_check::kFindingKinds[i];
        std::string name = k.name;
        name.resize(22, ' ');
        out += "  " + name + k.summary + "\n";
    }
    out +=
        "\n"
        "Exit status: 0 no findings in any file; 1 findings; 2 bad usage, a file\n"
        "that cannot be read (one line on stderr with the reason, and with --json a\n"
        "JSON line {\"file\",\"readable\":false,\"reason\"}; the other files are still\n"
        "checked), a report that cannot be written, or out of memory. With --fix:\n"
        "0 no finding left in any file, 1 findings left, 2 as above or a file that\n"
        "changed while --in-place fixed it (it is left as it is).\n";
    return out;
}

// --fix: each file's diff on stdout (or the file rewritten in place), its
// notes and the findings left on stderr, as the checks are made.
int fixFiles(const std::vector<std::string>& files, bool inPlace, bool quiet,
             zelt_settings_check::SarifLog& sarif, bool& written) {
    int status = 0;
    for (const std::string& file : files) {
        const zelt_settings_check::FileFix fix = zelt_settings_check::fixFile(file);
        const zelt_settings_check::FileCheck& check = fix.check;
        if (check.outOfMemory) outOfMemory();
        sarif.add(fix);
        if (!check.readable) {
            std::fprintf(stderr, "zelt-settings-check: %s: cannot be read: %s\n", file.c_str(),
                         check.reason.c_str());
            status = 2;
            continue;
        }
        if (inPlace) {
            std::string reason, note;
            if (!zelt_settings_check::replaceInPlace(file, fix, reason, note)) {
                std::fprintf(stderr, "zelt-settings-check: %s: not fixed in place: %s\n", file.c_str(),
                             reason.c_str());
                status = 2;
                continue;
            }
            if (!quiet && !note.empty()) std::fprintf(stderr, "%s: note: %s\n", file.c_str(), note.c_str());
        } else if (!zelt_settings_check::writeUnifiedDiff(fix, stdout)) {
            written = false;
            break;
        }
        if (!quiet) zelt_settings_check::writeFixNotes(fix, stderr);
        zelt_settings_check::writeFindingsLeft(fix, inPlace, stderr);
        if (fix.leftCount() != 0 && status == 0) status = 1;
    }
    return status;
}

// Whether `path` is this run's standard input under another name
// (/dev/stdin, /dev/fd/0, /proc/self/fd/0, the file it comes from).
bool isStandardInput(const std::string& path) {
    struct stat in = {}, named = {};
    return ::fstat(STDIN_FILENO, &in) == 0 && ::stat(path.c_str(), &named) == 0 &&
           in.st_dev == named.st_dev && in.st_ino == named.st_ino;
}

int usageError(const std::string& why) {
    std::fprintf(stderr, "zelt-settings-check: %s; %s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(outOfMemory);
    zelt_settings_check::ReportOptions options;
    const char* sarifPath = nullptr;
    bool fix = false;
    bool inPlace = false;
    bool optionsDone = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!optionsDone && std::strcmp(a, "--") == 0) {
            optionsDone = true;
        } else if (!optionsDone && std::strcmp(a, "--json") == 0) {
            options.json = true;
        } else if (!optionsDone && std::strcmp(a, "--quiet") == 0) {
            options.quiet = true;
        } else if (!optionsDone && std::strcmp(a, "--fix") == 0) {
            fix = true;
        } else if (!optionsDone && std::strcmp(a, "--in-place") == 0) {
            inPlace = true;
        } else if (!optionsDone && std::strcmp(a, "--sarif") == 0) {
            if (i + 1 >= argc) return usageError("--sarif needs a FILE");
            sarifPath = argv[++i];
        } else if (!optionsDone && std::strcmp(a, "--version") == 0) {
            std::printf("zelt-settings-check %s\n", ZELT_VERSION);
            return 0;
        } else if (!optionsDone && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
            write(help());
            return 0;
        } else if (!optionsDone && a[0] == '-' && a[1] != '\0') {
            return usageError(std::string("unknown option ") + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) files.push_back(ZELT_PRODUCT_SETTINGS_PATH);
    const bool sarifOnStdout = sarifPath != nullptr && std::strcmp(sarifPath, "-") == 0;
    if (sarifOnStdout && options.json)
        return usageError("--sarif - and --json both write to standard output");
    if (inPlace && !fix) return usageError("--in-place is for --fix");
    if (fix && options.json) return usageError("--fix writes a diff, not --json");
    if (fix && sarifOnStdout && !inPlace)
        return usageError("--sarif - and --fix's diff both write to standard output");
    if (inPlace) {
        for (const std::string& file : files) {
            if (file == zelt_settings_check::kStandardInput || isStandardInput(file))
                return usageError("--in-place cannot write standard input back");
        }
    }
    std::FILE* sarifFile = nullptr;
    if (sarifPath != nullptr) {
        sarifFile = sarifOnStdout ? stdout : std::fopen(sarifPath, "w");
        if (sarifFile == nullptr) {
            std::fprintf(stderr, "zelt-settings-check: %s: cannot be written: %s\n", sarifPath,
                         std::strerror(errno));
            return 2;
        }
    }

    if (!zelt_settings_check::initialise()) outOfMemory();
    zelt_settings_check::SarifLog sarif(sarifFile);
    int status = 0;
    bool written = true;
    if (fix) {
        status = fixFiles(files, inPlace, options.quiet, sarif, written);
        files.clear();
    }
    for (const std::string& file : files) {
        const zelt_settings_check::FileCheck check = zelt_settings_check::checkFile(file);
        if (check.outOfMemory) outOfMemory();
        if (!check.readable) {
            std::fprintf(stderr, "zelt-settings-check: %s: cannot be read: %s\n", file.c_str(),
                         check.reason.c_str());
            status = 2;
        } else if (check.findingCount() != 0 && status == 0) {
            status = 1;
        }
        if (sarifFile != nullptr) sarif.add(check);
        // Written as it is made: the report of a file of millions of items
        // is never held whole.
        if (!sarifOnStdout) written = zelt_settings_check::writeReport(check, options, stdout);
        if (!written) break;
    }
    if (sarifFile != nullptr) {
        const bool sarifWritten =
            sarif.finish(status) && std::fflush(sarifFile) == 0 && !std::ferror(sarifFile);
        if (!sarifOnStdout && std::fclose(sarifFile) != 0) written = false;
        if (!sarifWritten && !sarifOnStdout) {
            std::fprintf(stderr, "zelt-settings-check: %s: cannot be written: %s\n", sarifPath,
                         std::strerror(errno));
            return 2;
        }
    }
    if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zelt-settings-check: cannot write the report: %s\n", std::strerror(errno));
        return 2;
    }
    return status;
}
