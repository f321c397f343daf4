#include "modes/nac_processor.h"

#include <iterator>
#include <string_view>

#include "base/error_messages.h"

namespace korvel {

namespace {

constexpr ValidationRow kValidationTable[] = {
    {"Age", "Age", false},           {"ATTENDED", "ATTENDED", false},
    {"SEX", "SEX", false},           {"MAINSPEF", "MAINSPEF", false},
    {"REFSOURC", "REFSOURC", false}, {"TRETSPEF", "TRETSPEF", false},
    {"Diagnosis", "ICD", true},      {"Procedure", "OPCS", true},
};

constexpr const char* kInputEpisodeFields[] = {"PROCODET", "Age",       "SEX",
                                               "ATTENDED", "REFSOURC",  "MAINSPEF",
                                               "TRETSPEF", "Diagnosis", "Procedure"};
constexpr const char* kOutputEpisodeFields[] = {"DominantNpoc", "DominantServiceLine"};

constexpr std::string_view kDominantPrefix = "NCB";

}  // namespace

void NacProcessor::AdoptFieldLists(const NacProcessor& other) {
    outputEpisodeFields = other.outputEpisodeFields;
    outputSpellFields = other.outputSpellFields;
    inputEpisodeFields = other.inputEpisodeFields;
    inputSpellFields = other.inputSpellFields;
}

bool NacProcessor::SetUpValidator(const ReferenceData& store) {
    validator.reset();
    validator = std::make_unique<EpisodeValidator>(store);
    for (const ValidationRow& row : kValidationTable) {
        validator->AddField(row.fieldName, row.listName, row.allowBlank);
    }
    return true;
}

bool NacProcessor::CheckEpisode(EpisodeRecord& episode) const {
    if (!validator) {
        return false;
    }
    const bool valid = validator->Validate(episode);
    if (episode.Value("PROCODET").empty()) {
        episode.AddError(ValidationError::FromValue("PROCODET", {}, ToInt(ErrorCode::Blank),
                                                    ToInt(Section::Episode)));
        return false;
    }
    return valid;
}

bool NacProcessor::Init(const ReferenceData& store) {
    // Nothing may keep a reference from an earlier load, even if a step
    // below fails before reaching its component.
    lookup.Reset();
    procedureHierarchy.Reset();
    serviceLineRules.Reset();
    episodeDominance.Reset();
    npocMapping.Reset();
    outputCodeMapping.Reset();

    SetUpValidator(store);
    if (!lookup.Init(store) || !procedureHierarchy.Init(store) ||
        !serviceLineRules.Init(lookup, store, "NAC") || !episodeDominance.Init(store)) {
        return false;
    }
    npocMapping.Bind(store);
    outputCodeMapping.Bind(store);

    inputEpisodeFields.assign(std::begin(kInputEpisodeFields), std::end(kInputEpisodeFields));
    outputEpisodeFields.assign(std::begin(kOutputEpisodeFields), std::end(kOutputEpisodeFields));
    outputSpellFields.clear();
    inputSpellFields.clear();
    return true;
}

bool NacProcessor::Process(SpellRecord& spell) {
    if (spell.episodes.empty()) {
        return false;
    }
    // Only the first episode is the consultation; the others are left as
    // they came.
    EpisodeRecord& episode = spell.episodes.front();
    if (CheckEpisode(episode)) {
        procedureHierarchy.Apply(episode);
        if (serviceLineRules.Apply(episode)) {
            // The first by position: request-supplied lines stand first.
            const std::vector<std::string>* lines = episode.FindList("ServiceLine");
            if (lines != nullptr && !lines->empty()) {
                episode.Value("DominantServiceLine") = lines->front();
            }
        }
        // The programme of care comes from the plain service line, the output
        // code from the prefixed one.
        npocMapping.Apply(episode);
        std::string& dominant = episode.Value("DominantServiceLine");
        if (!dominant.empty()) {
            dominant.insert(0, kDominantPrefix);
        }
        outputCodeMapping.ApplyDominant(episode);
        outputCodeMapping.ApplyServiceLines(episode);
    }
    episode.success = episode.errors.empty();
    spell.outputRecord = &episode;
    return true;
}

}  // namespace korvel
