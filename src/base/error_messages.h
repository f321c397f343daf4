#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvel {

// The codes this system produces (rows of the message table).
enum class ErrorCode : int32_t { FreeText = 1, Blank = 2, Invalid = 3 };

// Sections: the level a problem belongs to.
enum class Section : int32_t { Episode = 0, Spell = 1 };

inline constexpr std::array<std::string_view, 19> errorMessages = {
    "",
    "Backwards compatibility",
    "is blank",
    "is invalid",
    "UZ01 - Invalid Primary Diagnosis",
    "UZ02 - Poorly Coded Primary Diagnosis",
    "is not unique in the Spell",
    "Spell exceeds 87 episodes",
    "rises by more than expected in the spell",
    "falls in episodes in the spell",
    "is inconsistent in spell",
    "UZ05 - Invalid procedure for Casemix grouping purposes",
    "UZ06 - Poorly coded procedure for Casemix grouping purposes",
    "UZ14 - Renal (NRD) Error",
    "UZ11 - Neonatal Critical Care Error",
    "UZ21 - CCAC Inappropriate for NCC",
    "UZ13 - ACC grouping error",
    "UZ03 - Diagnosis Conflicts with Age",
    "UZ04 - Diagnosis Conflicts with Anatomical Site",
};

inline constexpr std::array<std::string_view, 2> sectionNames = {"episode", "spell"};

// The message of a code, or the empty text for a code outside the table.
std::string_view MessageOf(int32_t code);
// The name of a section, or the empty text for a section outside the table.
std::string_view SectionNameOf(int32_t section);

constexpr int32_t ToInt(ErrorCode code) {
    return static_cast<int32_t>(code);
}
constexpr int32_t ToInt(Section section) {
    return static_cast<int32_t>(section);
}

}  // namespace korvel
