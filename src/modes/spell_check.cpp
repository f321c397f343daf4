#include "modes/spell_check.h"

#include "base/error_messages.h"

namespace korvel {

bool CheckSpell(SpellRecord& spell) {
    const std::string spellId = spell.Value("Id");
    for (EpisodeRecord& episode : spell.episodes) {
        const std::string* own = episode.FindValue("SpellId");
        const bool missing = own ? own->empty() : spellId.empty();
        if (missing) {
            episode.AddError(ValidationError::FromValue("Id", "", ToInt(ErrorCode::Blank),
                                                        ToInt(Section::Spell)));
        }
    }
    return true;
}

}  // namespace korvel
