#include "cli/response_facts.h"

namespace korvel::cli {

namespace {

std::string_view StringMember(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) {
        return {};
    }
    return {it->value.GetString(), it->value.GetStringLength()};
}

bool IsTrue(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsTrue();
}

void AddErrors(const rapidjson::Value& object, std::vector<ResponseFacts::Error>& errors) {
    const auto it = object.FindMember("Errors");
    if (it == object.MemberEnd() || !it->value.IsArray()) {
        return;
    }
    for (const auto& error : it->value.GetArray()) {
        if (error.IsObject()) {
            errors.push_back({StringMember(error, "Field"), StringMember(error, "Message"),
                              StringMember(error, "Value"), StringMember(error, "Index")});
        }
    }
}

}  // namespace

ResponseFacts::ResponseFacts(std::string_view response) {
    document_.Parse(response.data(), response.size());
    if (document_.HasParseError() || !document_.IsObject() || document_.ObjectEmpty()) {
        return;
    }
    answered_ = true;
    success_ = IsTrue(document_, "Success");
    AddErrors(document_, errors_);
    serviceLine_ = StringMember(document_, "DominantServiceLine");
    programme_ = StringMember(document_, "DominantNpoc");
    const bool spellLevel = document_.HasMember("DominantServiceLine");
    const auto episodeArray = document_.FindMember("Episodes");
    if (episodeArray == document_.MemberEnd() || !episodeArray->value.IsArray()) {
        return;
    }
    for (const auto& episode : episodeArray->value.GetArray()) {
        if (!episode.IsObject()) {
            continue;
        }
        AddErrors(episode, errors_);
        Episode& facts = episodes_.emplace_back();
        facts.success = IsTrue(episode, "Success");
        const auto lines = episode.FindMember("ServiceLine");
        if (lines != episode.MemberEnd() && lines->value.IsArray()) {
            for (const auto& line : lines->value.GetArray()) {
                if (line.IsString()) {
                    facts.serviceLines.emplace_back(line.GetString(), line.GetStringLength());
                }
            }
        }
        if (episodes_.size() == 1 && !spellLevel) {
            serviceLine_ = StringMember(episode, "DominantServiceLine");
            programme_ = StringMember(episode, "DominantNpoc");
        }
    }
}

}  // namespace korvel::cli
