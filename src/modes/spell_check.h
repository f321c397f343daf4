#pragma once

#include "base/field_record.h"

namespace korvel {

// The spell identifier check of admitted care: every episode needs a spell
// identifier, its own non-empty "SpellId" or else the spell's "Id". Failing
// episodes get an "Id" / "is blank" error of section "spell". Creates an empty
// "Id" on the spell when absent; always true.
bool CheckSpell(SpellRecord& spell);

}  // namespace korvel
