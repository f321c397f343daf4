#include "cli/group_command.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/batch_run.h"
#include "cli/exit_status.h"
#include "cli/group_workers.h"
#include "cli/interrupt_signals.h"
#include "cli/line_batch.h"
#include "cli/output_file.h"
#include "cli/progress_meter.h"
#include "cli/report_page.h"
#include "cli/response_format.h"
#include "cli/run_summary.h"
#include "cli/wake_up.h"

namespace korvel::cli {

int RunGroup(const GroupOptions& options) {
    const RequestRules rules(options.requests);
    const std::unique_ptr<ResponseFormat> format =
        ResponseFormat::Make(options.outputFormat, options.output, options.requests.extraSpellItems,
                             options.requests.extraEpisodeItems);
    const InputFiles inputs(options.requests.inputs);

    // Renaming the finished output or summary over an input would destroy
    // that input, and a summary over the output would replace the responses.
    CheckOutputsApart(options.requests.inputs, {{"output", options.output},
                                                {"summary", options.summaryFile},
                                                {"report", options.reportFile}});
    const bool outputIsFile = !options.output.empty() && options.output != "-";
    if (options.summaryFile == "-" && !outputIsFile) {
        throw SetupError(
            "--summary - would mix the summary into the responses on standard output; "
            "name a file, or write the responses to one with -o");
    }

    std::unique_ptr<PluginLoader> plugin = LoadAndPrepare(options.plugin);
    // Signals are caught before the output file exists, so an interrupt can
    // never leave its temporary file behind. They wake the run when it
    // waits, as the workers do when a batch is grouped.
    const WakeUp wake;
    InterruptSignals signals(wake);
    OutputFile output(options.output);
    // The summary file too is made now, so that a summary that cannot be
    // written is found before the run and not after it.
    std::optional<OutputFile> summaryOutput;
    if (!options.summaryFile.empty()) {
        summaryOutput.emplace(options.summaryFile);
    }
    std::optional<OutputFile> reportOutput;
    if (!options.reportFile.empty()) {
        reportOutput.emplace(options.reportFile);
    }
    ProgressMeter progress(
        ProgressMeter::Wanted(options.quiet, options.output.empty() || options.output == "-"),
        inputs.totalBytes());
    RunSummary summary;
    const auto start = std::chrono::steady_clock::now();

    const unsigned threads = GroupWorkers::ThreadsFor(options.jobs);
    BatchRun run(
        inputs, rules,
        [&](const LineBatch& batch) {
            output.Write(batch.responses);
            summary.Merge(batch.summary);
        },
        [&] { output.Flush(); }, progress, wake);
    output.Write(format->Header());
    bool finished = false;
    {
        std::vector<PluginCaller> callers(GroupWorkers::Slots(threads), PluginCaller(*plugin));
        GroupWorkers workers(
            [&](LineBatch& batch, unsigned worker) {
                GroupBatch(batch, callers[worker], rules, *format);
            },
            threads, wake);
        finished = run.Run(workers);
    }
    progress.Finish();
    if (const int signal = InterruptSignals::Received(); !finished || signal != 0) {
        output.Discard();
        std::fprintf(
            stderr, "korvel: interrupted after %llu lines%s\n",
            static_cast<unsigned long long>(summary.lines()),
            options.output.empty() || options.output == "-" ? "" : "; no output file was written");
        return 128 + signal;
    }
    output.Commit();

    summary.SetElapsedSeconds(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fputs(summary.Text().c_str(), stderr);
    if (summaryOutput) {
        summaryOutput->Write(summary.Json());
        summaryOutput->Commit();
    }
    if (reportOutput) {
        reportOutput->Write(ReportPage(summary.Json()));
        reportOutput->Commit();
    }
    const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    if (summary.inputProblems() > 0) {
        std::fprintf(stderr, "korvel: %llu problems of the input were reported above\n",
                     count(summary.inputProblems()));
    }
    if (summary.notRequests() > 0) {
        std::fprintf(stderr, "korvel: %llu of %llu lines were not requests\n",
                     count(summary.notRequests()), count(summary.lines()));
    }
    if (summary.unanswered() > 0) {
        std::fprintf(stderr, "korvel: %llu requests were answered with {}\n",
                     count(summary.unanswered()));
    }
    if (summary.tooLong() > 0) {
        std::fprintf(stderr,
                     "korvel: %llu answers were too long for the plug-in to report and were "
                     "written as {}\n",
                     count(summary.tooLong()));
    }
    // Every line that got "{}" instead of an answer was reported above, as
    // was every problem of an extract.
    if (summary.notRequests() + summary.unanswered() + summary.tooLong() + summary.inputProblems() >
        0) {
        return kExitSomeLinesNotRequests;
    }
    return kExitOk;
}

}  // namespace korvel::cli
