#include "cli/wake_up.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/exit_status.h"

namespace korvel::cli {

WakeUp::WakeUp() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) {
        throw SetupError(std::string("cannot make an event counter: ") + std::strerror(errno));
    }
}

WakeUp::~WakeUp() {
    close(fd_);
}

void WakeUp::Notify(int fd) {
    const int saved = errno;
    const uint64_t one = 1;
    // Only a full counter fails, and a full counter wakes the waiter as well.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    errno = saved;
}

void WakeUp::Clear() const {
    uint64_t count = 0;
    // Fails only when the counter is 0 already.
    [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
}

}  // namespace korvel::cli
