#include "modes/spell_check.h"

#include "base/error_messages.h"
#include "base/field_name.h"

namespace korvel {

namespace {
// Prepared once: the lookups of every spell then start at the probe.
const FieldName kId("Id");
const FieldName kSpellId("SpellId");
}  // namespace

bool CheckSpell(SpellRecord& spell) {
    // A reference into the spell's own fields, which checking the episodes
    // leaves alone.
    const std::string& spellId = spell.Value(kId);
    for (EpisodeRecord& episode : spell.episodes) {
        const std::string* own = episode.FindValue(kSpellId);
        const bool missing = own ? own->empty() : spellId.empty();
        if (missing) {
            episode.AddError(ValidationError::FromValue("Id", "", ToInt(ErrorCode::Blank),
                                                        ToInt(Section::Spell)));
        }
    }
    return true;
}

}  // namespace korvel
