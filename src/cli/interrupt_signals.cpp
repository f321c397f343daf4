#include "cli/interrupt_signals.h"

#include <pthread.h>

#include <atomic>

#include "cli/wake_up.h"

namespace korvel::cli {

namespace {

// Set in the handler, read by every thread of a run.
std::atomic<int> received{0};
// The event counter to notify as well; -1 for none.
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only use lock-free atomics");

extern "C" void OnSignal(int signal) {
    received.store(signal, std::memory_order_relaxed);
    if (const int fd = wakeFd.load(std::memory_order_relaxed); fd >= 0) {
        WakeUp::Notify(fd);
    }
}

}  // namespace

InterruptSignals::InterruptSignals(const WakeUp& wake) {
    wakeFd.store(wake.fd(), std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // A signal ignored when the command started stays ignored, as nohup and
    // a shell's background jobs expect.
    const auto install = [&action](int signal, struct sigaction& old) {
        sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    };
    install(SIGINT, oldInt_);
    install(SIGTERM, oldTerm_);
    install(SIGHUP, oldHup_);
}

InterruptSignals::~InterruptSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
    wakeFd.store(-1, std::memory_order_relaxed);
}

int InterruptSignals::Received() {
    return received.load(std::memory_order_relaxed);
}

InterruptsBlocked::InterruptsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_);
}

InterruptsBlocked::~InterruptsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace korvel::cli
