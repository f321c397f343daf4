#include "ruleset/gate_runs.h"

#include <algorithm>

namespace korvel {

GateRuns::GateRuns(uint32_t gateCount, uint32_t classes, Width width)
    // 16-bit halves hold any chunk number of such a plan, and any offset: a
    // class has at most 4 096 chunks.
    : narrow_(width == Width::Narrowest && gateCount <= 65536 && classes <= 8) {
    const uint32_t chunks = gateCount / (narrow_ ? kHalf<uint32_t> : kHalf<uint64_t>)+1;
    builder_.markOf.assign(chunks, 0);
    builder_.entryOf.assign(chunks, 0);
}

uint32_t GateRuns::Add(std::span<const uint32_t> starts, std::span<const uint32_t> gates) {
    return narrow_ ? AddTo(narrowRuns_, starts, gates, builder_)
                   : AddTo(wideRuns_, starts, gates, builder_);
}

template <typename Entry>
uint32_t GateRuns::AddTo(std::vector<Entry>& runs, std::span<const uint32_t> starts,
                         std::span<const uint32_t> gates, Builder& builder) {
    const auto begin = static_cast<uint32_t>(runs.size());
    const auto classes = static_cast<uint32_t>(starts.size() - 1);
    // Room for the offsets and an entry per gate; cut to what is used.
    uint32_t at = (classes + 2) / 2;
    runs.resize(begin + at + starts[classes] - starts[0], 0);
    Entry* run = runs.data() + begin;
    const auto setOffset = [&](uint32_t i) {
        run[i / 2] |= static_cast<Entry>(at) << (i % 2 * kHalf<Entry>);
    };
    for (uint32_t c = 0; c < classes; ++c) {
        setOffset(c);
        // Gates of one chunk in a row (a list's gates mostly are) go in at
        // once: to the class's entry of their chunk, or to a new one at the
        // end (still zero).
        const uint32_t mark = ++builder.mark;
        const auto put = [&](uint32_t chunk, Entry mask) {
            const uint32_t e = builder.markOf[chunk] == mark ? builder.entryOf[chunk] : at;
            at += static_cast<uint32_t>(e == at);
            run[e] |= static_cast<Entry>(chunk) << kHalf<Entry> | mask;
            builder.markOf[chunk] = mark;
            builder.entryOf[chunk] = e;
        };
        uint32_t chunk = UINT32_MAX;
        Entry mask = 0;
        for (uint32_t g = starts[c]; g < starts[c + 1]; ++g) {
            if (gates[g] / kHalf<Entry> != chunk) {
                if (mask != 0) {
                    put(chunk, mask);
                }
                chunk = gates[g] / kHalf<Entry>;
                mask = 0;
            }
            mask |= Entry{1} << (gates[g] % kHalf<Entry>);
        }
        if (mask != 0) {
            put(chunk, mask);
        }
    }
    setOffset(classes);
    runs.resize(begin + at);
    return begin;
}

}  // namespace korvel
