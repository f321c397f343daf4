#pragma once

#include <algorithm>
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
// holds a few dozen fields at most, so a flat scan finds one faster than a
// tree or a hash would. Entries live in a deque, so a reference to a value
// stays valid while others are added; clear() keeps the entries and the
// capacity of their strings for reuse, so that a record reused from call to
// call stops allocating once it has seen its largest request.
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
          size_(other.size_) {}
    FieldMap(FieldMap&& other) noexcept
        : entries_(std::move(other.entries_)),
          keys_(std::move(other.keys_)),
          size_(std::exchange(other.size_, 0)) {}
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
        for (size_t i = 0; i < size_; ++i) {
            if (keys_[i] == key && (name.size() <= 8 || SameText(entries_[i].first, name))) {
                return entries_.begin() + static_cast<std::ptrdiff_t>(i);
            }
        }
        return end();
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
        const iterator it = find(name);
        if (it != end()) {
            return it->second;
        }
        if (size_ == entries_.size()) {
            entries_.emplace_back();
            keys_.emplace_back();
        }
        keys_[size_] = KeyOf(name);
        value_type& entry = entries_[size_++];
        entry.first.assign(name);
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

    Entries entries_;
    std::vector<Key> keys_;  // one per entry
    // Entries from size_ on are kept for reuse, their values empty.
    size_t size_ = 0;
};

}  // namespace korvel
