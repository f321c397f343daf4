#include "cli/group_workers.h"

#include <sched.h>

#include <algorithm>
#include <exception>

#include "cli/interrupt_signals.h"
#include "cli/request_line.h"

namespace korvel::cli {

unsigned DefaultJobs() {
    // The cores this process may run on (taskset and container limits
    // narrow them), else all the machine has; 0 means it cannot tell.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&cores));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void GroupBatch(LineBatch& batch, PluginCaller& plugin, const std::string& mode) {
    batch.lines = 0;
    batch.responses.clear();
    batch.problems.clear();
    batch.summary = RunSummary();
    batch.complete = false;
    const std::string_view text = batch.text();
    size_t start = 0;
    while (start < text.size()) {
        if (InterruptSignals::Received() != 0) {
            return;
        }
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string_view::npos ? text.size() : feed;
        const RequestLine judged = RequestLine::Judge(text.substr(start, end - start), mode);
        start = end + 1;

        const size_t responseStart = batch.responses.size();
        std::string_view response;
        if (plugin.Process(judged.request, response)) {
            batch.responses.append(response);
        } else {
            batch.responses += "{}";
        }
        if (judged.isRequest()) {
            batch.summary.AddRequest(judged.episodes,
                                     std::string_view(batch.responses).substr(responseStart));
        } else {
            batch.summary.AddNonRequest();
            batch.problems.push_back({batch.lines, judged.problem});
        }
        batch.responses += '\n';
        ++batch.lines;
    }
    batch.complete = true;
}

GroupWorkers::GroupWorkers(const PluginLoader& plugin, const std::string& mode, unsigned threads,
                           const WakeUp& grouped)
    : mode_(mode), wake_(grouped), plugins_(std::max(threads, 1u), PluginCaller(plugin)) {
    if (threads == 0) {
        return;
    }
    // The workers never take SIGINT or SIGTERM: the thread that reads must
    // see them, to stop a read that waits for input.
    const InterruptsBlocked blocked;
    try {
        threads_.reserve(threads);
        for (PluginCaller& caller : plugins_) {
            threads_.emplace_back([this, &caller] { Work(caller); });
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        submitted_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        throw;
    }
}

GroupWorkers::~GroupWorkers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    submitted_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void GroupWorkers::Submit(LineBatch& batch) {
    batch.error = nullptr;
    if (threads_.empty()) {
        batch.grouped = true;
        GroupBatch(batch, plugins_.front(), mode_);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        batch.grouped = false;
        queue_.push_back(&batch);
    }
    submitted_.notify_one();
}

bool GroupWorkers::Ready(const LineBatch& batch) {
    const std::lock_guard lock(mutex_);
    return batch.grouped;
}

void GroupWorkers::Wait(LineBatch& batch) {
    {
        std::unique_lock lock(mutex_);
        grouped_.wait(lock, [&batch] { return batch.grouped; });
    }
    if (batch.error) {
        std::rethrow_exception(batch.error);
    }
}

void GroupWorkers::Work(PluginCaller& plugin) {
    for (;;) {
        LineBatch* batch = nullptr;
        {
            std::unique_lock lock(mutex_);
            submitted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            batch = queue_.front();
            queue_.pop_front();
        }
        try {
            GroupBatch(*batch, plugin, mode_);
        } catch (...) {
            batch->error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            batch->grouped = true;
        }
        // The batch is the writer's again: only the wake-ups are left.
        grouped_.notify_all();
        wake_.Notify();
    }
}

}  // namespace korvel::cli
