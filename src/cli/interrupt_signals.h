#pragma once

#include <csignal>

namespace korvel::cli {

class WakeUp;

// SIGINT, SIGTERM and SIGHUP (the terminal closed) set a flag instead of
// ending the process, so a run can stop between lines and clean up (remove
// its unfinished output file). The
// handlers are installed without SA_RESTART: a blocking read, write or poll
// returns at once with EINTR.
class InterruptSignals {
  public:
    // Also notifies wake when a signal comes, so that a poll that began just
    // after a look at Received still returns.
    explicit InterruptSignals(const WakeUp& wake);
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // The signal received, 0 while none. Any thread may ask.
    static int Received();

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
};

// Blocks those signals in the calling thread while it lives. Threads
// started meanwhile keep them blocked for good, which leaves the signals to
// the thread that reads the input: only there does a signal cut a blocking
// read short.
class InterruptsBlocked {
  public:
    InterruptsBlocked();
    ~InterruptsBlocked();
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

  private:
    sigset_t old_{};
};

}  // namespace korvel::cli
