#pragma once

#include <csignal>

namespace korvel::cli {

// SIGINT and SIGTERM set a flag instead of ending the process, so a run can
// stop between lines and clean up (remove its unfinished output file). The
// handlers are installed without SA_RESTART: a blocking read of standard
// input returns at once with EINTR.
class InterruptSignals {
  public:
    InterruptSignals();
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // The signal received, 0 while none.
    static int Received();

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace korvel::cli
