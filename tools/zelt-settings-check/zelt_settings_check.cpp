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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zelt_sarifReport.h"
#include "zelt_settingsComparison.h"
#include "zelt_settingsFix.h"
#include "zelt_version.h"
#include "zelt_wholeFile.h"  // ZELT_PRODUCT_SETTINGS_PATH, the path the library reads

namespace {

constexpr char kUsage[] =
    "usage: zelt-settings-check [--json | --fix [--in-place]] [--quiet] [--sarif FILE] [FILE...]\n";

// Why the first write to standard output failed: errno as that write left
// it, kept because glibc drops a stream's buffer after a failed write, so
// that the flush at the end succeeds and whatever ran since has had its say
// in errno. 0 while every write has succeeded.
int stdoutError = 0;

// `ok` as given; when false, the write's errno is kept (the first only).
bool wrote(bool ok) {
    if (!ok && stdoutError == 0) stdoutError = errno != 0 ? errno : EIO;
    return ok;
}

void write(const std::string& s) { wrote(std::fwrite(s.data(), 1, s.size(), stdout) == s.size()); }

// Standard output flushed. False, and one line on stderr with the failed
// write's reason, when any write to it failed.
bool stdoutWritten() {
    wrote(std::fflush(stdout) == 0);
    if (std::ferror(stdout) && stdoutError == 0) stdoutError = EIO;
    if (stdoutError == 0) return true;
    std::fprintf(stderr, "zelt-settings-check: cannot write the report: %s\n", std::strerror(stdoutError));
    return false;
}

// The temporary file the SARIF log is written to until it is whole, or
// null: removed on the way out when memory runs out.
const char* logTemporary = nullptr;

// Where memory truly runs out (operator new, through this new-handler, or
// libxml2, through the check's result): a line that says so and exit 2, as
// for a file that cannot be read, never an abort (the tool is built without
// exceptions) and never a report of what an incomplete reading would say.
// What is written to stdout so far is left as it is; a log not yet whole is
// not left under its temporary name.
[[noreturn]] void outOfMemory() {
    std::fflush(stdout);
    if (logTemporary != nullptr) ::unlink(logTemporary);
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
        "                  (- for standard output, in place of the report); a\n"
        "                  regular FILE or a new one gets the log only once it is\n"
        "                  whole (written beside it, then renamed over it); a FILE\n"
        "                  checked, or one neither empty nor a log, is refused\n"
        "  --fix           rewrite what makes the library misread each FILE, and only\n"
        "                  that: write the rewrites as a unified diff to stdout\n"
        "                  (for patch -p1 or git apply), a note for each deleted\n"
        "                  attribute and the findings left to stderr; a rewrite\n"
        "                  is made only if the file checked again has the same\n"
        "                  XML reading and fewer findings, none of them new; a\n"
        "                  file named twice (or through a link) is fixed once\n"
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

// A file named on the command line as the system knows it: its device and
// inode, links followed (standard input's own for -). Unknown where it
// cannot be looked at (it will not be read either).
struct FileId {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileId identify(const std::string& file) {
    struct stat st = {};
    FileId id;
    if ((file == zelt_settings_check::kStandardInput ? ::fstat(STDIN_FILENO, &st)
                                                     : ::stat(file.c_str(), &st)) != 0)
        return id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

// Whether `path` is this run's standard input under another name
// (/dev/stdin, /dev/fd/0, /proc/self/fd/0, the file it comes from).
bool isStandardInput(const std::string& path) {
    const FileId in = identify(zelt_settings_check::kStandardInput);
    const FileId named = identify(path);
    return in.known && named.known && in.device == named.device && in.inode == named.inode;
}

// Whether `folder` (a real path) is a process's folder of descriptors,
// /proc/PID/fd or /proc/PID/task/TID/fd, where /dev/stdout and /dev/fd/N
// lead.
bool descriptorFolder(const std::string& folder) {
    const auto number = [&folder](size_t at) {
        size_t end = at;
        while (end < folder.size() && folder[end] >= '0' && folder[end] <= '9') ++end;
        return end > at ? end : std::string::npos;
    };
    if (folder.compare(0, 6, "/proc/") != 0) return false;
    size_t at = number(6);
    if (at == std::string::npos) return false;
    if (folder.compare(at, std::string::npos, "/fd") == 0) return true;
    if (folder.compare(at, 6, "/task/") != 0) return false;
    at = number(at + 6);
    return at != std::string::npos && folder.compare(at, std::string::npos, "/fd") == 0;
}

// The folder part of `path` as written ("." for none) and the name in it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether `path`, followed link by link, names an open descriptor
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N): what it names is already
// open, to be written as it is, never replaced by a name.
bool namesADescriptor(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        const std::pair<std::string, std::string> split = splitPath(path);
        if (char* real = ::realpath(split.first.c_str(), nullptr)) {
            const bool descriptors = descriptorFolder(real);
            std::free(real);
            if (descriptors) return true;
        }
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        std::vector<char> to(PATH_MAX);
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) return false;
        const std::string link(to.data(), static_cast<size_t>(n));
        path = link[0] == '/' ? link : split.first + "/" + link;
    }
    return false;
}

// Where the SARIF log goes. Decided before any file is read, and without
// creating or truncating anything: a regular file, or a path where nothing
// is yet, gets the log under a temporary name in the same folder, renamed
// over it once the log is whole, so that a run that fails leaves the file
// as it was; anything else (standard output, a pipe, a device, /dev/fd/N)
// is written as it is.
struct LogTarget {
    enum Kind { StandardOutput, Direct, Replace } kind = Direct;
    std::string path;     // as named
    std::string folder;   // Replace: the folder of the file the log replaces
    std::string name;     // Replace: that file's name in it
    bool exists = false;  // Replace: a file is there, whose mode and owner the log keeps
    struct stat status = {};
    std::string temporary;  // Replace: the log until it is whole
};

int usageError(const std::string& why) {
    std::fprintf(stderr, "zelt-settings-check: %s; %s", why.c_str(), kUsage);
    return 2;
}

int cannotWrite(const std::string& path, int error) {
    std::fprintf(stderr, "zelt-settings-check: %s: cannot be written: %s\n", path.c_str(),
                 std::strerror(error));
    return 2;
}

// Whether the regular file at `path` is empty or starts as a JSON document
// does (a log of an earlier run): what may be replaced by a log. Anything
// else, a settings file above all, is a FILE to check that lost its place
// to the log (`--sarif product_settings.xml`, the log's name forgotten).
// A file that cannot be read is taken as it is.
bool logOrEmpty(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;
    char start[64];
    ssize_t n = 0;
    do {
        n = ::read(fd, start, sizeof start);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    size_t at = 0;
    const size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    if (length >= 3 && std::memcmp(start, "\xef\xbb\xbf", 3) == 0) at = 3;  // a byte order mark
    while (at < length && (start[at] == ' ' || start[at] == '\t' || start[at] == '\n' || start[at] == '\r'))
        ++at;
    return at == length || start[at] == '{';
}

// Where `path` leads, into `target`; 0, or the exit status after the line
// that says why the log cannot go there. A regular file that is one of the
// inputs (by device and inode, through any link, standard input included)
// is refused: the log would be written over the file checked; and so is a
// regular file that is not a log already (nor empty).
int planLog(const char* path, const std::vector<std::string>& files, const std::vector<FileId>& ids,
            LogTarget& target) {
    target.path = path;
    struct stat st = {};
    int found = 0;
    if (target.path == "-") {
        target.kind = LogTarget::StandardOutput;
        found = ::fstat(STDOUT_FILENO, &st);
    } else {
        found = ::stat(path, &st);
    }
    if (found == 0 && S_ISREG(st.st_mode)) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (ids[i].known && ids[i].device == st.st_dev && ids[i].inode == st.st_ino) {
                const std::string input =
                    files[i] == zelt_settings_check::kStandardInput ? "standard input" : files[i];
                return usageError(std::string("--sarif ") + path + " is " + input +
                                  ", a file to check: the log would be written over it");
            }
        }
    }
    if (target.kind == LogTarget::StandardOutput) return 0;
    if (found != 0) {
        if (errno != ENOENT) return cannotWrite(path, errno);
        // A dangling symbolic link: the log goes where it points, as written.
        struct stat link = {};
        if (::lstat(path, &link) == 0) return 0;
        const std::pair<std::string, std::string> split = splitPath(target.path);
        if (split.second.empty()) return 0;  // a folder's name: the open says why not
        target.kind = LogTarget::Replace;
        target.folder = split.first;
        target.name = split.second;
        return 0;
    }
    if (!S_ISREG(st.st_mode) || namesADescriptor(target.path)) return 0;
    if (!logOrEmpty(path))
        return usageError(std::string("--sarif ") + path +
                          " holds something other than a SARIF log (is the log's name missing?)");
    // The file a link leads to is replaced, so that the link stays a link.
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return cannotWrite(path, errno);
    const std::pair<std::string, std::string> split = splitPath(real);
    std::free(real);
    target.kind = LogTarget::Replace;
    target.folder = split.first;
    target.name = split.second;
    target.exists = true;
    target.status = st;
    return 0;
}

