#include "cli/interrupt_signals.h"

namespace korvel::cli {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void OnSignal(int signal) {
    received = signal;
}

}  // namespace

InterruptSignals::InterruptSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
}

InterruptSignals::~InterruptSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

int InterruptSignals::Received() {
    return received;
}

}  // namespace korvel::cli
