#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

namespace korvel {

// A list of records that keeps the records it held for reuse: clear() clears
// each record (T::Clear, which keeps its capacity) and the next emplace_back
// hands it out again, so that a spell reused from call to call stops
// allocating for its episodes. Elements live in a deque: a reference to one
// stays valid while others are added.
template <typename T>
class ReusableList {
    using Elements = std::deque<T>;

  public:
    using value_type = T;
    using iterator = typename Elements::iterator;
    using const_iterator = typename Elements::const_iterator;

    ReusableList() = default;
    ReusableList(const ReusableList& other)
        : elements_(other.begin(), other.end()), size_(other.size_) {}
    ReusableList(ReusableList&& other) noexcept
        : elements_(std::move(other.elements_)), size_(std::exchange(other.size_, 0)) {}
    ReusableList& operator=(const ReusableList& other) {
        if (this != &other) {
            elements_.assign(other.begin(), other.end());
            size_ = other.size_;
        }
        return *this;
    }
    ReusableList& operator=(ReusableList&& other) noexcept {
        elements_ = std::move(other.elements_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    ~ReusableList() = default;

    iterator begin() { return elements_.begin(); }
    iterator end() { return elements_.begin() + static_cast<std::ptrdiff_t>(size_); }
    const_iterator begin() const { return elements_.begin(); }
    const_iterator end() const { return elements_.begin() + static_cast<std::ptrdiff_t>(size_); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return elements_[i]; }
    const T& operator[](size_t i) const { return elements_[i]; }
    T& front() { return elements_.front(); }
    const T& front() const { return elements_.front(); }
    T& back() { return elements_[size_ - 1]; }
    const T& back() const { return elements_[size_ - 1]; }

    bool operator==(const ReusableList& other) const {
        return size_ == other.size_ && std::equal(begin(), end(), other.begin());
    }

    // A cleared record at the end.
    T& emplace_back() {
        if (size_ == elements_.size()) {
            elements_.emplace_back();
        }
        return elements_[size_++];
    }
    void push_back(T element) { emplace_back() = std::move(element); }
    void resize(size_t size) {
        while (size_ < size) {
            emplace_back();
        }
        while (size_ > size) {
            elements_[--size_].Clear();
        }
    }
    // Space is kept anyway; reserving is a no-op kept for the usual interface.
    void reserve(size_t /*size*/) {}

    void clear() {
        for (size_t i = 0; i < size_; ++i) {
            elements_[i].Clear();
        }
        size_ = 0;
    }

  private:
    Elements elements_;
    // Elements from size_ on are cleared and kept for reuse.
    size_t size_ = 0;
};

}  // namespace korvel
