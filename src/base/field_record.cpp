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
    auto it = values.lower_bound(name);
    if (it == values.end() || it->first != name) {
        it = values.emplace_hint(it, std::string(name), std::string());
    }
    return it->second;
}

std::vector<std::string>& FieldRecord::List(std::string_view name) {
    auto it = lists.lower_bound(name);
    if (it == lists.end() || it->first != name) {
        it = lists.emplace_hint(it, std::string(name), std::vector<std::string>());
    }
    return it->second;
}

}  // namespace korvel
