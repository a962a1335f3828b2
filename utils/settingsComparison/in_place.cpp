// --in-place: the fixed text written over the file it came from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelt_settingsFix.h"

namespace zelt_settings_check {

namespace {

// Whether the file at `path` holds exactly `length` bytes, those of `text`:
// read in pieces, beside the two texts --in-place already holds.
bool sameBytes(const std::string& path, const char* text, size_t length) {
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO now stands at the path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char piece[64 * 1024];
    size_t at = 0;
    bool same = true;
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            same = false;
            break;
        }
        if (n == 0) break;
        const size_t got = static_cast<size_t>(n);
        // The size test comes first so that memcmp stays inside `text`: with `length` 10 and `at`
        // 8, a piece of 3 bytes already differs, as 3 > 2.
        if (got > length - at || std::memcmp(piece, text + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    ::close(fd);
    // A file cut short matches in every piece read; its total length gives it away.
    return same && at == length;
}

}  // namespace

// Writes a complete temporary file and renames it over the target, so a reader opens either the
// old text or the new one. On false, `reason` says why; an unchanged fix returns true with nothing
// written.
bool replaceInPlace(const std::string& path, const FileFix& fix, std::string& reason,
                    const std::function<void()>& beforeRename) {
    if (!fix.changed()) return true;
    // The status supplies the mode and owner to keep and the values the later change test compares
    // with.
    if (!fix.statusKnown) {
        reason = "its status was not known when it was read";
        return false;
    }
    // The link's target is replaced, so that the link stays a link.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    const std::string target = resolved;
    std::free(resolved);
    const size_t slash = target.rfind('/');
    // For "/a.xml" the slash is at 0 and the folder is "/", not an empty string.
    const std::string folder = target.substr(0, slash == 0 ? 1 : slash);
    // It is made in the target's own folder because rename cannot cross file systems.
    std::string temporary = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".zelt-fix-XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        reason = std::string("no temporary file beside it: ") + std::strerror(errno);
        return false;
    }
    temporary = name.data();
    // For use while `fd` is open. After the close below the clean-up is written out instead, as a
    // second close could hit a descriptor opened since.
    const auto fail = [&](const std::string& why) {
        reason = why;
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    const char* p = fix.left.text.get();
    size_t left = fix.left.length;
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(std::string("the temporary file cannot be written: ") + std::strerror(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
    // mkstemp creates the file for its owner alone; the mask leaves the permission bits and drops
    // the file type.
    if (::fchmod(fd, fix.status.st_mode & 07777) != 0)
        return fail(std::string("the mode cannot be kept: ") + std::strerror(errno));
    // The owner, where this user may give the file away (root may).
    if (::fchown(fd, fix.status.st_uid, fix.status.st_gid) != 0 && errno != EPERM)
        return fail(std::string("the owner cannot be kept: ") + std::strerror(errno));
    // The bytes must reach the disk before the rename does, or a crash could leave the name on an
    // incomplete file.
    if (::fsync(fd) != 0)
        return fail(std::string("the temporary file cannot be flushed: ") + std::strerror(errno));
    // Called ahead of the checks below, so that a change made to the file during the call is still
    // noticed.
    if (beforeRename) beforeRename();
    // The file must still be the one read: same size, same modification
    // time, same bytes.
    struct stat now = {};
    if (::stat(target.c_str(), &now) != 0)
        return fail(std::string("it cannot be looked at again: ") + std::strerror(errno));
    if (now.st_size != fix.status.st_size || now.st_mtim.tv_sec != fix.status.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != fix.status.st_mtim.tv_nsec || now.st_ino != fix.status.st_ino ||
        now.st_dev != fix.status.st_dev)
        return fail("it changed after it was read; nothing is written");
    // Catches an edit that left size and modification time as they were.
    if (!sameBytes(target, fix.check.text.get(), fix.check.length))
        return fail("it changed after it was read; nothing is written");
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        reason = std::string("the temporary file cannot be closed: ") + std::strerror(errno);
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        reason = std::string("it cannot be replaced: ") + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself, to disk.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is no failure: the new text is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace zelt_settings_check
