#include "base/error_messages.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(ErrorMessagesTest, MessageTable) {
    struct Case {
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {0, ""},
        {1, "Backwards compatibility"},
        {2, "is blank"},
        {3, "is invalid"},
        {4, "UZ01 - Invalid Primary Diagnosis"},
        {5, "UZ02 - Poorly Coded Primary Diagnosis"},
        {6, "is not unique in the Spell"},
        {7, "Spell exceeds 87 episodes"},
        {8, "rises by more than expected in the spell"},
        {9, "falls in episodes in the spell"},
        {10, "is inconsistent in spell"},
        {11, "UZ05 - Invalid procedure for Casemix grouping purposes"},
        {12, "UZ06 - Poorly coded procedure for Casemix grouping purposes"},
        {13, "UZ14 - Renal (NRD) Error"},
        {14, "UZ11 - Neonatal Critical Care Error"},
        {15, "UZ21 - CCAC Inappropriate for NCC"},
        {16, "UZ13 - ACC grouping error"},
        {17, "UZ03 - Diagnosis Conflicts with Age"},
        {18, "UZ04 - Diagnosis Conflicts with Anatomical Site"},
        {19, ""},
        {-1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageOf(c.code), c.message) << c.code;
    }
    EXPECT_EQ(errorMessages.size(), 19u);
    EXPECT_EQ(MessageOf(ToInt(ErrorCode::FreeText)), "Backwards compatibility");
    EXPECT_EQ(MessageOf(ToInt(ErrorCode::Blank)), "is blank");
    EXPECT_EQ(MessageOf(ToInt(ErrorCode::Invalid)), "is invalid");
}

TEST(ErrorMessagesTest, SectionTable) {
    EXPECT_EQ(SectionNameOf(0), "episode");
    EXPECT_EQ(SectionNameOf(1), "spell");
    EXPECT_EQ(SectionNameOf(ToInt(Section::Spell)), "spell");
    EXPECT_EQ(SectionNameOf(2), "");
    EXPECT_EQ(SectionNameOf(-1), "");
}

}  // namespace
}  // namespace korvel