// The log's stream, or null after the line that says why it cannot be
// written. The temporary file gets the mode a new file would (as fopen
// makes it: 0666 less the umask) or the mode of the file it replaces, and
// that file's owner where this user may give it (root may). Where the folder
// lets no file be made beside it, a file that can be written is written
// over directly, as it would be without the temporary file.
std::FILE* openLog(LogTarget& target) {
    if (target.kind == LogTarget::StandardOutput) return stdout;
    if (target.kind == LogTarget::Replace) {
        std::string name = (target.folder == "/" ? "" : target.folder) + "/.zsc-XXXXXX";
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) && target.exists) {
            target.kind = LogTarget::Direct;
        } else if (fd < 0) {
            cannotWrite(target.path, errno);
            return nullptr;
        } else {
            target.temporary = buffer.data();
            logTemporary = target.temporary.c_str();
            mode_t mode = 0;
            if (target.exists) {
                mode = target.status.st_mode & 07777;
            } else {
                const mode_t mask = ::umask(0);
                ::umask(mask);
                mode = 0666 & ~mask;
            }
            bool ok = ::fchmod(fd, mode) == 0;
            if (ok && target.exists && ::fchown(fd, target.status.st_uid, target.status.st_gid) != 0)
                ok = errno == EPERM;
            std::FILE* f = ok ? ::fdopen(fd, "w") : nullptr;
            if (f != nullptr) return f;
            const int error = errno;
            ::close(fd);
            ::unlink(logTemporary);
            logTemporary = nullptr;
            cannotWrite(target.path, error);
            return nullptr;
        }
    }
    std::FILE* f = std::fopen(target.path.c_str(), "w");
    if (f == nullptr) cannotWrite(target.path, errno);
    return f;
}

