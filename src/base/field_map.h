#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/same_text.h"

namespace korvel {

// The fields of a record by name, in the order they were added. A record
// holds a dozen or two fields, looked up by name many times each: every
// field read from a request is first looked for (a name given twice is one
// field), and the rules look for many a field the record lacks. A small
// open-addressing index of entry numbers, keyed by the name's length and
// first bytes, finds a name or its absence in a probe or two; a record of
// more than kIndexed fields is scanned instead. Entries live in a deque, so
// a reference to a value stays valid while others are added; clear() keeps
// the entries and the capacity of their strings for reuse, so that a record
// reused from call to call stops allocating once it has seen its largest
// request.
template <typename Value>
class FieldMap {
    using Entries = std::deque<std::pair<std::string, Value>>;

  public:
    using value_type = std::pair<std::string, Value>;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;

    FieldMap() = default;
    FieldMap(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) {
            (*this)[entry.first] = entry.second;
        }
    }
    FieldMap(const FieldMap& other)
        : entries_(other.begin(), other.end()),
          keys_(other.keys_.begin(),
                other.keys_.begin() + static_cast<std::ptrdiff_t>(other.size_)),
          size_(other.size_),
          slots_(other.slots_) {}
    FieldMap(FieldMap&& other) noexcept
        : entries_(std::move(other.entries_)),
          keys_(std::move(other.keys_)),
          size_(std::exchange(other.size_, 0)),
          slots_(std::exchange(other.slots_, {})) {}
    FieldMap& operator=(const FieldMap& other) {
        if (this != &other) {
            clear();
            for (const value_type& entry : other) {
                (*this)[entry.first] = entry.second;
            }
        }
        return *this;
    }
    FieldMap& operator=(FieldMap&& other) noexcept {
        entries_ = std::move(other.entries_);
        keys_ = std::move(other.keys_);
        size_ = std::exchange(other.size_, 0);
        slots_ = std::exchange(other.slots_, {});
        return *this;
    }
    ~FieldMap() = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    iterator find(std::string_view name) {
        const Key key = KeyOf(name);
        const size_t i = size_ <= kIndexed ? Probe(key, name).entry : Scan(key, name);
        return entries_.begin() + static_cast<std::ptrdiff_t>(i);
    }
    const_iterator find(std::string_view name) const {
        return const_cast<FieldMap*>(this)->find(name);
    }
    // The field named by two texts one after the other, without joining them.
    const_iterator find(std::string_view prefix, std::string_view suffix) const {
        const size_t length = prefix.size() + suffix.size();
        for (size_t i = 0; i < size_; ++i) {
            const std::string& name = entries_[i].first;
            if (name.size() == length && name.starts_with(prefix) && name.ends_with(suffix)) {
                return entries_.begin() + static_cast<std::ptrdiff_t>(i);
            }
        }
        return end();
    }
    size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }

    Value& at(std::string_view name) {
        const iterator it = find(name);
        if (it == end()) {
            throw std::out_of_range("no such field");
        }
        return it->second;
    }
    const Value& at(std::string_view name) const { return const_cast<FieldMap*>(this)->at(name); }

    // The value of that name; an absent one is first added empty.
    Value& operator[](std::string_view name) {
        const Key key = KeyOf(name);
        size_t slot = kSlots;
        if (size_ <= kIndexed) {
            const Probed probed = Probe(key, name);
            if (probed.entry != size_) {
                return entries_[probed.entry].second;
            }
            slot = probed.slot;
        } else if (const size_t i = Scan(key, name); i != size_) {
            return entries_[i].second;
        }
        if (size_ < kIndexed) {
            slots_[slot] = static_cast<uint8_t>(size_ + 1);
        }
        if (size_ == entries_.size()) {
            entries_.emplace_back();
            keys_.emplace_back();
        }
        // A record reused for requests of one layout mostly finds the name
        // already in the entry kept at this place.
        value_type& entry = entries_[size_];
        if (!Holds(size_, key, name)) {
            keys_[size_] = key;
            entry.first.assign(name);
        }
        ++size_;
        return entry.second;
    }

    // Removes the field, moving the later ones up; references to them then
    // refer to other values.
    size_t erase(std::string_view name) {
        const iterator it = find(name);
        if (it == end()) {
            return 0;
        }
        const auto index = static_cast<std::ptrdiff_t>(it - begin());
        std::rotate(it, it + 1, end());
        std::rotate(keys_.begin() + index, keys_.begin() + index + 1,
                    keys_.begin() + static_cast<std::ptrdiff_t>(size_));
        --size_;
        entries_[size_].second.clear();
        Reindex();
        return 1;
    }

    // Equal when both hold the same names with equal values, in any order.
    bool operator==(const FieldMap& other) const {
        if (size_ != other.size_) {
            return false;
        }
        for (const value_type& entry : *this) {
            const const_iterator it = other.find(entry.first);
            if (it == other.end() || !(it->second == entry.second)) {
                return false;
            }
        }
        return true;
    }

    void clear() {
        for (size_t i = 0; i < size_; ++i) {
            entries_[i].second.clear();
        }
        if (size_ > 0) {
            slots_.fill(0);
        }
        size_ = 0;
    }

  private:
    // A name's length and first eight bytes: the scan compares these, in one
    // small array, and reads a name itself only when it is longer.
    struct Key {
        uint64_t head = 0;
        size_t size = 0;
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(std::string_view name) { return Key{TextHead(name), name.size()}; }

    // The index has room for this many entries at a time while at least
    // half its slots stay free, so that an absent name meets a free slot
    // within a probe or two.
    static constexpr size_t kSlots = 128;
    static constexpr size_t kIndexed = kSlots / 2;

    static size_t SlotOf(const Key& key) {
        const uint64_t mixed = (key.head ^ (key.size * 0x9E3779B97F4A7C15)) * 0xD6E8FEB86659FD93;
        return static_cast<size_t>(mixed >> 57);
    }

    bool Holds(size_t i, const Key& key, std::string_view name) const {
        return keys_[i] == key && (name.size() <= 8 || SameText(entries_[i].first, name));
    }

    // The entry of that name (size_ when there is none) and the slot where
    // the search ended: the entry's, or the free one where it would go.
    struct Probed {
        size_t entry;
        size_t slot;
    };
    Probed Probe(const Key& key, std::string_view name) const {
        for (size_t slot = SlotOf(key);; slot = (slot + 1) % kSlots) {
            const size_t held = slots_[slot];
            if (held == 0) {
                return {size_, slot};
            }
            if (Holds(held - 1, key, name)) {
                return {held - 1, slot};
            }
        }
    }

    // The same without the index, for a record too large for it.
    size_t Scan(const Key& key, std::string_view name) const {
        for (size_t i = 0; i < size_; ++i) {
            if (Holds(i, key, name)) {
                return i;
            }
        }
        return size_;
    }

    // Builds the index afresh for the entries as they now stand.
    void Reindex() {
        slots_.fill(0);
        if (size_ > kIndexed) {
            return;
        }
        for (size_t i = 0; i < size_; ++i) {
            slots_[Probe(keys_[i], entries_[i].first).slot] = static_cast<uint8_t>(i + 1);
        }
    }

    Entries entries_;
    std::vector<Key> keys_;  // one per entry
    // Entries from size_ on are kept for reuse, their values empty.
    size_t size_ = 0;
    // One plus the number of the entry each slot holds, or 0 for a free
    // slot; filled while the record holds at most kIndexed entries.
    std::array<uint8_t, kSlots> slots_{};
};

}  // namespace korvel
