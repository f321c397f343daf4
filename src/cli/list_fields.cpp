#include "cli/list_fields.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/field_catalogue.h"

namespace korvel::cli {

namespace {

constexpr std::string_view kOldSuffix = "Old";
constexpr std::string_view kEpisodesPrefix = "Episodes";

bool CatalogueList(std::string_view name) {
    return FieldCatalogue::KindOf(std::string(name)) == FieldKind::List;
}

}  // namespace

bool ListFields::Has(std::string_view name) const {
    if (more_.contains(name) || CatalogueList(name)) {
        return true;
    }
    return name.size() > kOldSuffix.size() && name.ends_with(kOldSuffix) &&
           CatalogueList(name.substr(0, name.size() - kOldSuffix.size()));
}

bool NormaliseCode(std::string& code) {
    const std::string before = code;
    const size_t first = code.find_first_not_of(' ');
    if (first == std::string::npos) {
        code.clear();
    } else {
        code.erase(code.find_last_not_of(' ') + 1);
        code.erase(0, first);
    }
    size_t kept = 0;
    for (const char c : code) {
        if (c != '.') {
            code[kept++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    code.resize(kept);
    return code != before;
}

uint64_t NormaliseRequestCodes(std::string& request, const ListFields& lists) {
    rapidjson::Document document;
    document.Parse(request.data(), request.size());
    if (document.HasParseError() || !document.IsObject()) {
        return 0;
    }
    // A bare spell is normalised as well as a whole request.
    rapidjson::Value* spell = &document;
    if (const auto member = document.FindMember("Spell");
        member != document.MemberEnd() && member->value.IsObject()) {
        spell = &member->value;
    }
    uint64_t changed = 0;
    std::string code;
    for (auto& member : spell->GetObject()) {
        const std::string_view name(member.name.GetString(), member.name.GetStringLength());
        if (!name.starts_with(kEpisodesPrefix) || !member.value.IsArray()) {
            continue;
        }
        for (auto& episode : member.value.GetArray()) {
            if (!episode.IsObject()) {
                continue;
            }
            for (auto& field : episode.GetObject()) {
                const std::string_view fieldName(field.name.GetString(),
                                                 field.name.GetStringLength());
                if (!field.value.IsArray() || !lists.Has(fieldName)) {
                    continue;
                }
                for (auto& element : field.value.GetArray()) {
                    if (!element.IsString()) {
                        continue;
                    }
                    code.assign(element.GetString(), element.GetStringLength());
                    if (NormaliseCode(code)) {
                        element.SetString(code.data(),
                                          static_cast<rapidjson::SizeType>(code.size()),
                                          document.GetAllocator());
                        ++changed;
                    }
                }
            }
        }
    }
    if (changed > 0) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        request.assign(buffer.GetString(), buffer.GetSize());
    }
    return changed;
}

}  // namespace korvel::cli
