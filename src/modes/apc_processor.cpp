#include "modes/apc_processor.h"

#include <iterator>

#include "base/error_messages.h"
#include "modes/spell_check.h"

namespace korvel {

namespace {

constexpr ValidationRow kValidationTable[] = {
    {"ADMIMETH", "ADMIMETH", false}, {"Age", "Age", false},
    {"SEX", "SEX", false},           {"MAINSPEF", "MAINSPEF", false},
    {"CLASSPAT", "CLASSPAT", false}, {"TRETSPEF", "TRETSPEF", false},
    {"Procedure", "OPCS", true},     {"Diagnosis", "ICD", true},
};

constexpr const char* kInputEpisodeFields[] = {"PROCODET", "Age",       "SEX",
                                               "CLASSPAT", "ADMIMETH",  "MAINSPEF",
                                               "TRETSPEF", "Diagnosis", "Procedure"};
constexpr const char* kOutputEpisodeFields[] = {"DominantNpoc", "DominantServiceLine",
                                                "ServiceLine"};
constexpr const char* kOutputSpellFields[] = {"DominantNpoc", "DominantServiceLine"};

}  // namespace

void ApcProcessor::AdoptFieldLists(const ApcProcessor& other) {
    outputEpisodeFields = other.outputEpisodeFields;
    outputSpellFields = other.outputSpellFields;
    inputEpisodeFields = other.inputEpisodeFields;
    inputSpellFields = other.inputSpellFields;
}

bool ApcProcessor::SetUpValidator(const ReferenceData& store) {
    validator.reset();
    validator = std::make_unique<EpisodeValidator>(store);
    for (const ValidationRow& row : kValidationTable) {
        validator->AddField(row.fieldName, row.listName, row.allowBlank);
    }
    return true;
}

bool ApcProcessor::CheckEpisode(EpisodeRecord& episode) const {
    if (!validator) {
        return false;
    }
    bool valid = validator->Validate(episode);

    // Only the first diagnosis is the primary one.
    const std::vector<std::string>& diagnoses = episode.List("Diagnosis");
    if (diagnoses.empty() || diagnoses.front().empty()) {
        episode.AddError(ValidationError::AtPosition("Diagnosis", {}, 0, ToInt(ErrorCode::Blank)));
        valid = false;
    }
    if (episode.Value("PROCODET").empty()) {
        episode.AddError(ValidationError::FromValue("PROCODET", {}, ToInt(ErrorCode::Blank),
                                                    ToInt(Section::Episode)));
        valid = false;
    }
    // Supplies the field without replacing one the request brought.
    episode.Value("CSNum");
    return valid;
}

bool ApcProcessor::Init(const ReferenceData& store) {
    // Nothing may keep a reference from an earlier load, even if a step
    // below fails before reaching its component.
    lookup.Reset();
    serviceLineRules.Reset();
    procedureHierarchy.Reset();
    episodeDominance.Reset();
    spellDominance.Reset();
    npocMapping.Reset();
    outputCodeMapping.Reset();

    SetUpValidator(store);
    if (!lookup.Init(store) || !procedureHierarchy.Init(store) ||
        !serviceLineRules.Init(lookup, store, "APC") || !episodeDominance.Init(store) ||
        !spellDominance.Init(store)) {
        return false;
    }
    npocMapping.Bind(store);
    outputCodeMapping.Bind(store);

    inputEpisodeFields.assign(std::begin(kInputEpisodeFields), std::end(kInputEpisodeFields));
    outputEpisodeFields.assign(std::begin(kOutputEpisodeFields), std::end(kOutputEpisodeFields));
    outputSpellFields.assign(std::begin(kOutputSpellFields), std::end(kOutputSpellFields));
    inputSpellFields.clear();
    return true;
}

bool ApcProcessor::Process(SpellRecord& spell) {
    CheckSpell(spell);

    for (EpisodeRecord& episode : spell.episodes) {
        if (CheckEpisode(episode)) {
            procedureHierarchy.Apply(episode);
            serviceLineRules.Apply(episode);
            episodeDominance.Apply(episode);
            npocMapping.Apply(episode);
            outputCodeMapping.ApplyDominant(episode);
        }
        episode.success = episode.errors.empty();
    }

    // Spell dominance compares the service lines as the rules produced them;
    // the episodes' lists become output codes only afterwards.
    spellDominance.Apply(spell);
    npocMapping.Apply(spell);
    outputCodeMapping.ApplyDominant(spell);
    for (EpisodeRecord& episode : spell.episodes) {
        outputCodeMapping.ApplyServiceLines(episode);
    }

    spell.success = spell.errors.empty();
    return true;
}

}  // namespace korvel
