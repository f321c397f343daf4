#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvel {

// The rule for the key of the data files, shared by the plug-in, which
// refuses a host's key that breaks it, and the command, which says why.
// A key is exactly kDataFileKeyLength printable ASCII characters: space
// (0x20) to tilde (0x7E).
inline constexpr size_t kDataFileKeyLength = 16;

// How a text breaks the rule; the length is checked first.
struct DataFileKeyFault {
    enum class Kind { Length, Character };
    Kind kind;
    // Kind::Character: the index (from 0) of the first character that is no
    // printable ASCII character.
    size_t position = 0;
};

constexpr bool IsDataFileKeyCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
}

// Nothing when the text is a usable key.
constexpr std::optional<DataFileKeyFault> FindDataFileKeyFault(std::string_view key) {
    if (key.size() != kDataFileKeyLength) {
        return DataFileKeyFault{DataFileKeyFault::Kind::Length};
    }
    for (size_t i = 0; i < key.size(); ++i) {
        if (!IsDataFileKeyCharacter(key[i])) {
            return DataFileKeyFault{DataFileKeyFault::Kind::Character, i};
        }
    }
    return std::nullopt;
}

constexpr bool IsDataFileKey(std::string_view key) {
    return !FindDataFileKeyFault(key).has_value();
}

}  // namespace korvel
