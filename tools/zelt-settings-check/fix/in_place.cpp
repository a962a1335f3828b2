// --in-place: the fixed text written over the file it came from. The file is
// at every moment either as it was read or as fixed, a run ended by a signal
// leaves no temporary file, and an edit made by someone else while the fix
// was made is not overwritten unseen: the fixed file and the file are
// exchanged in one step, and what was swapped out is compared with what was
// read; if it differs, the two are exchanged back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelt_settingsFix.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)  // the kernel's, where the C library does not name it
#endif

namespace zelt_settings_check {

namespace {

// The files of two names in `dir` swapped in one step. glibc's wrapper where
// it has one (so that the tests can interpose it), else the system call.
int exchange(int dir, const char* a, const char* b) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(dir, a, dir, b, RENAME_EXCHANGE);
#elif defined(SYS_renameat2)
    return static_cast<int>(::syscall(SYS_renameat2, dir, a, dir, b, RENAME_EXCHANGE));
#else
    (void)dir;
    (void)a;
    (void)b;
    errno = ENOSYS;
    return -1;
#endif
}

// Why a file system (or kernel) refuses to exchange two files.
bool cannotExchange(int error) {
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP) return true;
#endif
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The temporary file's name, short and the same for any file name, so that a
// file whose name is as long as the system allows can be fixed too.
constexpr char kTemporaryName[] = ".zelt-fix.XXXXXX";

// What a signal that ends the run must undo, where its handler reaches it
// without allocating: the folder, the temporary name, the file's name, and
// which of the two files the temporary name holds.
enum : int { kNoTemporary, kTemporaryHoldsTheFix, kTemporaryHoldsTheFile };
volatile sig_atomic_t g_state = kNoTemporary;
int g_folder = -1;
char g_temporary[sizeof kTemporaryName];
char g_target[NAME_MAX + 1];

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_before[kSignalCount];
bool g_caught[kSignalCount];

// SIGTERM, SIGINT or SIGHUP while the temporary file exists: the file put
// back as it was read if it was swapped out, the temporary file removed, and
// the signal then does what it did before (ends the run).
void endedBySignal(int signal) {
    const int saved = errno;
    bool remove = g_state != kNoTemporary;
    // Were the exchange back to fail, the temporary name would hold the file
    // as read: it is then left.
    if (g_state == kTemporaryHoldsTheFile) remove = exchange(g_folder, g_temporary, g_target) == 0;
    if (remove) ::unlinkat(g_folder, g_temporary, 0);
    g_state = kNoTemporary;
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) ::sigaction(signal, &g_before[i], nullptr);
    }
    // Delivered as the handler returns (the signal is blocked while it runs).
    ::raise(signal);
    errno = saved;
}

void catchSignals() {
    struct sigaction caught = {};
    caught.sa_handler = endedBySignal;
    sigemptyset(&caught.sa_mask);
    for (const int s : kSignals) sigaddset(&caught.sa_mask, s);
    for (size_t i = 0; i < kSignalCount; ++i) {
        g_caught[i] = false;
        if (::sigaction(kSignals[i], nullptr, &g_before[i]) != 0) continue;
        // A signal the run ignores (nohup's SIGHUP) stays ignored.
        if ((g_before[i].sa_flags & SA_SIGINFO) == 0 && g_before[i].sa_handler == SIG_IGN) continue;
        g_caught[i] = ::sigaction(kSignals[i], &caught, nullptr) == 0;
    }
}

void releaseSignals() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (g_caught[i]) ::sigaction(kSignals[i], &g_before[i], nullptr);
        g_caught[i] = false;
    }
}

