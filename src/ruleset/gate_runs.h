#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

// The runs of gates that a trigger plan's codes lead to, laid out as the plan
// builds them: a run starts with one offset (from the run's start) per
// position class and one past the last, then holds each class's gate ids.
// Where every entry fits in 16 bits, as for any plan of fewer than 65 536
// gates with runs of that length, the runs are kept as 16-bit entries: half
// the memory, and a run read from fewer cache lines. Larger plans keep 32-bit
// entries. Read-only once built.
class GateRuns {
  public:
    enum class Width : uint8_t {
        Narrowest,  // 16-bit entries where they fit
        Wide,       // 32-bit entries whatever the plan
    };

    GateRuns() = default;
    // entries: the runs one after another; a run is named by where it starts.
    explicit GateRuns(const std::vector<uint32_t>& entries, Width width = Width::Narrowest);

    // Whether the runs are kept as 16-bit entries.
    bool Narrow() const { return !narrow_.empty(); }

    // Starts fetching the start of the run.
    void Prefetch(uint32_t run) const {
        if (Narrow()) {
            __builtin_prefetch(narrow_.data() + run);
        } else {
            __builtin_prefetch(wide_.data() + run);
        }
    }

    // Calls visit(gate id) for each gate of the run in the position class.
    template <typename Visit>
    void ForEach(uint32_t run, uint32_t positionClass, Visit&& visit) const {
        if (Narrow()) {
            Sweep(narrow_.data() + run, positionClass, visit);
        } else {
            Sweep(wide_.data() + run, positionClass, visit);
        }
    }

  private:
    template <typename Entry, typename Visit>
    static void Sweep(const Entry* run, uint32_t positionClass, Visit& visit) {
        const Entry* end = run + run[positionClass + 1];
        for (const Entry* gate = run + run[positionClass]; gate != end; ++gate) {
            visit(static_cast<uint32_t>(*gate));
        }
    }

    // One of the two holds the runs.
    std::vector<uint16_t> narrow_;
    std::vector<uint32_t> wide_;
};

}  // namespace korvel
