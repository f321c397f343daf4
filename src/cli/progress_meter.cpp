#include "cli/progress_meter.h"

#include <unistd.h>

namespace korvel::cli {

ProgressMeter::ProgressMeter(bool enabled, uint64_t totalBytes)
    : enabled_(enabled), totalBytes_(totalBytes), start_(Clock::now()), lastDraw_(start_) {}

bool ProgressMeter::Wanted(bool quiet, bool toStdout) {
    return !quiet && isatty(STDERR_FILENO) == 1 && !(toStdout && isatty(STDOUT_FILENO) == 1);
}

void ProgressMeter::Update(uint64_t spells, uint64_t bytesRead) {
    if (!enabled_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // The first update is shown at once, the later ones at most every
    // interval.
    if (everDrawn_ && now - lastDraw_ < kInterval) {
        return;
    }
    everDrawn_ = true;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(spells) / seconds : 0.0;
    // \r returns to the start of the line, \033[K clears what a longer
    // previous line left.
    if (totalBytes_ > 0 && bytesRead <= totalBytes_) {
        const double fraction = static_cast<double>(bytesRead) / static_cast<double>(totalBytes_);
        const double left = fraction > 0 ? seconds * (1 - fraction) / fraction : 0.0;
        std::fprintf(stderr, "\rkorvel: %llu spells, %.0f spells/s, %.0f%%, %.0f s left\033[K",
                     static_cast<unsigned long long>(spells), rate, fraction * 100, left);
    } else {
        std::fprintf(stderr, "\rkorvel: %llu spells, %.0f spells/s\033[K",
                     static_cast<unsigned long long>(spells), rate);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressMeter::Finish() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace korvel::cli