// The three signals held back for a step their handler must see whole (a
// file exchanged and g_state saying so).
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kSignals) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~SignalsHeld() {
        const int saved = errno;
        ::sigprocmask(SIG_SETMASK, &before_, nullptr);
        errno = saved;
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// Whether the file open on `fd` is still the one read: the same file, size
// and modification time, and exactly the bytes of `text`, read in pieces
// beside the two texts --in-place already holds.
bool stillAsRead(int fd, const FileFix& fix) {
    struct stat now = {};
    if (::fstat(fd, &now) != 0) return false;
    const struct stat& then = fix.status;
    if (now.st_size != then.st_size || now.st_mtim.tv_sec != then.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != then.st_mtim.tv_nsec || now.st_ino != then.st_ino || now.st_dev != then.st_dev)
        return false;
    const char* text = fix.check.text.get();
    const size_t length = fix.check.length;
    char piece[64 * 1024];
    size_t at = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        const size_t got = static_cast<size_t>(n);
        if (got > length - at || std::memcmp(piece, text + at, got) != 0) return false;
        at += got;
    }
    return at == length;
}

// The same for the file of `name` in `folder` as it is now.
bool stillAsRead(int folder, const char* name, const FileFix& fix) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool same = stillAsRead(fd, fix);
    ::close(fd);
    return same;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string owner(const struct stat& s) { return std::to_string(s.st_uid) + ":" + std::to_string(s.st_gid); }

