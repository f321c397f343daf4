// Preloaded into the command by its tests: open refuses O_TMPFILE as a file
// system without unnamed files does (EOPNOTSUPP); everything else is opened
// as always.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

#define EXPORTED __attribute__((visibility("default")))

typedef int (*OpenFunction)(const char*, int, ...);

static int Open(const char* name, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) {
        errno = ENOSYS;
        return -1;
    }
    OpenFunction next;
    memcpy(&next, &symbol, sizeof next);
    return next(path, flags, mode);
}

static mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

EXPORTED int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Open("open", path, flags, mode);
}

// The same function under the name that large-file builds call.
EXPORTED int open64(const char* path, int flags, ...) __attribute__((alias("open")));