// The log ended: flushed, closed, and (for a file replaced) renamed over
// its file, only when `written` says the whole log was written; else the
// temporary file is removed. 0, or errno of the step that failed, the
// failed write's for a log not written.
int closeLog(LogTarget& target, std::FILE* f, bool written) {
    int error = written ? 0 : errno != 0 ? errno : EIO;
    if (error == 0 && std::fflush(f) != 0) error = errno;
    if (error == 0 && std::ferror(f)) error = EIO;
    if (target.kind == LogTarget::StandardOutput) return error;
    if (error == 0 && target.kind == LogTarget::Replace && ::fsync(::fileno(f)) != 0) error = errno;
    if (std::fclose(f) != 0 && error == 0) error = errno;
    if (target.kind != LogTarget::Replace) return error;
    if (error == 0 && ::rename(target.temporary.c_str(), (target.folder + "/" + target.name).c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(target.temporary.c_str());
    } else {
        // The rename itself, to disk.
        const int dir = ::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    logTemporary = nullptr;
    return error;
}

// The files to fix: each file once, however often it is named (by device
// and inode, else by name), so that no diff is made twice for one file
// (patch would refuse the second) and no file fixed in place twice. A file
// named again gets a line on stderr.
std::vector<std::string> eachOnce(const std::vector<std::string>& files, const std::vector<FileId>& ids) {
    std::vector<std::string> once;
    std::map<std::pair<dev_t, ino_t>, size_t> byInode;  // the first naming of each
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < files.size(); ++i) {
        size_t first = i;
        if (ids[i].known) {
            first = byInode.emplace(std::make_pair(ids[i].device, ids[i].inode), i).first->second;
        } else {
            first = byName.emplace(files[i], i).first->second;
        }
        if (first == i) {
            once.push_back(files[i]);
        } else if (files[first] == files[i]) {
            std::fprintf(stderr, "zelt-settings-check: %s: named again, checked once\n", files[i].c_str());
        } else {
            std::fprintf(stderr, "zelt-settings-check: %s: the same file as %s, checked once\n",
                         files[i].c_str(), files[first].c_str());
        }
    }
    return once;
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
        } else if (!wrote(zelt_settings_check::writeUnifiedDiff(fix, stdout))) {
            written = false;
            break;
        }
        if (!quiet) zelt_settings_check::writeFixNotes(fix, stderr);
        zelt_settings_check::writeFindingsLeft(fix, inPlace, stderr);
        if (fix.leftCount() != 0 && status == 0) status = 1;
    }
    return status;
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
            if (sarifPath != nullptr) return usageError("--sarif given twice");
            // An option after --sarif is a forgotten FILE, never the log's
            // name (./-name names a file that starts with a dash).
            if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0'))
                return usageError("--sarif needs a FILE");
            sarifPath = argv[++i];
        } else if (!optionsDone && std::strcmp(a, "--version") == 0) {
            std::printf("zelt-settings-check %s\n", ZELT_VERSION);
            return stdoutWritten() ? 0 : 2;
        } else if (!optionsDone && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
            write(help());
            return stdoutWritten() ? 0 : 2;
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
    std::vector<FileId> ids;
    for (const std::string& file : files) ids.push_back(identify(file));
    LogTarget logTarget;
    std::FILE* sarifFile = nullptr;
    if (sarifPath != nullptr) {
        if (const int refused = planLog(sarifPath, files, ids, logTarget)) return refused;
        sarifFile = openLog(logTarget);
        if (sarifFile == nullptr) return 2;
    }

    if (!zelt_settings_check::initialise()) outOfMemory();
    zelt_settings_check::SarifLog sarif(sarifFile);
    int status = 0;
    bool written = true;
    if (fix) {
        status = fixFiles(eachOnce(files, ids), inPlace, options.quiet, sarif, written);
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
        if (!sarifOnStdout) written = wrote(zelt_settings_check::writeReport(check, options, stdout));
        if (!written) break;
    }
    if (sarifOnStdout) {
        const int error = closeLog(logTarget, sarifFile, sarif.finish(status));
        if (error != 0 && stdoutError == 0) stdoutError = error;
        return stdoutWritten() ? status : 2;
    }
    // The report first: a run whose report could not be written ends with
    // 2, and its log says so.
    if (!stdoutWritten()) status = 2;
    if (sarifFile != nullptr) {
        const int error = closeLog(logTarget, sarifFile, sarif.finish(status));
        if (error != 0) return cannotWrite(logTarget.path, error);
    }
    return status;
}
