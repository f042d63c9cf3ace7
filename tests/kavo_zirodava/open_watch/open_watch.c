/* Preloaded into a program under test (LD_PRELOAD), this library sits in
 * front of the C library's open family and writes one line for each call
 * to the file named by KAVO_OPEN_WATCH_LOG, before the call and after it,
 * so that an open that never returns (a named pipe nobody writes) is on
 * record too:
 *
 *   B <pid> <tid> <seq> <flags> <path>            before the call
 *   E <pid> <tid> <seq> <result> <kind> <path>    after it
 *
 * The path of a B line is the one asked for, made absolute (the working
 * folder, or the folder of openat's descriptor, put before a relative one);
 * the path of an E line is the file that was opened, every link resolved
 * (read back from /proc/self/fd), or "-" when the call failed. result is
 * the descriptor (0 for a stream) or minus errno; kind is one of reg, dir,
 * fifo, chr, blk, sock, lnk or "-". flags are open's flags (fopen's mode
 * turned into them), in hex. Each line goes out in one write to a file
 * opened for appending, so the lines of several threads and processes never
 * mix. Calls the C library makes inside itself are not seen; the program's
 * and its libraries' calls are.
 *
 * Plain C, with nothing but the C library: it is loaded before everything. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*openat_fn)(int, const char*, int, ...);
typedef FILE* (*fopen_fn)(const char*, const char*);
typedef FILE* (*freopen_fn)(const char*, const char*, FILE*);

static struct {
    openat_fn openat, openat64;
    fopen_fn fopen, fopen64;
    freopen_fn freopen, freopen64;
} real;

static int log_fd = -1;
static atomic_ulong sequence;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void set_up(void) {
    real.openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    real.openat64 = (openat_fn)dlsym(RTLD_NEXT, "openat64");
    real.fopen = (fopen_fn)dlsym(RTLD_NEXT, "fopen");
    real.fopen64 = (fopen_fn)dlsym(RTLD_NEXT, "fopen64");
    real.freopen = (freopen_fn)dlsym(RTLD_NEXT, "freopen");
    real.freopen64 = (freopen_fn)dlsym(RTLD_NEXT, "freopen64");
    const char* log = getenv("KAVO_OPEN_WATCH_LOG");
    if (log != NULL && *log != '\0') {
        /* The raw system call: this file's own open is no call to watch. */
        log_fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
}

static void ready(void) {
    pthread_once(&once, set_up);
}

static void put_line(const char* line, size_t n) {
    if (log_fd < 0) {
        return;
    }
    while (n > 0) {
        const ssize_t put = write(log_fd, line, n);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        line += put;
        n -= (size_t)put;
    }
}

/* The folder a relative path is taken from, into out (empty when unknown). */
static void base_folder(int dirfd, char* out, size_t size) {
    out[0] = '\0';
    if (dirfd == AT_FDCWD) {
        if (getcwd(out, size) == NULL) {
            out[0] = '\0';
        }
        return;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

static unsigned long begin(int dirfd, const char* path, int flags) {
    const int saved = errno;
    ready();
    const unsigned long seq = atomic_fetch_add(&sequence, 1);
    char folder[PATH_MAX];
    folder[0] = '\0';
    if (path != NULL && path[0] != '/') {
        base_folder(dirfd, folder, sizeof folder);
    }
    char line[2 * PATH_MAX + 128];
    const int n = snprintf(line, sizeof line, "B %d %ld %lu %x %s%s%s\n", (int)getpid(), (long)syscall(SYS_gettid),
                           seq, (unsigned)flags, folder, folder[0] != '\0' ? "/" : "", path != NULL ? path : "-");
    put_line(line, n > 0 && (size_t)n < sizeof line ? (size_t)n : 0);
    errno = saved;
    return seq;
}

static const char* kind_of(mode_t mode) {
    if (S_ISREG(mode)) return "reg";
    if (S_ISDIR(mode)) return "dir";
    if (S_ISFIFO(mode)) return "fifo";
    if (S_ISCHR(mode)) return "chr";
    if (S_ISBLK(mode)) return "blk";
    if (S_ISSOCK(mode)) return "sock";
    if (S_ISLNK(mode)) return "lnk";
    return "other";
}

/* result: the descriptor opened, or -1 with errno set. */
static void end(unsigned long seq, int fd, int result) {
    const int saved = errno;
    char resolved[PATH_MAX];
    const char* kind = "-";
    resolved[0] = '-';
    resolved[1] = '\0';
    if (fd >= 0) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, resolved, sizeof resolved - 1);
        if (n > 0) {
            resolved[n] = '\0';
        }
        struct stat st;
        if (fstat(fd, &st) == 0) {
            kind = kind_of(st.st_mode);
        }
    }
    char line[PATH_MAX + 128];
    const int n = snprintf(line, sizeof line, "E %d %ld %lu %d %s %s\n", (int)getpid(), (long)syscall(SYS_gettid),
                           seq, fd >= 0 ? result : -saved, kind, resolved);
    put_line(line, n > 0 && (size_t)n < sizeof line ? (size_t)n : 0);
    errno = saved;
}

