/* A library to LD_PRELOAD into the built program: it counts the program's file-system changes
 * (open or openat with O_CREAT, creat, mkdir, rename, link, symlink, unlink, rmdir, remove and
 * their *at forms) and stops, kills or fails the program at the Nth of them. Set by the
 * environment:
 *
 *   TM_FAULT_ONLY=<text>      count only calls with a path containing <text> (e.g. the target)
 *   TM_FAULT_CALLS=<a,b,...>  count only these calls ("open", "mkdir", "rename", "link",
 *                             "symlink", "unlink", "rmdir"; the *at forms count as their base)
 *   TM_FAULT_LOG=<file>       append "<n> <call> <path>[ <path>]" for every counted call
 *   TM_FAULT_KILL_AT=<n>      SIGKILL the process just before the nth counted call
 *   TM_FAULT_STOP_AT=<n>      SIGSTOP it just before the nth (a test then continues it)
 *   TM_FAULT_FAIL_AT=<n>      make the nth counted call and every later one fail, without
 *                             doing anything, with errno TM_FAULT_ERRNO (default EROFS)
 *   TM_FAULT_FAIL_ONCE=1      ... the nth one only
 *
 * Counting is atomic, so the program's threads share one sequence. The library is built
 * without sanitizers; an AddressSanitizer program needs ASAN_OPTIONS=verify_asan_link_order=0. */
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
#include <unistd.h>

static long counter;

static long Setting(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? atol(value) : 0;
}

static int Wanted(const char* call, const char* path, const char* other) {
    const char* only = getenv("TM_FAULT_ONLY");
    const char* calls = getenv("TM_FAULT_CALLS");
    if (calls != NULL) {
        const size_t length = strlen(call);
        const char* at = calls;
        while ((at = strstr(at, call)) != NULL) {
            if ((at == calls || at[-1] == ',') && (at[length] == ',' || at[length] == '\0')) {
                break;
            }
            at += length;
        }
        if (at == NULL) {
            return 0;
        }
    }
    return only == NULL || (path != NULL && strstr(path, only) != NULL) ||
           (other != NULL && strstr(other, only) != NULL);
}

static void Log(long n, const char* call, const char* path, const char* other) {
    static int (*realOpen)(const char*, int, ...);
    const char* file = getenv("TM_FAULT_LOG");
    if (file == NULL) {
        return;
    }
    if (realOpen == NULL) {
        realOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    }
    const int fd = realOpen(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char line[8192];
    const int length =
        snprintf(line, sizeof line, "%ld %s %s%s%s\n", n, call, path != NULL ? path : "-",
                 other != NULL ? " " : "", other != NULL ? other : "");
    if (length > 0) {
        ssize_t ignored =
            write(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line);
        (void)ignored;
    }
    close(fd);
}

/* 0 to go on with the call, -1 (errno set) to fail it. */
static int Count(const char* call, const char* path, const char* other) {
    if (!Wanted(call, path, other)) {
        return 0;
    }
    const long n = __atomic_add_fetch(&counter, 1, __ATOMIC_SEQ_CST);
    Log(n, call, path, other);
    if (n == Setting("TM_FAULT_KILL_AT")) {
        kill(getpid(), SIGKILL);
    }
    if (n == Setting("TM_FAULT_STOP_AT")) {
        kill(getpid(), SIGSTOP);
    }
    const long failAt = Setting("TM_FAULT_FAIL_AT");
    if (failAt > 0 && (n == failAt || (n > failAt && Setting("TM_FAULT_FAIL_ONCE") == 0))) {
        const long error = Setting("TM_FAULT_ERRNO");
        errno = error > 0 ? (int)error : EROFS;
        return -1;
    }
    return 0;
}

/* The path that name, relative to the directory dir (AT_FDCWD or a descriptor), stands for. */
static const char* FullPath(int dir, const char* name, char* buffer, size_t size) {
    if (name == NULL || name[0] == '/' || dir == AT_FDCWD) {
        return name;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    const ssize_t length = readlink(link, buffer, size - 1);
    if (length <= 0) {
        return name;
    }
    snprintf(buffer + length, size - (size_t)length, "/%s", name);
    return buffer;
}

/* Count for a call on names relative to directories. */
static int CountAt(const char* call, int dir, const char* path, int otherDir, const char* other) {
    char first[4096];
    char second[4096];
    return Count(call, FullPath(dir, path, first, sizeof first),
                 other != NULL ? FullPath(otherDir, other, second, sizeof second) : NULL);
}

/* real: the function of that name that this library stands in front of. */
#define REAL(name)                                         \
    static __typeof__(&name) real;                         \
    if (real == NULL) {                                    \
        real = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
    }

static mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int)
                                                                      : 0;
}

#define OPEN(name)                                                      \
    int name(const char* path, int flags, ...) {                        \
        va_list args;                                                   \
        va_start(args, flags);                                          \
        const mode_t mode = ModeOf(flags, args);                        \
        va_end(args);                                                   \
        REAL(name);                                                     \
        if ((flags & O_CREAT) != 0 && Count("open", path, NULL) != 0) { \
            return -1;                                                  \
        }                                                               \
        return real(path, flags, mode);                                 \
    }
OPEN(open)
OPEN(open64)

#define OPENAT(name)                                                              \
    int name(int dir, const char* path, int flags, ...) {                         \
        va_list args;                                                             \
        va_start(args, flags);                                                    \
        const mode_t mode = ModeOf(flags, args);                                  \
        va_end(args);                                                             \
        REAL(name);                                                               \
        if ((flags & O_CREAT) != 0 && CountAt("open", dir, path, 0, NULL) != 0) { \
            return -1;                                                            \
        }                                                                         \
        return real(dir, path, flags, mode);                                      \
    }
OPENAT(openat)
OPENAT(openat64)

int creat(const char* path, mode_t mode) {
    REAL(creat);
    return Count("open", path, NULL) != 0 ? -1 : real(path, mode);
}

int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    return Count("mkdir", path, NULL) != 0 ? -1 : real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
    REAL(mkdirat);
    return CountAt("mkdir", dir, path, 0, NULL) != 0 ? -1 : real(dir, path, mode);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    return Count("rename", from, to) != 0 ? -1 : real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    return CountAt("rename", fromDir, from, toDir, to) != 0 ? -1 : real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    REAL(renameat2);
    return CountAt("rename", fromDir, from, toDir, to) != 0 ? -1
                                                            : real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
    REAL(link);
    return Count("link", from, to) != 0 ? -1 : real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    REAL(linkat);
    return CountAt("link", fromDir, from, toDir, to) != 0 ? -1
                                                          : real(fromDir, from, toDir, to, flags);
}

int symlink(const char* target, const char* path) {
    REAL(symlink);
    return Count("symlink", path, NULL) != 0 ? -1 : real(target, path);
}

int symlinkat(const char* target, int dir, const char* path) {
    REAL(symlinkat);
    return CountAt("symlink", dir, path, 0, NULL) != 0 ? -1 : real(target, dir, path);
}

int unlink(const char* path) {
    REAL(unlink);
    return Count("unlink", path, NULL) != 0 ? -1 : real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    REAL(unlinkat);
    const char* call = (flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink";
    return CountAt(call, dir, path, 0, NULL) != 0 ? -1 : real(dir, path, flags);
}

int rmdir(const char* path) {
    REAL(rmdir);
    return Count("rmdir", path, NULL) != 0 ? -1 : real(path);
}

int remove(const char* path) {
    REAL(remove);
    return Count("unlink", path, NULL) != 0 ? -1 : real(path);
}
