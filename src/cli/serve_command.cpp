#include "cli/serve_command.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "cli/exit_status.h"
#include "cli/group_workers.h"

namespace korvel::cli {

namespace {

// SIGINT, SIGTERM and SIGHUP, taken by a thread of their own with sigwait:
// they are blocked in every other thread, which the service starts after
// this. A hang-up reloads the data; the others stop the service.
class ServiceSignals {
  public:
    ServiceSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~ServiceSignals() {
        if (thread_.joinable()) {
            // Wakes the waiting thread if no stop signal came.
            if (!stop_.load()) {
                pthread_kill(thread_.native_handle(), SIGTERM);
            }
            thread_.join();
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    ServiceSignals(const ServiceSignals&) = delete;
    ServiceSignals& operator=(const ServiceSignals&) = delete;

    void Start(ServedData& data) {
        thread_ = std::thread([this, &data] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set_, &signal) != 0) {
                    continue;
                }
                if (signal == SIGHUP) {
                    const ServedData::Outcome outcome = data.Reload();
                    if (outcome.reloaded) {
                        std::fprintf(stderr, "korvel serve: reload done, generation %llu\n",
                                     static_cast<unsigned long long>(outcome.serving->generation));
                    } else {
                        std::fprintf(stderr,
                                     "korvel serve: reload failed, the data set loaded before "
                                     "stays in service: %s\n",
                                     outcome.error.c_str());
                    }
                    continue;
                }
                stop_.store(true);
                return;
            }
        });
    }

    const std::atomic<bool>& stop() const { return stop_; }

  private:
    sigset_t set_{};
    sigset_t old_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int RunServe(ServeOptions options) {
    if (!options.tokenFile.empty()) {
        options.service.token = BearerToken::FromFile(options.tokenFile);
    }
    if (!(options.requestTimeoutSeconds > 0) || options.requestTimeoutSeconds > 86400) {
        throw SetupError("--request-timeout must be more than 0 and at most 86400 seconds");
    }
    options.service.limits.requestTimeout = std::chrono::milliseconds(
        static_cast<int64_t>(std::ceil(options.requestTimeoutSeconds * 1000)));
    if (options.service.threads == 0) {
        options.service.threads = DefaultJobs();
    }
    // Blocked before any thread starts, so that every thread inherits it.
    ServiceSignals signals;
    ServedData data(options.plugin);
    HttpService service(data, options.service);
    signals.Start(data);
    std::fprintf(stderr, "korvel serve: listening on %s\n", service.address().c_str());
    std::fflush(stderr);
    service.Run(signals.stop());
    std::fprintf(stderr, "korvel serve: stopped\n");
    return kExitOk;
}

}  // namespace korvel::cli
