#include "base/field_record.h"

namespace korvel {

const std::string* FieldRecord::FindValue(std::string_view name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

const std::vector<std::string>* FieldRecord::FindList(std::string_view name) const {
    auto it = lists.find(name);
    return it == lists.end() ? nullptr : &it->second;
}

std::vector<std::string>* FieldRecord::FindList(std::string_view name) {
    auto it = lists.find(name);
    return it == lists.end() ? nullptr : &it->second;
}

std::string& FieldRecord::Value(std::string_view name) {
    return values[name];
}

std::vector<std::string>& FieldRecord::List(std::string_view name) {
    return lists[name];
}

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
