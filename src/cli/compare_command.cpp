#include "cli/compare_command.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cli/batch_run.h"
#include "cli/exit_status.h"
#include "cli/group_workers.h"
#include "cli/interrupt_signals.h"
#include "cli/line_batch.h"
#include "cli/output_file.h"
#include "cli/progress_meter.h"
#include "cli/release_comparison.h"
#include "cli/report_page.h"
#include "cli/request_line.h"
#include "cli/wake_up.h"

namespace korvel::cli {

namespace {

// The two callers of one worker: one for each release.
struct CallerPair {
    PluginCaller before;
    PluginCaller after;
};

// Sends every line of the batch to both releases and compares the answers.
// The record of each changed request goes into batch.responses, without
// its line number, which only the writer knows.
void CompareBatch(LineBatch& batch, CallerPair& callers, const RequestRules& rules,
                  bool recordChanges) {
    batch.lines = 0;
    batch.responses.clear();
    batch.problems.clear();
    batch.numberValues.clear();
    batch.comparison = ReleaseComparison();
    batch.changed.clear();
    batch.complete = JudgeLines(batch, rules, [&](RequestLine& judged) {
        if (!judged.isRequest()) {
            // Both releases can only answer it with {}.
            batch.comparison.AddNonRequest();
            batch.problems.push_back({batch.lines, judged.problem});
            ++batch.lines;
            return;
        }
        // An answer that cannot be had whole is compared as {}, and said.
        const auto answer = [&](PluginCaller& caller, const char* release) {
            std::string_view response;
            const PluginCaller::Answer got = caller.Process(judged.request, response);
            if (got == PluginCaller::Answer::kWhole) {
                return response;
            }
            batch.problems.push_back(
                {batch.lines, std::string("the plug-in with the ") + release + " data " +
                                  (got == PluginCaller::Answer::kTooLong
                                       ? "gave an answer longer than it can report"
                                       : "gave no answer") +
                                  "; compared as {}"});
            return std::string_view("{}");
        };
        const std::string_view before = answer(callers.before, "old");
        const std::string_view after = answer(callers.after, "new");
        KeepNumberValues(batch, std::move(judged.numberValues));
        const unsigned changes = batch.comparison.AddRequest(judged.episodes, before, after);
        if (changes != 0 && recordChanges) {
            batch.changed.push_back({batch.lines, batch.responses.size()});
            std::string& record = batch.responses;
            record += ",\"Request\":";
            record += judged.request;
            record += ",\"Old\":";
            record += before;
            record += ",\"New\":";
            record += after;
            record += ",\"Changed\":[";
            const char* separator = "";
            for (const char* name : ReleaseComparison::ChangeNames(changes)) {
                record += separator;
                record += '"';
                record += name;
                record += '"';
                separator = ",";
            }
            record += "]}\n";
        }
        ++batch.lines;
    });
    batch.comparison.AddInputProblems(batch.inputProblems);
}

std::string JsonString(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

// Loads a private copy of the plug-in and prepares it with one release; a
// problem is named with the option of that release.
std::unique_ptr<PluginCopy> PrepareRelease(const PluginOptions& options, const char* option) {
    try {
        auto copy = std::make_unique<PluginCopy>(PluginPath(options));
        Prepare(copy->plugin(), options);
        return copy;
    } catch (const SetupError& error) {
        throw SetupError(std::string(option) + " " + options.dataDirectory + ": " + error.what());
    }
}

}  // namespace

int RunCompare(const CompareOptions& options) {
    const RequestRules rules(options.requests);
    const InputFiles inputs(options.requests.inputs);
    CheckOutputsApart(options.requests.inputs, {{"changes", options.changesFile},
                                                {"JSON", options.jsonFile},
                                                {"report", options.reportFile}});

    // Each release in a copy of the plug-in of its own: the plug-in holds one
    // data set per loaded copy.
    const std::unique_ptr<PluginCopy> before = PrepareRelease(options.oldData, "--old");
    const std::unique_ptr<PluginCopy> after = PrepareRelease(options.newData, "--new");

    const WakeUp wake;
    InterruptSignals signals(wake);
    // Every file is made now, so that one that cannot be written is found
    // before the run and not after it.
    std::optional<OutputFile> changes, json, report;
    if (!options.changesFile.empty()) {
        changes.emplace(options.changesFile);
    }
    if (!options.jsonFile.empty()) {
        json.emplace(options.jsonFile);
    }
    if (!options.reportFile.empty()) {
        report.emplace(options.reportFile);
    }
    const bool changesToStdout = changes && (options.changesFile == "-");
    ProgressMeter progress(ProgressMeter::Wanted(options.quiet, changesToStdout),
                           inputs.totalBytes());
    ReleaseComparison comparison;
    const auto start = std::chrono::steady_clock::now();

    const unsigned threads = GroupWorkers::ThreadsFor(options.jobs);
    const bool severalInputs = inputs.inputs().size() > 1;
    BatchRun run(
        inputs, rules,
        [&](const LineBatch& batch) {
            comparison.Merge(batch.comparison);
            if (!changes) {
                return;
            }
            std::string lines;
            const std::string file =
                severalInputs ? ",\"File\":" + JsonString(inputs.inputs()[batch.input].name) : "";
            for (size_t index = 0; index < batch.changed.size(); ++index) {
                const LineBatch::Changed& changed = batch.changed[index];
                const size_t end = index + 1 < batch.changed.size() ? batch.changed[index + 1].start
                                                                    : batch.responses.size();
                lines += "{\"Line\":" + std::to_string(batch.LineOf(changed.index)) + file;
                lines.append(batch.responses, changed.start, end - changed.start);
            }
            changes->Write(lines);
        },
        [&] {
            if (changes) {
                changes->Flush();
            }
        },
        progress, wake);
    bool finished = false;
    {
        std::vector<CallerPair> callers(
            GroupWorkers::Slots(threads),
            CallerPair{PluginCaller(before->plugin()), PluginCaller(after->plugin())});
        GroupWorkers workers(
            [&](LineBatch& batch, unsigned worker) {
                CompareBatch(batch, callers[worker], rules, changes.has_value());
            },
            threads, wake);
        finished = run.Run(workers);
    }
    progress.Finish();
    if (const int signal = InterruptSignals::Received(); !finished || signal != 0) {
        for (std::optional<OutputFile>* file : {&changes, &json, &report}) {
            if (*file) {
                (*file)->Discard();
            }
        }
        std::fprintf(stderr, "korvel: interrupted after %llu lines; no file was written\n",
                     static_cast<unsigned long long>(run.lines()));
        return 128 + signal;
    }
    comparison.SetElapsedSeconds(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const std::string& oldData = options.oldData.dataDirectory;
    const std::string& newData = options.newData.dataDirectory;
    if (changes) {
        changes->Commit();
    }
    if (json || report) {
        const std::string document = comparison.Json(oldData, newData);
        if (json) {
            json->Write(document);
            json->Commit();
        }
        if (report) {
            report->Write(ReportPage(document));
            report->Commit();
        }
    }
    const std::string text = comparison.Text(oldData, newData);
    // The comparison is the command's result; with the changes on standard
    // output it goes to standard error instead.
    std::fputs(text.c_str(), changesToStdout ? stderr : stdout);
    std::fflush(stdout);
    const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    const uint64_t inputProblems = comparison.oldRun().inputProblems();
    if (inputProblems > 0) {
        std::fprintf(stderr, "korvel: %llu problems of the input were reported above\n",
                     count(inputProblems));
    }
    const uint64_t notRequests = comparison.oldRun().notRequests();
    if (notRequests > 0) {
        std::fprintf(stderr, "korvel: %llu of %llu lines were not requests\n", count(notRequests),
                     count(comparison.oldRun().lines()));
    }
    // Every request that one release answered with "{}" was reported above.
    uint64_t unanswered = 0;
    for (const auto& [run, release] :
         {std::pair{&comparison.oldRun(), "old"}, std::pair{&comparison.newRun(), "new"}}) {
        if (run->unanswered() > 0) {
            std::fprintf(stderr, "korvel: %llu requests were answered with {} with the %s data\n",
                         count(run->unanswered()), release);
        }
        unanswered += run->unanswered();
    }
    // As for korvel group, every problem of an extract was reported too.
    if (notRequests + unanswered + inputProblems > 0) {
        return kExitSomeLinesNotRequests;
    }
    return kExitOk;
}

}  // namespace korvel::cli
