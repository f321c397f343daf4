#include "base/field_record.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(FieldRecordTest, NewRecordsAreEmptyAndUnsuccessful) {
    SpellRecord spell;
    EXPECT_FALSE(spell.success);
    EXPECT_TRUE(spell.errors.empty());
    EXPECT_TRUE(spell.values.empty());
    EXPECT_TRUE(spell.lists.empty());
    EXPECT_TRUE(spell.episodes.empty());
    EXPECT_EQ(spell.outputRecord, &spell);
    EpisodeRecord episode;
    EXPECT_FALSE(episode.success);
}

TEST(FieldRecordTest, PlainLookupDoesNotCreateButFindOrCreateDoes) {
    FieldRecord record;
    EXPECT_EQ(record.FindValue("DGVP"), nullptr);
    EXPECT_EQ(record.FindList("ServiceLine"), nullptr);
    EXPECT_TRUE(record.values.empty());

    record.Value("DGVP");
    record.List("ServiceLine");
    ASSERT_NE(record.FindValue("DGVP"), nullptr);
    EXPECT_EQ(*record.FindValue("DGVP"), "");
    ASSERT_NE(record.FindList("ServiceLine"), nullptr);
    EXPECT_TRUE(record.FindList("ServiceLine")->empty());

    record.Value("DGVP") = "H011";
    record.List("ServiceLine").push_back("SL1");
    EXPECT_EQ(record.Value("DGVP"), "H011");
    EXPECT_EQ(record.List("ServiceLine").size(), 1u);
}

TEST(FieldRecordTest, NamesAreExactAndTheTwoMapsAreIndependent) {
    FieldRecord record;
    record.Value("Diagnosis") = "A123";
    record.List("Diagnosis").push_back("B456");
    record.Value("diagnosis") = "x";
    EXPECT_EQ(*record.FindValue("Diagnosis"), "A123");
    EXPECT_EQ(record.FindList("Diagnosis")->front(), "B456");
    EXPECT_EQ(*record.FindValue("diagnosis"), "x");
    EXPECT_EQ(record.values.size(), 2u);
    // Byte-wise key order: upper case sorts before lower case.
    EXPECT_EQ(record.values.begin()->first, "Diagnosis");
}

TEST(ValidationErrorTest, TheThreeWaysOfMakingAnError) {
    struct Case {
        const char* name;
        ValidationError error;
        ValidationError expected;
    };
    const Case cases[] = {
        {"message", ValidationError::FromMessage("PLUGIN", "Unknown"),
         ValidationError{"PLUGIN", "Unknown", "", 1, 0}},
        {"value", ValidationError::FromValue("Id", "", 2, 1), ValidationError{"Id", "", "", 2, 1}},
        {"position", ValidationError::AtPosition("Procedure", "X99", 3, 3),
         ValidationError{"Procedure", "X99", "3", 3, 0}},
        {"position zero", ValidationError::AtPosition("Diagnosis", "", 0, 2),
         ValidationError{"Diagnosis", "", "0", 2, 0}},
        {"negative position", ValidationError::AtPosition("Diagnosis", "", -1, 2),
         ValidationError{"Diagnosis", "", "-1", 2, 0}},
        {"large position", ValidationError::AtPosition("Diagnosis", "v", 12, 3),
         ValidationError{"Diagnosis", "v", "12", 3, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace korvel
