#include "modes/spell_check.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_messages.h"

namespace korvel {
namespace {

const ValidationError kIdBlank{"Id", "", "", ToInt(ErrorCode::Blank), ToInt(Section::Spell)};

TEST(SpellCheckTest, EveryEpisodeNeedsASpellIdentifier) {
    struct Case {
        const char* name;
        std::optional<std::string> spellId;
        // Per episode: its "SpellId", or none.
        std::vector<std::optional<std::string>> episodeSpellIds;
        std::vector<bool> inError;
    };
    const std::vector<Case> cases = {
        {"spell Id, no episode SpellId",
         "S1",
         {std::nullopt, std::nullopt, std::nullopt},
         {false, false, false}},
        {"no spell Id",
         std::nullopt,
         {std::nullopt, std::nullopt, std::nullopt},
         {true, true, true}},
        {"empty spell Id", "", {std::nullopt, std::nullopt}, {true, true}},
        {"an own SpellId satisfies the check",
         std::nullopt,
         {std::nullopt, "S9", std::nullopt},
         {true, false, true}},
        {"an empty own SpellId fails it", "S1", {std::nullopt, ""}, {false, true}},
        {"no episodes", std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SpellRecord spell;
        if (c.spellId) {
            spell.Value("Id") = *c.spellId;
        }
        for (const auto& own : c.episodeSpellIds) {
            EpisodeRecord& episode = spell.episodes.emplace_back();
            if (own) {
                episode.Value("SpellId") = *own;
            }
        }
        EXPECT_TRUE(CheckSpell(spell)) << c.name;
        EXPECT_TRUE(spell.errors.empty()) << c.name;
        ASSERT_NE(spell.FindValue("Id"), nullptr) << c.name << ": Id is created";
        for (size_t i = 0; i < c.inError.size(); ++i) {
            const auto& errors = spell.episodes[i].errors;
            if (c.inError[i]) {
                ASSERT_EQ(errors.size(), 1u) << c.name << " episode " << i;
                EXPECT_EQ(errors[0], kIdBlank) << c.name << " episode " << i;
            } else {
                EXPECT_TRUE(errors.empty()) << c.name << " episode " << i;
            }
        }
    }
}

TEST(SpellCheckTest, AHundredEpisodesAreCheckedLikeAny) {
    SpellRecord spell;
    spell.episodes.resize(100);
    CheckSpell(spell);
    for (const EpisodeRecord& episode : spell.episodes) {
        ASSERT_EQ(episode.errors.size(), 1u);
    }
    EXPECT_TRUE(spell.errors.empty());
}

}  // namespace
}  // namespace korvel
