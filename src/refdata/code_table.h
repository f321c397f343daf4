#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/same_text.h"
#include "refdata/code_lists.h"

namespace korvel {

// A read-mostly table keyed by codes, built once and then probed for every
// value of every episode. Codes of up to seven bytes (nearly all of them) are
// keyed by their bytes and length packed into one word and kept in an
// open-addressing array of their own, so that a probe reads no text and its
// slot can be fetched ahead of time: Prefetch all the values of an episode
// first, then Find them, and their cache misses overlap instead of queueing
// one behind the other. Longer codes go to a general table.
template <typename Value>
class CodeTable {
  public:
    // The value of the code, added (value-initialised) when new.
    Value& operator[](std::string_view code) {
        const uint64_t key = Pack(code);
        if (key == 0) {
            const auto found = longCodes_.find(code);
            return found != longCodes_.end()
                       ? found->second
                       : longCodes_.try_emplace(std::string(code)).first->second;
        }
        if ((size_ + 1) * 4 > slots_.size()) {
            Grow();
        }
        Slot& slot = slots_[SlotOf(key)];
        if (slot.key == 0) {
            slot.key = key;
            ++size_;
        }
        return slot.value;
    }

    // Makes room for `count` codes in all, so that adding them does not
    // grow the table step by step.
    void Reserve(size_t count) {
        if (count * 4 > slots_.size()) {
            Rehash(std::bit_ceil(std::max<size_t>(count * 4, 16)));
        }
    }

    // Adds `count` codes, codeAt(i) for each i in turn, calling fill(value,
    // i) with each one's value (value-initialised when new). Each slot is
    // fetched a few codes ahead of its turn, so that the cache misses of a
    // large table overlap; Reserve first where the number of new codes is
    // known.
    template <typename CodeAt, typename Fill>
    void AddAll(size_t count, CodeAt&& codeAt, Fill&& fill) {
        constexpr size_t kAhead = 8;
        for (size_t i = 0; i < count && i < kAhead; ++i) {
            Prefetch(codeAt(i));
        }
        for (size_t i = 0; i < count; ++i) {
            if (i + kAhead < count) {
                Prefetch(codeAt(i + kAhead));
            }
            fill((*this)[codeAt(i)], i);
        }
    }

    // Starts fetching the memory a Find of the code will read.
    void Prefetch(std::string_view code) const {
        const uint64_t key = Pack(code);
        if (key != 0 && !slots_.empty()) {
            __builtin_prefetch(&slots_[Home(key)]);
        }
    }

    const Value* Find(std::string_view code) const {
        const uint64_t key = Pack(code);
        if (key == 0) {
            const auto found = longCodes_.find(code);
            return found != longCodes_.end() ? &found->second : nullptr;
        }
        if (slots_.empty()) {
            return nullptr;
        }
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.key == key) {
                return &slot.value;
            }
            if (slot.key == 0) {
                return nullptr;
            }
        }
    }

    size_t size() const { return size_ + longCodes_.size(); }

  private:
    // Packed to four bytes: a slot with a 32-bit value takes twelve bytes
    // rather than sixteen, so that more of a large table stays in the cache.
#pragma pack(push, 4)
    struct Slot {
        uint64_t key = 0;  // 0: empty (a packed code always has its length byte set)
        [[no_unique_address]] Value value{};  // no room at all in a set
    };
#pragma pack(pop)
    static_assert(alignof(Value) <= 4, "a packed slot keeps its value at four-byte alignment");

    // A code of up to seven bytes with its length in the top byte; 0 for a
    // longer one.
    static uint64_t Pack(std::string_view code) {
        if (code.size() > 7) {
            return 0;
        }
        return TextHead(code) | (uint64_t{code.size()} + 1) << 56;
    }

    // The first slot to look in: the key's bytes mixed into the top bits.
    size_t Home(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    // The slot holding the key, or the empty one where it belongs.
    size_t SlotOf(uint64_t key) const {
        size_t i = Home(key);
        while (slots_[i].key != 0 && slots_[i].key != key) {
            i = (i + 1) & mask_;
        }
        return i;
    }

    // Doubles the array. Kept at most a quarter full, so that a probe nearly
    // always ends at its home slot: probing was faster so than with the
    // array half full or an eighth full.
    void Grow() {
        Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    }

    // Moves the codes to an array of `capacity` slots, a power of two.
    void Rehash(size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (Slot& slot : old) {
            if (slot.key != 0) {
                slots_[SlotOf(slot.key)] = std::move(slot);
            }
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t size_ = 0;
    boost::unordered_flat_map<std::string, Value, StringHash, StringEqual> longCodes_;
};

// The value of a code table that is a set: it takes no room, so a slot is
// just the packed code.
struct CodePresent {};
using CodeKeySet = CodeTable<CodePresent>;

}  // namespace korvel
