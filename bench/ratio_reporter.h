#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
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
                Record(name, run);
                aggregated_[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !aggregated_[name]) {
                Record(name, run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The recorded times, by benchmark name (with its arguments).
    const std::map<std::string, double>& times() const { return times_; }

    // A user counter of a recorded benchmark, when it ran and has it.
    std::optional<double> Counter(const std::string& benchmark, const std::string& counter) const {
        const auto run = counters_.find(benchmark);
        if (run == counters_.end()) {
            return std::nullopt;
        }
        const auto value = run->second.find(counter);
        if (value == run->second.end()) {
            return std::nullopt;
        }
        return value->second;
    }

    // numerator / denominator when both ran.
    std::optional<double> Ratio(const std::string& numerator,
                                const std::string& denominator) const {
        const auto top = times_.find(numerator);
        const auto bottom = times_.find(denominator);
        if (top == times_.end() || bottom == times_.end() || bottom->second <= 0) {
            return std::nullopt;
        }
        return top->second / bottom->second;
    }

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
    void Record(const std::string& name, const Run& run) {
        times_[name] = run.GetAdjustedRealTime();
        std::map<std::string, double>& counters = counters_[name];
        for (const auto& [counter, value] : run.counters) {
            counters[counter] = value.value;
        }
    }

    std::string aggregate_;
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
    std::map<std::string, bool> aggregated_;
};

// Takes "--NAME=VALUE" out of the command line (before the benchmark library
// sees it) and returns VALUE as a number, or nothing when absent. Exits with
// a message when VALUE is not a whole number.
inline std::optional<uint32_t> TakeNumberOption(int& argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    std::optional<uint32_t> value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const char* text = argv[i] + prefix.size();
        char* end = nullptr;
        const unsigned long long number = std::strtoull(text, &end, 10);
        if (*text == '\0' || *end != '\0' || number > UINT32_MAX) {
            std::fprintf(stderr, "%s: --%s needs a whole number from 0 to %u, not \"%s\"\n",
                         argv[0], name, UINT32_MAX, text);
            std::exit(2);
        }
        value = static_cast<uint32_t>(number);
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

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
