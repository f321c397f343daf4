// Preloaded into the command by its tests: while KORVEL_TEST_FAIL_SYNC is
// set, fsync and fdatasync fail with EIO, as on a disk that cannot keep the
// data; otherwise they do what they always do.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#define EXPORTED __attribute__((visibility("default")))

typedef int (*SyncFunction)(int);

static int Sync(const char* name, int fd) {
    if (getenv("KORVEL_TEST_FAIL_SYNC") != NULL) {
        errno = EIO;
        return -1;
    }
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) {
        errno = ENOSYS;
        return -1;
    }
    SyncFunction next;
    memcpy(&next, &symbol, sizeof next);
    return next(fd);
}

EXPORTED int fsync(int fd) {
    return Sync("fsync", fd);
}

EXPORTED int fdatasync(int fd) {
    return Sync("fdatasync", fd);
}
