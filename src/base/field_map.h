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

#include "base/field_name.h"
#include "base/same_text.h"

namespace korvel {

// The fields of a record by name, in the order they were added. A record
// holds a dozen or two fields, looked up by name many times each: every
// field read from a request is first looked for (a name given twice is one
// field), and the rules look for many a field the record lacks. A small
// open-addressing index of entry numbers, keyed by the name's length and
// first bytes, finds a name or its absence in a probe or two; a record of
// more than kIndexed fields is scanned instead; a name given as a FieldName
// brings its key and hash along. Entries live in a deque, so a reference to
// a value stays valid while others are added; clear() keeps the entries and
// the capacity of their strings for reuse, so that a record reused from call
// to call stops allocating once it has seen its largest request.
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
        : entries_(other.begin(), other.end()), size_(other.size_), slots_(other.slots_) {
        held_.reserve(size_);
        for (size_t i = 0; i < size_; ++i) {
            held_.push_back(Held{other.held_[i].key, &entries_[i]});
        }
    }
    // A moved deque keeps its elements where they are, so the entries held
    // stay valid.
    FieldMap(FieldMap&& other) noexcept
        : entries_(std::move(other.entries_)),
          held_(std::move(other.held_)),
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
        held_ = std::move(other.held_);
        size_ = std::exchange(other.size_, 0);
        slots_ = std::exchange(other.slots_, {});
        for (size_t i = 0; i < held_.size(); ++i) {
            held_[i].entry = &entries_[i];
        }
        return *this;
    }
    ~FieldMap() = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The value of that name, or null when the map lacks it.
    Value* Find(std::string_view name) {
        const Key key = FieldName::KeyOf(name);
        return ValueAt(Locate(key, FieldName::HashOf(key), name).entry);
    }
    Value* Find(const FieldName& name) {
        return ValueAt(Locate(name.LookupKey(), name.Hash(), name.Text()).entry);
    }
    const Value* Find(std::string_view name) const {
        return const_cast<FieldMap*>(this)->Find(name);
    }
    const Value* Find(const FieldName& name) const {
        return const_cast<FieldMap*>(this)->Find(name);
    }

    iterator find(std::string_view name) {
        const Key key = FieldName::KeyOf(name);
        const size_t i = Locate(key, FieldName::HashOf(key), name).entry;
        return entries_.begin() + static_cast<std::ptrdiff_t>(i);
    }
    const_iterator find(std::string_view name) const {
        return const_cast<FieldMap*>(this)->find(name);
    }
    // The field named by two texts one after the other, without joining them.
    const_iterator find(std::string_view prefix, std::string_view suffix) const {
        const size_t length = prefix.size() + suffix.size();
        for (size_t i = 0; i < size_; ++i) {
            const std::string& name = held_[i].entry->first;
            if (name.size() == length && name.starts_with(prefix) && name.ends_with(suffix)) {
                return entries_.begin() + static_cast<std::ptrdiff_t>(i);
            }
        }
        return end();
    }
    size_t count(std::string_view name) const { return Find(name) == nullptr ? 0 : 1; }

    Value& at(std::string_view name) {
        Value* value = Find(name);
        if (value == nullptr) {
            throw std::out_of_range("no such field");
        }
        return *value;
    }
    const Value& at(std::string_view name) const { return const_cast<FieldMap*>(this)->at(name); }

    // The value of that name; an absent one is first added empty.
    Value& operator[](std::string_view name) {
        const Key key = FieldName::KeyOf(name);
        return FindOrAdd(key, FieldName::HashOf(key), name);
    }
    Value& operator[](const FieldName& name) {
        return FindOrAdd(name.LookupKey(), name.Hash(), name.Text());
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
        std::rotate(held_.begin() + index, held_.begin() + index + 1,
                    held_.begin() + static_cast<std::ptrdiff_t>(size_));
        --size_;
        for (size_t i = 0; i < held_.size(); ++i) {
            held_[i].entry = &entries_[i];
        }
        held_[size_].entry->second.clear();
        Reindex();
        return 1;
    }

    // Equal when both hold the same names with equal values, in any order.
    bool operator==(const FieldMap& other) const {
        if (size_ != other.size_) {
            return false;
        }
        for (const value_type& entry : *this) {
            const Value* value = other.Find(entry.first);
            if (value == nullptr || !(*value == entry.second)) {
                return false;
            }
        }
        return true;
    }

    // The values are cleared as their entries are handed out again.
    void clear() {
        if (size_ > 0) {
            slots_.fill(0);
        }
        size_ = 0;
    }

  private:
    using Key = FieldName::Key;

    // The index has room for this many entries at a time while at least
    // half its slots stay free, so that an absent name meets a free slot
    // within a probe or two.
    static constexpr size_t kSlots = 128;
    static constexpr size_t kIndexed = kSlots / 2;

    static size_t SlotOf(uint64_t hash) { return static_cast<size_t>(hash >> 57); }

    // An entry's key, compared first, in one small array with where the
    // entry lives, so that a lookup reads the entry itself only when the
    // keys match.
    struct Held {
        Key key;
        value_type* entry;
    };

    bool Holds(size_t i, const Key& key, std::string_view name) const {
        return held_[i].key == key && (name.size() <= 8 || SameText(held_[i].entry->first, name));
    }

    Value* ValueAt(size_t i) { return i == size_ ? nullptr : &held_[i].entry->second; }

    // The entry of that name (size_ when there is none) and the slot where
    // the search ended: the entry's, or the free one where it would go
    // (kSlots for a record too large for the index).
    struct Probed {
        size_t entry;
        size_t slot;
    };
    Probed Locate(const Key& key, uint64_t hash, std::string_view name) const {
        if (size_ > kIndexed) {
            return {Scan(key, name), kSlots};
        }
        for (size_t slot = SlotOf(hash);; slot = (slot + 1) % kSlots) {
            const size_t held = slots_[slot];
            if (held == 0) {
                return {size_, slot};
            }
            if (Holds(held - 1, key, name)) {
                return {held - 1, slot};
            }
        }
    }

    // The same without the index.
    size_t Scan(const Key& key, std::string_view name) const {
        for (size_t i = 0; i < size_; ++i) {
            if (Holds(i, key, name)) {
                return i;
            }
        }
        return size_;
    }

    Value& FindOrAdd(const Key& key, uint64_t hash, std::string_view name) {
        const Probed probed = Locate(key, hash, name);
        if (probed.entry != size_) {
            return held_[probed.entry].entry->second;
        }
        if (size_ < kIndexed) {
            slots_[probed.slot] = static_cast<uint8_t>(size_ + 1);
        }
        if (size_ == held_.size()) {
            // A new entry's name is empty, whose key is the empty key.
            entries_.emplace_back();
            held_.push_back(Held{Key{}, &entries_.back()});
        }
        // A record reused for requests of one layout mostly finds the name
        // already in the entry kept at this place.
        Held& held = held_[size_];
        if (!Holds(size_, key, name)) {
            held.key = key;
            held.entry->first.assign(name);
        }
        held.entry->second.clear();
        ++size_;
        return held.entry->second;
    }

    // Builds the index afresh for the entries as they now stand.
    void Reindex() {
        slots_.fill(0);
        if (size_ > kIndexed) {
            return;
        }
        for (size_t i = 0; i < size_; ++i) {
            const Key& key = held_[i].key;
            slots_[Locate(key, FieldName::HashOf(key), held_[i].entry->first).slot] =
                static_cast<uint8_t>(i + 1);
        }
    }

    Entries entries_;
    // One per entry, in the same order; entries from size_ on are kept for
    // reuse, their values cleared when they are reused.
    std::vector<Held> held_;
    size_t size_ = 0;
    // One plus the number of the entry each slot holds, or 0 for a free
    // slot; filled while the record holds at most kIndexed entries.
    std::array<uint8_t, kSlots> slots_{};
};

}  // namespace korvel
