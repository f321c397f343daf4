#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/line_batch.h"
#include "cli/plugin_loader.h"
#include "cli/request_line.h"
#include "cli/request_source.h"
#include "cli/response_format.h"
#include "cli/wake_up.h"

namespace korvel::cli {

// The number of jobs when none is asked for: one per core, at least 1.
unsigned DefaultJobs();

// Groups every request line of a batch through the plug-in (as JudgeLines
// makes them), appends the response, or "{}", in the output format, and
// gathers the batch's summary and problems. Stops between lines when an
// interrupt has come, leaving the batch incomplete.
void GroupBatch(LineBatch& batch, PluginCaller& plugin, const RequestRules& rules,
                const ResponseFormat& format);

// Makes the request of each line of the batch in turn (MakeRequest with the
// rules) and hands it to take. What the source noted on a request that is
// still grouped goes into the batch's problems first (and is counted in
// inputProblems); a line the source found no request comes as
// RequestLine::Refused. Stops between lines when an interrupt has come;
// returns whether it reached the end.
bool JudgeLines(LineBatch& batch, const RequestRules& rules,
                const std::function<void(RequestLine&)>& take);

// Keeps a line's number values for the warnings, each field only the first
// time the batch meets it.
void KeepNumberValues(LineBatch& batch, std::vector<RequestLine::NumberValue>&& values);

// Worker threads that do batches, each with state of its own (such as its
// callers of the prepared plug-in). Batches are taken in the order
// submitted; each one is waited for by the thread that writes them in that
// order, which the workers wake whenever a batch is done. With no threads,
// Submit does the batch at once in the calling thread.
class GroupWorkers {
  public:
    // Does one batch; worker is the index of the thread doing it, below
    // Slots(threads) (0 for the calling thread when there are none).
    using Work = std::function<void(LineBatch& batch, unsigned worker)>;

    static unsigned Slots(unsigned threads) { return std::max(threads, 1u); }
    // The threads for a number of jobs (0: DefaultJobs()). One job is the
    // plain loop: no threads, each batch done as it is read.
    static unsigned ThreadsFor(unsigned jobs) {
        const unsigned count = jobs == 0 ? DefaultJobs() : jobs;
        return count > 1 ? count : 0;
    }

    // Throws when a thread cannot start.
    GroupWorkers(Work work, unsigned threads, const WakeUp& grouped);
    // Lets the threads end their current batch, leaves the rest and joins.
    ~GroupWorkers();
    GroupWorkers(const GroupWorkers&) = delete;
    GroupWorkers& operator=(const GroupWorkers&) = delete;

    // The batch must stay in place until Wait returned for it or the workers
    // are gone.
    void Submit(LineBatch& batch);
    // Whether the batch is grouped (or given up after an interrupt).
    bool Ready(const LineBatch& batch);
    // Waits until it is; throws again what grouping it threw.
    void Wait(LineBatch& batch);
    // The worker threads (0 when batches are done in the calling thread).
    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  private:
    void Run(unsigned worker);

    Work work_;
    const WakeUp& wake_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable grouped_;
    std::deque<LineBatch*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace korvel::cli
