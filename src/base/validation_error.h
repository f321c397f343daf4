#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// One reported error. The code is a row of the message table and the section
// a row of the section table; the writer turns both into texts.
struct ValidationError {
    std::string field;
    std::string text;
    std::string index;
    int32_t code = 0;
    int32_t section = 0;

    // An error that carries its own message (code 1, section "episode").
    static ValidationError FromMessage(std::string field, std::string message);
    // An error about a value, with a fixed message code and a section.
    static ValidationError FromValue(std::string field, std::string value, int32_t code,
                                     int32_t section);
    // An error about the value at a position of a list field (section "episode").
    static ValidationError AtPosition(std::string field, std::string value, int32_t position,
                                      int32_t code);

    // Makes this the error FromMessage(name, message + detail) makes, in the
    // texts' own capacity.
    void AssignMessage(std::string_view name, std::string_view message, std::string_view detail);
    // Back to an empty error that keeps the capacity of its texts.
    void Clear();

    bool operator==(const ValidationError&) const = default;
};

}  // namespace korvel
