#include "base/field_record.h"

namespace korvel {

void FieldRecord::AddMessage(std::string_view field, std::string_view message,
                             std::string_view detail) {
    errors.emplace_back().AssignMessage(field, message, detail);
}

void FieldRecord::Clear() {
    success = false;
    errors.clear();
    values.clear();
    lists.clear();
}

void SpellRecord::Clear() {
    FieldRecord::Clear();
    outputRecord = this;
    episodes.clear();
}

void SpellRecord::Release() {
    Clear();
    errors = {};
    values = {};
    lists = {};
    episodes = {};
}

}  // namespace korvel
