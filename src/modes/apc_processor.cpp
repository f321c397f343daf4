#include "modes/apc_processor.h"

#include <iterator>

#include "base/error_messages.h"
#include "base/field_name.h"
#include "modes/spell_check.h"

namespace korvel {

namespace {

// Prepared once: the lookups of every episode then start at the probe.
const FieldName kDiagnosis("Diagnosis");
const FieldName kProcodet("PROCODET");
const FieldName kCsNum("CSNum");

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

std::span<const char* const> ApcProcessor::InputEpisodeFieldNames() {
    return kInputEpisodeFields;
}

void ApcProcessor::AdoptFieldLists(const ApcProcessor& other) {
    outputEpisodeFields_ = other.outputEpisodeFields_;
    outputSpellFields_ = other.outputSpellFields_;
    inputEpisodeFields_ = other.inputEpisodeFields_;
    inputSpellFields_ = other.inputSpellFields_;
}

bool ApcProcessor::SetUpValidator(const ReferenceData& store) {
    validator_.reset();
    validator_ = std::make_unique<EpisodeValidator>(store);
    for (const ValidationRow& row : kValidationTable) {
        validator_->AddField(row.fieldName, row.listName, row.allowBlank);
    }
    return true;
}

bool ApcProcessor::CheckEpisode(EpisodeRecord& episode) const {
    if (!validator_) {
        return false;
    }
    bool valid = validator_->Validate(episode);

    // Only the first diagnosis is the primary one.
    const std::vector<std::string>& diagnoses = episode.List(kDiagnosis);
    if (diagnoses.empty() || diagnoses.front().empty()) {
        episode.AddError(ValidationError::AtPosition("Diagnosis", {}, 0, ToInt(ErrorCode::Blank)));
        valid = false;
    }
    if (episode.Value(kProcodet).empty()) {
        episode.AddError(ValidationError::FromValue("PROCODET", {}, ToInt(ErrorCode::Blank),
                                                    ToInt(Section::Episode)));
        valid = false;
    }
    // Supplies the field without replacing one the request brought.
    episode.Value(kCsNum);
    return valid;
}

bool ApcProcessor::Init(const ReferenceData& store) {
    // Nothing may keep a reference from an earlier load, even if a step
    // below fails before reaching its component.
    lookup_.Reset();
    serviceLineRules_.Reset();
    procedureHierarchy_.Reset();
    episodeDominance_.Reset();
    spellDominance_.Reset();
    npocMapping_.Reset();
    outputCodeMapping_.Reset();

    SetUpValidator(store);
    if (!lookup_.Init(store) || !procedureHierarchy_.Init(store) ||
        !serviceLineRules_.Init(lookup_, store, "APC") || !episodeDominance_.Init(store) ||
        !spellDominance_.Init(store)) {
        return false;
    }
    npocMapping_.Bind(store);
    outputCodeMapping_.Bind(store);

    inputEpisodeFields_.assign(std::begin(kInputEpisodeFields), std::end(kInputEpisodeFields));
    outputEpisodeFields_.assign(std::begin(kOutputEpisodeFields), std::end(kOutputEpisodeFields));
    outputSpellFields_.assign(std::begin(kOutputSpellFields), std::end(kOutputSpellFields));
    inputSpellFields_.clear();
    return true;
}

void ApcProcessor::MapDominant(FieldRecord& record, GroupingObserver* observer) const {
    // Unbound mappings create no field, and neither does this.
    if (!npocMapping_.Bound() && !outputCodeMapping_.Bound()) {
        return;
    }
    std::string& dominant = record.Value(dominantServiceLine_);
    npocMapping_.Apply(record, dominant, observer);
    outputCodeMapping_.ApplyDominant(dominant, observer);
}

bool ApcProcessor::Process(SpellRecord& spell) {
    return Group(spell, nullptr);
}

bool ApcProcessor::Process(SpellRecord& spell, GroupingObserver& observer) {
    return Group(spell, &observer);
}

bool ApcProcessor::Group(SpellRecord& spell, GroupingObserver* observer) {
    CheckSpell(spell);

    size_t index = 0;
    for (EpisodeRecord& episode : spell.episodes) {
        const size_t firstError = episode.errors.size();
        if (observer != nullptr) {
            observer->EpisodeStarted(index, episode);
        }
        const bool valid = CheckEpisode(episode);
        if (observer != nullptr) {
            observer->EpisodeChecked(episode, firstError, valid);
        }
        if (valid) {
            procedureHierarchy_.Apply(episode, observer);
            if (observer == nullptr) {
                serviceLineRules_.Apply(episode);
            } else {
                serviceLineRules_.ApplyEveryTrigger(episode, observer);
            }
            episodeDominance_.Apply(episode, observer);
            MapDominant(episode, observer);
        }
        episode.success = episode.errors.empty();
        ++index;
    }

    // Spell dominance compares the service lines as the rules produced them;
    // the episodes' lists become output codes only afterwards.
    if (observer != nullptr) {
        observer->SpellLevelStarted(spell);
    }
    spellDominance_.Apply(spell, observer);
    MapDominant(spell, observer);
    index = 0;
    for (EpisodeRecord& episode : spell.episodes) {
        if (observer != nullptr) {
            observer->ServiceLinesMappingStarted(index++, episode);
        }
        outputCodeMapping_.ApplyServiceLines(episode, observer);
    }

    spell.success = spell.errors.empty();
    return true;
}

}  // namespace korvel
