#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvel::bench {

// Console output as usual, and each benchmark's time per iteration recorded
// so that figures can be printed as ratios between runs of this process.
// With repetitions the chosen aggregate ("mean" or "median") stands for the
// benchmark; a single run stands for itself.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(std::string aggregate = "mean") : aggregate_(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == aggregate_) {
                times_[name] = run.GetAdjustedRealTime();
                aggregated_[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !aggregated_[name]) {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The recorded times, by benchmark name (with its arguments).
    const std::map<std::string, double>& times() const { return times_; }

    // Prints "what" and numerator / denominator when both ran.
    void PrintRatio(const std::string& numerator, const std::string& denominator,
                    const char* what) const {
        const auto top = times_.find(numerator);
        const auto bottom = times_.find(denominator);
        if (top != times_.end() && bottom != times_.end() && bottom->second > 0) {
            std::printf("  %-58s %8.2f\n", what, top->second / bottom->second);
        }
    }

  private:
    std::string aggregate_;
    std::map<std::string, double> times_;
    std::map<std::string, bool> aggregated_;
};

// The main of a benchmark program: runs the benchmarks the command line
// selects, then prints the ratios.
inline int RunWithRatios(int argc, char** argv, RatioReporter reporter,
                         const std::function<void(const RatioReporter&)>& printRatios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace korvel::bench
