/*
 * I/O fault fixture, preloaded into one program (LD_PRELOAD, see
 * alloc_fault_env.h): interposes open, open64, openat, openat64, read,
 * close, fsync and renameat2, and makes the calls on one path behave as a
 * hostile file system would. Driven by the environment, read once at load:
 *
 *   ZELT_IO_FAULT_PATH=P      the path whose opens and descriptors are affected
 *   ZELT_IO_FAULT_OPEN=eintr-once
 *                             the first open of P fails with EINTR
 *   ZELT_IO_FAULT_READ=eintr-once
 *                             the first read of a descriptor of P fails with
 *                             EINTR, nothing read
 *   ZELT_IO_FAULT_READ=wait-for-data
 *                             reads of P behave like those of a /proc file
 *                             with no data yet (/proc/kmsg): EAGAIN on a
 *                             non-blocking descriptor; on a blocking one the
 *                             read waits, here for kWaitSeconds only so that
 *                             a broken caller fails its test instead of
 *                             hanging it, and then fails with EIO
 *   ZELT_IO_FAULT_READ=eio    reads of P fail with EIO (a medium error)
 *   ZELT_IO_FAULT_READ_AT=N   the read faults above start at the Nth read of
 *                             a descriptor (1, the default: its first), the
 *                             reads before it reading the file as it is
 *   ZELT_IO_FAULT_READ=grow   P grows while it is read: where the file ends,
 *                             reads go on with the bytes of
 *                             ZELT_IO_FAULT_GROWTH, then the end
 *   ZELT_IO_FAULT_READ=shrink P shrinks while it is read: reads end after
 *                             its first ZELT_IO_FAULT_SHRINK_TO bytes
 *   ZELT_IO_FAULT_READ=rewrite
 *                             P is rewritten in place, same size: reads
 *                             return its bytes with the first of each read
 *                             turned into a space
 *   ZELT_IO_FAULT_OPEN_AT=N   only the Nth open of P and those after it are
 *                             affected (1, the default: every one): a file
 *                             read as it is first, and changed when a
 *                             program reads it again
 *   ZELT_IO_FAULT_FSYNC=eio   every fsync fails with EIO, nothing flushed (a
 *                             disk that cannot take the data)
 *   ZELT_IO_FAULT_RENAMEAT2=einval
 *                             every renameat2 fails with EINVAL, as on a
 *                             file system that cannot exchange two files
 *   ZELT_IO_FAULT_RENAMEAT2=append|rewrite|replace
 *                             P is edited just before the first renameat2
 *                             goes on (or fails, with einval beside it:
 *                             "einval,append"): the bytes of
 *                             ZELT_IO_FAULT_GROWTH appended to it; or its
 *                             first byte turned into a space, its size and
 *                             modification time kept; or P replaced (renamed
 *                             over) by a new file of the bytes of
 *                             ZELT_IO_FAULT_GROWTH
 *   ZELT_IO_FAULT_SIGNAL=N    signal N raised in the program, as if sent to
 *                             it at one point: ZELT_IO_FAULT_SIGNAL_AT=fsync
 *                             as its first fsync starts, =renameat2 just
 *                             after its first renameat2 is done (its action
 *                             made the default at load, should the program
 *                             have been started with it ignored)
 *
 * At exit it writes "zelt-io-fault: injected N" on stderr: the number of
 * faults it made (a test that saw none tested nothing), and, for every read
 * that waited, "zelt-io-fault: read waited on a blocking descriptor" at once.
 * (A program the raised signal ends writes no count.)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define ZELT_IO_FAULT_EXPORT __attribute__((visibility("default")))

enum { kMaxFd = 4096, kWaitSeconds = 10 };

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenatFn)(int, const char*, int, ...);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef int (*CloseFn)(int);
typedef int (*FsyncFn)(int);
typedef int (*Renameat2Fn)(int, const char*, int, const char*, unsigned int);

static const char* g_path;
static int g_open_eintr, g_read_eintr, g_read_wait, g_read_eio, g_grow, g_shrink, g_rewrite;
static unsigned long g_read_at = 1;
static unsigned long g_open_at = 1, g_opens;
static const char* g_growth = "";
static size_t g_growth_length, g_shrink_to;
static int g_fsync_eio, g_rename_einval, g_rename_append, g_rename_rewrite, g_rename_replace;
static int g_signal, g_signal_at_fsync, g_signal_at_rename;
static int g_injected;
static unsigned char g_tracked[kMaxFd];
/* Per tracked descriptor: reads so far, bytes handed out, growth bytes handed out. */
static unsigned long g_reads[kMaxFd];
static size_t g_offset[kMaxFd], g_grown[kMaxFd];

/* Whether the comma-separated `list` holds `word`. */
static int has_word(const char* list, const char* word) {
    const size_t length = strlen(word);
    while (list != NULL) {
        if (strncmp(list, word, length) == 0 && (list[length] == ',' || list[length] == '\0')) return 1;
        list = strchr(list, ',');
        if (list != NULL) ++list;
    }
    return 0;
}

static void report(void) { fprintf(stderr, "zelt-io-fault: injected %d\n", g_injected); }

