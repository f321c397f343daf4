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

void KeepNumberValues(LineBatch& batch, std::vector<RequestLine::NumberValue>&& values) {
    for (RequestLine::NumberValue& value : values) {
        const bool known = std::any_of(batch.numberValues.begin(), batch.numberValues.end(),
                                       [&value](const LineBatch::NumberValue& kept) {
                                           return kept.value.field == value.field;
                                       });
        if (!known) {
            batch.numberValues.push_back({batch.lines, std::move(value)});
        }
    }
}

bool JudgeLines(LineBatch& batch, const RequestRules& rules,
                const std::function<void(RequestLine&)>& take) {
    batch.inputProblems = 0;
    const std::string_view text = batch.text();
    auto note = batch.notes.begin();
    size_t start = 0;
    for (uint64_t index = 0; start < text.size(); ++index) {
        if (InterruptSignals::Received() != 0) {
            return false;
        }
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string_view::npos ? text.size() : feed;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        const LineBatch::Note* refusal = nullptr;
        for (; note != batch.notes.end() && note->index == index; ++note) {
            if (note->notRequest) {
                refusal = refusal != nullptr ? refusal : &*note;
            } else {
                batch.problems.push_back({batch.lines, note->reason});
                ++batch.inputProblems;
            }
        }
        RequestLine judged;
        if (refusal != nullptr) {
            judged = RequestLine::Refused(line, rules.settings().mode, refusal->reason);
        } else if (!batch.made.empty()) {
            // An extract's request is one as made, its codes normalised then.
            LineBatch::Made& made = batch.made[index];
            judged.request = line;
            judged.group = std::move(made.group);
            judged.spellId = std::move(made.spellId);
            judged.episodes = made.episodes;
            CompleteRequest(rules, false, judged);
        } else {
            batch.normalisedCodes += MakeRequest(line, rules, judged);
        }
        take(judged);
    }
    return true;
}

void GroupBatch(LineBatch& batch, PluginCaller& plugin, const RequestRules& rules,
                const ResponseFormat& format) {
    batch.lines = 0;
    batch.responses.clear();
    batch.problems.clear();
    batch.numberValues.clear();
    batch.summary = RunSummary();
    batch.complete = JudgeLines(batch, rules, [&](RequestLine& judged) {
        // Every line the output cannot answer in full gets "{}" and a report.
        std::string_view response;
        PluginCaller::Answer answer = PluginCaller::Answer::kNone;
        if (!judged.textProblem()) {
            answer = plugin.Process(judged.request, response);
        }
        if (answer != PluginCaller::Answer::kWhole) {
            response = "{}";
        }
        if (!judged.isRequest()) {
            batch.summary.AddNonRequest();
            batch.problems.push_back({batch.lines, judged.problem});
        } else if (answer == PluginCaller::Answer::kTooLong) {
            batch.summary.AddTooLong(judged.episodes);
            batch.problems.push_back(
                {batch.lines, "the answer is longer than the " +
                                  std::to_string(PluginCaller::kLongestReported) +
                                  " bytes the plug-in can report; written as {}"});
        } else {
            batch.summary.AddRequest(judged.episodes, response, !judged.numberValues.empty());
            if (answer == PluginCaller::Answer::kNone) {
                batch.problems.push_back(
                    {batch.lines, "the plug-in gave no answer to this request; written as {}"});
            } else if (response == "{}") {
                batch.problems.push_back({batch.lines, "the plug-in answered {} to this request"});
            }
            KeepNumberValues(batch, std::move(judged.numberValues));
        }
        format.Append(batch.responses, response, judged);
        ++batch.lines;
    });
    batch.summary.AddInputProblems(batch.inputProblems);
    batch.summary.AddNormalisedCodes(batch.normalisedCodes);
}

GroupWorkers::GroupWorkers(Work work, unsigned threads, const WakeUp& grouped)
    : work_(std::move(work)), wake_(grouped) {
    if (threads == 0) {
        return;
    }
    // The workers never take SIGINT, SIGTERM or SIGHUP: the thread that reads must
    // see them, to stop a read that waits for input.
    const InterruptsBlocked blocked;
    try {
        threads_.reserve(threads);
        for (unsigned worker = 0; worker < threads; ++worker) {
            threads_.emplace_back([this, worker] { Run(worker); });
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
        work_(batch, 0);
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

void GroupWorkers::Run(unsigned worker) {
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
            work_(*batch, worker);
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
