#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

// The runs of gates that a trigger plan's codes lead to: a code's run holds
// the gates of the lists that hold it, for each position class those that a
// value at a position of that class opens, so that the sweep of a value sets
// its gates' reach bits without asking about positions. The gates are kept
// by chunks of reach bits half an entry wide, one entry per chunk with gates
// in the run's class: the chunk's number in the high half, the bits of its
// gates in the low half, set in one step. The plan numbers its gates so that
// those of a run mostly share chunks. A run starts with one offset per class
// (in entries, from the run's start) and one past the last, two to an entry.
// Plans of up to 65 536 gates take 32-bit entries, larger ones 64-bit
// entries. Built by adding the lists, then the runs, then Finish; read-only
// afterwards.
class GateRuns {
  public:
    enum class Width : uint8_t {
        Narrowest,  // 32-bit entries where the plan allows them
        Wide,       // 64-bit entries whatever the plan
    };

    GateRuns() = default;
    // For a plan of gateCount gates whose runs have `classes` position classes.
    GateRuns(uint32_t gateCount, uint32_t classes, Width width);

    // Adds the next list (lists are numbered from 0 as they come) from each
    // class's gate ids: gates[starts[c]] up to gates[starts[c + 1]] for class
    // c, classes + 1 starts in all.
    void AddList(std::span<const uint32_t> starts, std::span<const uint32_t> gates);
    // Adds the run of the gates of the lists and returns where it starts,
    // which names it.
    uint32_t AddRun(std::span<const uint32_t> lists);
    // Drops what only adding needs.
    void Finish();

    // Whether the runs are kept as 32-bit entries.
    bool Narrow() const { return narrow_; }

    // Starts fetching the start of the run: the 64 bytes from it, which
    // may reach into a second cache line.
    void Prefetch(uint32_t run) const {
        const char* start = narrow_ ? reinterpret_cast<const char*>(narrowStore_.runs.data() + run)
                                    : reinterpret_cast<const char*>(wideStore_.runs.data() + run);
        __builtin_prefetch(start);
        // As an address only: the run may end within those bytes.
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(start) + 63));
    }

    // Sets the reach bit (of words, 64 to a word) of each gate of the run in
    // the position class.
    void Mark(uint32_t run, uint32_t positionClass, uint64_t* words) const {
        if (narrow_) {
            MarkIn(narrowStore_.runs.data() + run, positionClass, words);
        } else {
            MarkIn(wideStore_.runs.data() + run, positionClass, words);
        }
    }

    // Calls visit(gate id) for each gate of the run in the position class.
    template <typename Visit>
    void ForEach(uint32_t run, uint32_t positionClass, Visit&& visit) const {
        if (narrow_) {
            ForEachIn(narrowStore_.runs.data() + run, positionClass, visit);
        } else {
            ForEachIn(wideStore_.runs.data() + run, positionClass, visit);
        }
    }

  private:
    template <typename Entry>
    static constexpr unsigned kHalf = sizeof(Entry) * 4;  // bits in a half
    template <typename Entry>
    static constexpr Entry kLow = (Entry{1} << kHalf<Entry>)-1;

    // The runs in entries of one width, and while they are added, the lists:
    // list l's entries of class c from pieceStarts[l * classes + c] to the
    // next start.
    template <typename Entry>
    struct Store {
        std::vector<Entry> runs;
        std::vector<Entry> pieces;
    };

    // The run's i-th offset.
    template <typename Entry>
    static uint32_t Offset(const Entry* run, uint32_t i) {
        return static_cast<uint32_t>((run[i / 2] >> (i % 2 * kHalf<Entry>)) & kLow<Entry>);
    }

    template <typename Entry>
    static void MarkIn(const Entry* run, uint32_t positionClass, uint64_t* words) {
        constexpr unsigned kPerWord = 64 / kHalf<Entry>;
        const Entry* end = run + Offset(run, positionClass + 1);
        for (const Entry* entry = run + Offset(run, positionClass); entry != end; ++entry) {
            const Entry chunk = *entry >> kHalf<Entry>;
            words[chunk / kPerWord] |= uint64_t{*entry & kLow<Entry>}
                                       << (chunk % kPerWord * kHalf<Entry>);
        }
    }

    template <typename Entry, typename Visit>
    static void ForEachIn(const Entry* run, uint32_t positionClass, Visit& visit) {
        const Entry* end = run + Offset(run, positionClass + 1);
        for (const Entry* entry = run + Offset(run, positionClass); entry != end; ++entry) {
            const auto first = static_cast<uint32_t>(*entry >> kHalf<Entry>) * kHalf<Entry>;
            for (uint64_t mask = *entry & kLow<Entry>; mask != 0; mask &= mask - 1) {
                visit(first + static_cast<uint32_t>(__builtin_ctzll(mask)));
            }
        }
    }

    // Puts the entry in out[at], or ORs it into the entry of its chunk that
    // the class being added already has (its chunks are marked so in
    // markOf_); returns the new end. out[at] must be zero.
    template <typename Entry>
    uint32_t Merge(Entry* out, uint32_t at, Entry entry, uint32_t mark);
    template <typename Entry>
    void AddListTo(Store<Entry>& store, std::span<const uint32_t> starts,
                   std::span<const uint32_t> gates);
    template <typename Entry>
    uint32_t AddRunTo(Store<Entry>& store, std::span<const uint32_t> lists);

    bool narrow_ = true;
    uint32_t classes_ = 0;
    // One of the two holds the runs.
    Store<uint32_t> narrowStore_;
    Store<uint64_t> wideStore_;
    // While adding: where each list's entries of each class start (and one
    // past the last); per chunk, the class (by its mark) that has an entry of
    // it, and where.
    std::vector<uint32_t> pieceStarts_;
    uint32_t mark_ = 0;
    std::vector<uint32_t> markOf_;
    std::vector<uint32_t> entryOf_;
};

}  // namespace korvel
