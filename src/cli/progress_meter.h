#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace korvel::cli {

// A one-line progress display on standard error: spells done and spells per
// second, with the percentage and the time left when the size of the input
// is known. Drawn at the first update, then at most ten times a second; shows nothing when disabled
// (standard error not a terminal, responses shown on a terminal, or --quiet).
class ProgressMeter {
  public:
    // totalBytes: the input size, 0 when unknown.
    ProgressMeter(bool enabled, uint64_t totalBytes);

    // Standard error is a terminal and the user did not ask for quiet; but
    // not when the responses go to standard output on a terminal, where they
    // would break into the progress line.
    static bool Wanted(bool quiet, bool toStdout);

    void Update(uint64_t spells, uint64_t bytesRead);
    // Clears the line.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    bool enabled_;
    uint64_t totalBytes_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawn_ = false;
    bool everDrawn_ = false;
};

}  // namespace korvel::cli
