#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/line_batch.h"
#include "cli/plugin_loader.h"
#include "cli/wake_up.h"

namespace korvel::cli {

// The number of jobs when none is asked for: one per core, at least 1.
unsigned DefaultJobs();

// Groups every line of a batch through the plug-in: judges it, sends it (or
// the request made of a bare spell) to the plug-in, appends the response,
// or "{}", as a line of its own, and gathers the batch's summary and
// problems. Stops between lines when an interrupt has come, leaving the
// batch incomplete.
void GroupBatch(LineBatch& batch, PluginCaller& plugin, const std::string& mode);

// Worker threads that group batches, each calling the prepared plug-in
// through a caller of its own. Batches are taken in the order submitted;
// each one is waited for by the thread that writes them in that order, which
// the workers wake whenever a batch is done. With no threads, Submit groups
// the batch at once in the calling thread.
class GroupWorkers {
  public:
    // mode: as for RequestLine::Judge. Throws when a thread cannot start.
    GroupWorkers(const PluginLoader& plugin, const std::string& mode, unsigned threads,
                 const WakeUp& grouped);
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

  private:
    void Work(PluginCaller& plugin);

    std::string mode_;
    const WakeUp& wake_;
    std::vector<PluginCaller> plugins_;  // one per thread, or one for all work inline
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable grouped_;
    std::deque<LineBatch*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace korvel::cli