static mode_t mode_argument(int flags, va_list* args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(*args, int) : 0;
}

static int fopen_flags(const char* mode) {
    if (mode == NULL) {
        return 0;
    }
    const int plus = strchr(mode, '+') != NULL;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return 0;
    }
}

/* Every form of open is openat of the working folder or of a folder's
 * descriptor: the watch opens through the C library's openat. */
static int watched_openat(openat_fn real_openat, int dirfd, const char* path, int flags, mode_t mode) {
    const unsigned long seq = begin(dirfd, path, flags);
    const int fd = real_openat(dirfd, path, flags, mode);
    end(seq, fd, fd);
    return fd;
}

#define WATCHED_OPEN(name, field)                                                                                  \
    int name(const char* path, int flags, ...) {                                                                   \
        va_list args;                                                                                              \
        va_start(args, flags);                                                                                     \
        const mode_t mode = mode_argument(flags, &args);                                                           \
        va_end(args);                                                                                              \
        ready();                                                                                                   \
        return watched_openat(real.field, AT_FDCWD, path, flags, mode);                                            \
    }
WATCHED_OPEN(open, openat)
WATCHED_OPEN(open64, openat64)

#define WATCHED_OPENAT(name, field)                                                                                \
    int name(int dirfd, const char* path, int flags, ...) {                                                        \
        va_list args;                                                                                              \
        va_start(args, flags);                                                                                     \
        const mode_t mode = mode_argument(flags, &args);                                                           \
        va_end(args);                                                                                              \
        ready();                                                                                                   \
        return watched_openat(real.field, dirfd, path, flags, mode);                                               \
    }
WATCHED_OPENAT(openat, openat)
WATCHED_OPENAT(openat64, openat64)

/* The fortified forms the compiler puts in place of open(path, flags). */
int __open_2(const char* path, int flags) {
    ready();
    return watched_openat(real.openat, AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
    ready();
    return watched_openat(real.openat64, AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
    ready();
    return watched_openat(real.openat, dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    ready();
    return watched_openat(real.openat64, dirfd, path, flags, 0);
}

#define WATCHED_FOPEN(name, field)                                                                                 \
    FILE* name(const char* path, const char* mode) {                                                               \
        const unsigned long seq = begin(AT_FDCWD, path, fopen_flags(mode));                                        \
        FILE* file = real.field(path, mode);                                                                       \
        end(seq, file != NULL ? fileno(file) : -1, 0);                                                             \
        return file;                                                                                               \
    }
WATCHED_FOPEN(fopen, fopen)
WATCHED_FOPEN(fopen64, fopen64)

#define WATCHED_FREOPEN(name, field)                                                                               \
    FILE* name(const char* path, const char* mode, FILE* stream) {                                                 \
        const unsigned long seq = begin(AT_FDCWD, path, fopen_flags(mode));                                        \
        FILE* file = real.field(path, mode, stream);                                                               \
        end(seq, file != NULL ? fileno(file) : -1, 0);                                                             \
        return file;                                                                                               \
    }
WATCHED_FREOPEN(freopen, freopen)
WATCHED_FREOPEN(freopen64, freopen64)
