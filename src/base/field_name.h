#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/same_text.h"

namespace korvel {

// A field name with what a record's lookup derives from it, worked out once:
// its length and first eight bytes (the key a record compares) and a hash of
// the two (where the record's index starts looking). The names that the
// plan, validation and the writer look up for every episode are made so when
// they are prepared, and their lookups start at the probe.
class FieldName {
  public:
    struct Key {
        uint64_t head = 0;
        uint64_t size = 0;
        bool operator==(const Key&) const = default;
    };

    static Key KeyOf(std::string_view text) noexcept { return Key{TextHead(text), text.size()}; }
    static uint64_t HashOf(const Key& key) noexcept {
        return (key.head ^ (key.size * 0x9E3779B97F4A7C15)) * 0xD6E8FEB86659FD93;
    }

    FieldName() : FieldName(std::string()) {}
    explicit FieldName(std::string text)
        : text_(std::move(text)), key_(KeyOf(text_)), hash_(HashOf(key_)) {}
    explicit FieldName(std::string_view text) : FieldName(std::string(text)) {}
    explicit FieldName(const char* text) : FieldName(std::string(text)) {}

    const std::string& Text() const { return text_; }
    const Key& LookupKey() const { return key_; }
    uint64_t Hash() const { return hash_; }

    bool operator==(const FieldName& other) const { return text_ == other.text_; }
    bool operator==(std::string_view text) const { return text_ == text; }

  private:
    std::string text_;
    Key key_;
    uint64_t hash_;
};

}  // namespace korvel