// One replacement: the folder open, the temporary file in it, and what the
// note line will say.
class Replacement {
public:
    Replacement(const FileFix& fix, std::string& reason) : fix_(fix), reason_(reason) {}
    ~Replacement() {
        if (fd_ >= 0) ::close(fd_);
        if (g_state != kNoTemporary) {
            SignalsHeld held;
            ::unlinkat(folder_, g_temporary, 0);
            g_state = kNoTemporary;
        }
        releaseSignals();
        if (folder_ >= 0) ::close(folder_);
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool run(const std::string& path, std::vector<std::string>& notes,
             const std::function<void()>& beforeRename);

private:
    bool fail(const std::string& why, int error) {
        reason_ = why + std::strerror(error);
        return false;
    }
    bool keepOwnerAndMode(std::vector<std::string>& notes);
    bool writeAll();

    const FileFix& fix_;
    std::string& reason_;
    int folder_ = -1;
    int fd_ = -1;
};

bool Replacement::writeAll() {
    const char* p = fix_.left.text.get();
    size_t left = fix_.left.length;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("the temporary file cannot be written: ", n < 0 ? errno : ENOSPC);
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The owner first, where this user may give the file away (root may; else
// the group alone, where this user is in it), then the mode: a change of
// owner clears the setuid and setgid bits, so they are set after it. They
// are not kept for an owner other than the file's: the bits would then
// stand for this user.
bool Replacement::keepOwnerAndMode(std::vector<std::string>& notes) {
    const struct stat& was = fix_.status;
    if (::fchown(fd_, was.st_uid, was.st_gid) != 0) {
        if (errno != EPERM) return fail("the owner cannot be kept: ", errno);
        if (::fchown(fd_, static_cast<uid_t>(-1), was.st_gid) != 0 && errno != EPERM)
            return fail("the owner cannot be kept: ", errno);
    }
    struct stat made = {};
    if (::fstat(fd_, &made) != 0) return fail("the temporary file cannot be looked at: ", errno);
    mode_t mode = was.st_mode & 07777;
    if (made.st_uid != was.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (made.st_gid != was.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    if (::fchmod(fd_, mode) != 0) return fail("the mode cannot be kept: ", errno);
    if (::fstat(fd_, &made) != 0) return fail("the temporary file cannot be looked at: ", errno);
    if (made.st_uid != was.st_uid || made.st_gid != was.st_gid) {
        notes.push_back("its owner changes from " + owner(was) + " to " + owner(made) +
                        ", as this user cannot give a file away");
    }
    // (The system drops setgid for a group this user is not in.)
    if ((made.st_mode & 07777) != (was.st_mode & 07777))
        notes.push_back("its mode changes from " + octal(was.st_mode) + " to " + octal(made.st_mode));
    return true;
}

bool Replacement::run(const std::string& path, std::vector<std::string>& notes,
                      const std::function<void()>& beforeRename) {
    // The link's target is replaced, so that the link stays a link.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return fail("", errno);
    const std::string target = resolved;
    std::free(resolved);
    const size_t slash = target.rfind('/');
    const std::string folder = target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = target.substr(slash + 1);
    if (name.size() >= sizeof g_target) return fail("", ENAMETOOLONG);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return fail("its folder cannot be opened: ", errno);
    std::string temporary = target.substr(0, slash + 1) + kTemporaryName;
    std::vector<char> made(temporary.begin(), temporary.end());
    made.push_back('\0');
    {
        SignalsHeld held;
        fd_ = ::mkstemp(made.data());
        if (fd_ < 0) return fail("no temporary file beside it: ", errno);
        std::memcpy(g_temporary, made.data() + slash + 1, sizeof g_temporary);
        std::memcpy(g_target, name.c_str(), name.size() + 1);
        g_folder = folder_;
        g_state = kTemporaryHoldsTheFix;
        catchSignals();
    }
    if (!writeAll() || !keepOwnerAndMode(notes)) return false;
    if (::fsync(fd_) != 0) return fail("the temporary file cannot be flushed: ", errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail("the temporary file cannot be closed: ", errno);
    if (beforeRename) beforeRename();

    bool exchanged = false;
    int error = 0;
    {
        SignalsHeld held;
        exchanged = exchange(folder_, g_temporary, g_target) == 0;
        error = errno;
        if (exchanged) g_state = kTemporaryHoldsTheFile;
    }
    if (exchanged) {
        // The temporary name now holds what was the file: if it is not what
        // was read, someone changed the file meanwhile, and it goes back.
        const bool same = stillAsRead(folder_, g_temporary, fix_);
        SignalsHeld held;
        if (!same && exchange(folder_, g_temporary, g_target) != 0) {
            error = errno;
            g_state = kNoTemporary;  // it holds the file as changed: left
            reason_ = "it changed after it was read, and it cannot be put back (it is at " + folder + "/" +
                      g_temporary + "): " + std::strerror(error);
            return false;
        }
        ::unlinkat(folder_, g_temporary, 0);
        g_state = kNoTemporary;
        if (!same) {
            reason_ = "it changed after it was read; nothing is written";
            return false;
        }
    } else if (cannotExchange(error)) {
        // A file system (or kernel) that cannot exchange two files: compared,
        // then renamed over it.
        if (!stillAsRead(folder_, g_target, fix_)) {
            reason_ = "it changed after it was read; nothing is written";
            return false;
        }
        SignalsHeld held;
        if (::renameat(folder_, g_temporary, folder_, g_target) != 0)
            return fail("it cannot be replaced: ", errno);
        g_state = kNoTemporary;
        notes.push_back(
            "the file system cannot exchange two files, so it was compared with what was read and then "
            "renamed over: an edit made between the two is lost");
    } else {
        return fail("it cannot be replaced: ", error);
    }
    // The exchange or rename itself, to disk.
    ::fsync(folder_);
    return true;
}

}  // namespace

bool replaceInPlace(const std::string& path, const FileFix& fix, std::string& reason, std::string& note,
                    const std::function<void()>& beforeRename) {
    note.clear();
    if (!fix.changed()) return true;
    if (!fix.statusKnown) {
        reason = "its status was not known when it was read";
        return false;
    }
    std::vector<std::string> notes;
    const struct stat& was = fix.status;
    if ((was.st_mode & S_IWUSR) == 0)
        notes.push_back("it was read-only (mode " + octal(was.st_mode) + ") and is replaced all the same");
    if (was.st_nlink > 1) {
        notes.push_back("a hard link is broken: its " + std::to_string(was.st_nlink - 1) +
                        " other name(s) keep the old bytes");
    }
    {
        Replacement replacement(fix, reason);
        if (!replacement.run(path, notes, beforeRename)) return false;
    }
    for (const std::string& n : notes) note += (note.empty() ? "in place: " : "; ") + n;
    return true;
}

}  // namespace zelt_settings_check
