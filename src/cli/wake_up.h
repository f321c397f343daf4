#pragma once

namespace korvel::cli {

// An event counter (eventfd) that wakes a thread waiting in poll: a worker
// notifies it when a batch is grouped, and the interrupt handler when a
// signal came, so that a wait for input never misses either.
class WakeUp {
  public:
    // Throws SetupError when the counter cannot be made.
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // The descriptor to poll for POLLIN.
    int fd() const { return fd_; }
    // Async-signal-safe; from any thread.
    void Notify() const { Notify(fd_); }
    static void Notify(int fd);
    // Resets the counter after poll reported it.
    void Clear() const;

  private:
    int fd_;
};

}  // namespace korvel::cli