__attribute__((constructor)) static void arm(void) {
    g_path = getenv("ZELT_IO_FAULT_PATH");
    const char* open_mode = getenv("ZELT_IO_FAULT_OPEN");
    const char* read_mode = getenv("ZELT_IO_FAULT_READ");
    g_open_eintr = open_mode != NULL && strcmp(open_mode, "eintr-once") == 0;
    g_read_eintr = read_mode != NULL && strcmp(read_mode, "eintr-once") == 0;
    g_read_wait = read_mode != NULL && strcmp(read_mode, "wait-for-data") == 0;
    g_read_eio = read_mode != NULL && strcmp(read_mode, "eio") == 0;
    g_grow = read_mode != NULL && strcmp(read_mode, "grow") == 0;
    g_shrink = read_mode != NULL && strcmp(read_mode, "shrink") == 0;
    g_rewrite = read_mode != NULL && strcmp(read_mode, "rewrite") == 0;
    const char* open_at = getenv("ZELT_IO_FAULT_OPEN_AT");
    if (open_at != NULL && strtoul(open_at, NULL, 10) > 0) g_open_at = strtoul(open_at, NULL, 10);
    const char* at = getenv("ZELT_IO_FAULT_READ_AT");
    if (at != NULL && strtoul(at, NULL, 10) > 0) g_read_at = strtoul(at, NULL, 10);
    const char* growth = getenv("ZELT_IO_FAULT_GROWTH");
    if (growth != NULL) g_growth = growth;
    g_growth_length = strlen(g_growth);
    const char* shrink_to = getenv("ZELT_IO_FAULT_SHRINK_TO");
    if (shrink_to != NULL) g_shrink_to = strtoul(shrink_to, NULL, 10);
    const char* fsync_mode = getenv("ZELT_IO_FAULT_FSYNC");
    g_fsync_eio = fsync_mode != NULL && strcmp(fsync_mode, "eio") == 0;
    const char* rename_mode = getenv("ZELT_IO_FAULT_RENAMEAT2");
    g_rename_einval = has_word(rename_mode, "einval");
    g_rename_append = has_word(rename_mode, "append");
    g_rename_rewrite = has_word(rename_mode, "rewrite");
    g_rename_replace = has_word(rename_mode, "replace");
    const char* signal_number = getenv("ZELT_IO_FAULT_SIGNAL");
    if (signal_number != NULL) g_signal = atoi(signal_number);
    const char* signal_at = getenv("ZELT_IO_FAULT_SIGNAL_AT");
    g_signal_at_fsync = g_signal > 0 && signal_at != NULL && strcmp(signal_at, "fsync") == 0;
    g_signal_at_rename = g_signal > 0 && signal_at != NULL && strcmp(signal_at, "renameat2") == 0;
    if (g_signal_at_fsync || g_signal_at_rename) signal(g_signal, SIG_DFL);
    if (g_path != NULL) atexit(report);
}

static void* next(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == NULL) abort();
    return fn;
}

/* Before the real open: fails it when armed. After: tracks the descriptor. */
static int before_open(const char* path) {
    if (g_path == NULL || path == NULL || strcmp(path, g_path) != 0) return 0;
    if (++g_opens < g_open_at) return 0;
    if (g_open_eintr) {
        g_open_eintr = 0;
        ++g_injected;
        errno = EINTR;
        return -1;
    }
    return 1;
}

static int after_open(int tracked, int fd) {
    if (fd >= 0 && fd < kMaxFd) {
        g_tracked[fd] = (unsigned char)(tracked == 1);
        g_reads[fd] = 0;
        g_offset[fd] = 0;
        g_grown[fd] = 0;
    }
    return fd;
}

static mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

