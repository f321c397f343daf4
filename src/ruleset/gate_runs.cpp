#include "ruleset/gate_runs.h"

namespace korvel {

GateRuns::GateRuns(uint32_t gateCount, uint32_t classes, Width width)
    // 16-bit halves hold any chunk number of such a plan, and any offset: a
    // class has at most 4 096 chunks.
    : narrow_(width == Width::Narrowest && gateCount <= 65536 && classes <= 8),
      classes_(classes),
      pieceStarts_(1, 0) {
    const uint32_t half = narrow_ ? kHalf<uint32_t> : kHalf<uint64_t>;
    const uint32_t chunks = gateCount / half + 1;
    markOf_.assign(chunks, 0);
    entryOf_.assign(chunks, 0);
}

void GateRuns::AddList(std::span<const uint32_t> starts, std::span<const uint32_t> gates) {
    if (narrow_) {
        AddListTo(narrowStore_, starts, gates);
    } else {
        AddListTo(wideStore_, starts, gates);
    }
}

uint32_t GateRuns::AddRun(std::span<const uint32_t> lists) {
    return narrow_ ? AddRunTo(narrowStore_, lists) : AddRunTo(wideStore_, lists);
}

void GateRuns::Finish() {
    // The runs keep the room they grew into: cutting them to size copies
    // them, a megabyte on large plans, to fresh pages.
    std::vector<uint32_t>().swap(narrowStore_.pieces);
    std::vector<uint64_t>().swap(wideStore_.pieces);
    std::vector<uint32_t>().swap(pieceStarts_);
    std::vector<uint32_t>().swap(markOf_);
    std::vector<uint32_t>().swap(entryOf_);
}

template <typename Entry>
uint32_t GateRuns::Merge(Entry* out, uint32_t at, Entry entry, uint32_t mark) {
    // Without a branch: about as many entries start one as join one.
    const auto chunk = static_cast<uint32_t>(entry >> kHalf<Entry>);
    const uint32_t known = 0u - static_cast<uint32_t>(markOf_[chunk] == mark);
    const uint32_t e = at ^ ((entryOf_[chunk] ^ at) & known);
    out[e] |= entry;
    markOf_[chunk] = mark;
    entryOf_[chunk] = e;
    return at + (~known & 1u);
}

template <typename Entry>
void GateRuns::AddListTo(Store<Entry>& store, std::span<const uint32_t> starts,
                         std::span<const uint32_t> gates) {
    std::vector<Entry>& pieces = store.pieces;
    for (uint32_t c = 0; c < classes_; ++c) {
        auto at = static_cast<uint32_t>(pieces.size());
        pieces.resize(at + starts[c + 1] - starts[c], 0);
        const uint32_t mark = ++mark_;
        for (uint32_t g = starts[c]; g < starts[c + 1]; ++g) {
            const Entry chunk = gates[g] / kHalf<Entry>;
            at = Merge(pieces.data(), at,
                       chunk << kHalf<Entry> | Entry{1} << (gates[g] % kHalf<Entry>), mark);
        }
        pieces.resize(at);
        pieceStarts_.push_back(at);
    }
}

template <typename Entry>
uint32_t GateRuns::AddRunTo(Store<Entry>& store, std::span<const uint32_t> lists) {
    std::vector<Entry>& runs = store.runs;
    const auto begin = static_cast<uint32_t>(runs.size());
    // Room for the offsets and every entry of the lists; cut to what is used.
    uint32_t at = (classes_ + 2) / 2;
    uint32_t room = at;
    for (const uint32_t list : lists) {
        room += pieceStarts_[(list + 1) * classes_] - pieceStarts_[list * classes_];
    }
    runs.resize(begin + room, 0);
    Entry* run = runs.data() + begin;
    const auto setOffset = [&](uint32_t i) {
        run[i / 2] |= static_cast<Entry>(at) << (i % 2 * kHalf<Entry>);
    };
    for (uint32_t c = 0; c < classes_; ++c) {
        setOffset(c);
        const uint32_t mark = ++mark_;
        for (const uint32_t list : lists) {
            const uint32_t piece = list * classes_ + c;
            const uint32_t end = pieceStarts_[piece + 1];
            for (uint32_t p = pieceStarts_[piece]; p < end; ++p) {
                at = Merge(run, at, store.pieces[p], mark);
            }
        }
    }
    setOffset(classes_);
    runs.resize(begin + at);
    return begin;
}

}  // namespace korvel