#define ZELT_IO_FAULT_OPEN_FN(name)                                   \
    ZELT_IO_FAULT_EXPORT int name(const char* path, int flags, ...) { \
        static OpenFn real;                                           \
        va_list ap;                                                   \
        va_start(ap, flags);                                          \
        const mode_t mode = mode_of(flags, ap);                       \
        va_end(ap);                                                   \
        if (real == NULL) real = (OpenFn)next(#name);                 \
        const int tracked = before_open(path);                        \
        if (tracked < 0) return -1;                                   \
        return after_open(tracked, real(path, flags, mode));          \
    }

#define ZELT_IO_FAULT_OPENAT_FN(name)                                          \
    ZELT_IO_FAULT_EXPORT int name(int dir, const char* path, int flags, ...) { \
        static OpenatFn real;                                                  \
        va_list ap;                                                            \
        va_start(ap, flags);                                                   \
        const mode_t mode = mode_of(flags, ap);                                \
        va_end(ap);                                                            \
        if (real == NULL) real = (OpenatFn)next(#name);                        \
        const int tracked = before_open(path);                                 \
        if (tracked < 0) return -1;                                            \
        return after_open(tracked, real(dir, path, flags, mode));              \
    }

ZELT_IO_FAULT_OPEN_FN(open)
ZELT_IO_FAULT_OPEN_FN(open64)
ZELT_IO_FAULT_OPENAT_FN(openat)
ZELT_IO_FAULT_OPENAT_FN(openat64)

ZELT_IO_FAULT_EXPORT ssize_t read(int fd, void* buf, size_t count) {
    static ReadFn real;
    if (real == NULL) real = (ReadFn)next("read");
    if (fd < 0 || fd >= kMaxFd || !g_tracked[fd]) return real(fd, buf, count);
    if (++g_reads[fd] < g_read_at) return real(fd, buf, count);
    if (g_read_eintr) {
        g_read_eintr = 0;
        ++g_injected;
        errno = EINTR;
        return -1;
    }
    if (g_read_eio) {
        ++g_injected;
        errno = EIO;
        return -1;
    }
    if (g_shrink) {
        const size_t left = g_offset[fd] < g_shrink_to ? g_shrink_to - g_offset[fd] : 0;
        const ssize_t n = real(fd, buf, count < left ? count : left);
        if (n > 0) g_offset[fd] += (size_t)n;
        if (n == 0 && left == 0) ++g_injected;
        return n;
    }
    if (g_rewrite) {
        const ssize_t n = real(fd, buf, count);
        if (n > 0 && ((char*)buf)[0] != ' ') {
            ((char*)buf)[0] = ' ';
            ++g_injected;
        }
        return n;
    }
    if (g_grow) {
        const ssize_t n = g_grown[fd] == 0 ? real(fd, buf, count) : 0;
        if (n != 0 || g_grown[fd] == g_growth_length) return n;
        size_t more = g_growth_length - g_grown[fd];
        if (more > count) more = count;
        memcpy(buf, g_growth + g_grown[fd], more);
        if (g_grown[fd] == 0) ++g_injected;
        g_grown[fd] += more;
        return (ssize_t)more;
    }
    if (g_read_wait) {
        ++g_injected;
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
            errno = EAGAIN;
            return -1;
        }
        fprintf(stderr, "zelt-io-fault: read waited on a blocking descriptor\n");
        sleep(kWaitSeconds);
        errno = EIO;
        return -1;
    }
    return real(fd, buf, count);
}

ZELT_IO_FAULT_EXPORT int close(int fd) {
    static CloseFn real;
    if (real == NULL) real = (CloseFn)next("close");
    if (fd >= 0 && fd < kMaxFd) g_tracked[fd] = 0;
    return real(fd);
}

ZELT_IO_FAULT_EXPORT int fsync(int fd) {
    static FsyncFn real;
    if (real == NULL) real = (FsyncFn)next("fsync");
    if (g_signal_at_fsync) {
        g_signal_at_fsync = 0;
        ++g_injected;
        raise(g_signal);
    }
    if (g_fsync_eio) {
        ++g_injected;
        errno = EIO;
        return -1;
    }
    return real(fd);
}

/* The file's own open, past the tracking above. */
static int open_untracked(const char* path, int flags, mode_t mode) {
    static OpenFn real;
    if (real == NULL) real = (OpenFn)next("open");
    return real(path, flags, mode);
}

static int write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        bytes += n;
        length -= (size_t)n;
    }
    return 0;
}

/* An edit of P by someone else, as ZELT_IO_FAULT_RENAMEAT2 says. */
static int edit_path(void) {
    if (g_rename_append) {
        const int fd = open_untracked(g_path, O_WRONLY | O_APPEND, 0);
        if (fd < 0) return -1;
        const int written = write_all(fd, g_growth, g_growth_length);
        return close(fd) == 0 ? written : -1;
    }
    if (g_rename_rewrite) {
        struct stat before;
        if (stat(g_path, &before) != 0) return -1;
        const int fd = open_untracked(g_path, O_WRONLY, 0);
        if (fd < 0) return -1;
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        const int ok = pwrite(fd, " ", 1, 0) == 1 && futimens(fd, times) == 0;
        return close(fd) == 0 && ok ? 0 : -1;
    }
    char other[4096];
    if (snprintf(other, sizeof other, "%s.zelt-io-fault", g_path) >= (int)sizeof other) return -1;
    const int fd = open_untracked(other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    const int written = write_all(fd, g_growth, g_growth_length);
    if (close(fd) != 0 || written != 0) return -1;
    return rename(other, g_path);
}

ZELT_IO_FAULT_EXPORT int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                                   unsigned int flags) {
    static Renameat2Fn real;
    static int calls;
    if (real == NULL) real = (Renameat2Fn)next("renameat2");
    const int first = calls++ == 0;
    if (first && g_path != NULL && (g_rename_append || g_rename_rewrite || g_rename_replace)) {
        if (edit_path() != 0) {
            fprintf(stderr, "zelt-io-fault: %s cannot be edited\n", g_path);
            abort();
        }
        ++g_injected;
    }
    if (g_rename_einval) {
        ++g_injected;
        errno = EINVAL;
        return -1;
    }
    const int done = real(old_dir, old_path, new_dir, new_path, flags);
    if (first && g_signal_at_rename) {
        ++g_injected;
        const int saved = errno;
        raise(g_signal);
        errno = saved;
    }
    return done;
}
