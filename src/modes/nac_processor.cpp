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

std::span<const char* const> NacProcessor::InputEpisodeFieldNames() {
    return kInputEpisodeFields;
}

void NacProcessor::AdoptFieldLists(const NacProcessor& other) {
    outputEpisodeFields_ = other.outputEpisodeFields_;
    outputSpellFields_ = other.outputSpellFields_;
    inputEpisodeFields_ = other.inputEpisodeFields_;
    inputSpellFields_ = other.inputSpellFields_;
}

bool NacProcessor::SetUpValidator(const ReferenceData& store) {
    validator_.reset();
    validator_ = std::make_unique<EpisodeValidator>(store);
    for (const ValidationRow& row : kValidationTable) {
        validator_->AddField(row.fieldName, row.listName, row.allowBlank);
    }
    return true;
}

bool NacProcessor::CheckEpisode(EpisodeRecord& episode) const {
    if (!validator_) {
        return false;
    }
    const bool valid = validator_->Validate(episode);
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
    lookup_.Reset();
    procedureHierarchy_.Reset();
    serviceLineRules_.Reset();
    episodeDominance_.Reset();
    npocMapping_.Reset();
    outputCodeMapping_.Reset();

    SetUpValidator(store);
    if (!lookup_.Init(store) || !procedureHierarchy_.Init(store) ||
        !serviceLineRules_.Init(lookup_, store, "NAC") || !episodeDominance_.Init(store)) {
        return false;
    }
    npocMapping_.Bind(store);
    outputCodeMapping_.Bind(store);

    inputEpisodeFields_.assign(std::begin(kInputEpisodeFields), std::end(kInputEpisodeFields));
    outputEpisodeFields_.assign(std::begin(kOutputEpisodeFields), std::end(kOutputEpisodeFields));
    outputSpellFields_.clear();
    inputSpellFields_.clear();
    return true;
}

bool NacProcessor::Process(SpellRecord& spell) {
    return Group(spell, nullptr);
}

bool NacProcessor::Process(SpellRecord& spell, GroupingObserver& observer) {
    return Group(spell, &observer);
}

bool NacProcessor::Group(SpellRecord& spell, GroupingObserver* observer) {
    if (spell.episodes.empty()) {
        return false;
    }
    // Only the first episode is the consultation; the others are left as
    // they came.
    EpisodeRecord& episode = spell.episodes.front();
    const size_t firstError = episode.errors.size();
    if (observer != nullptr) {
        observer->EpisodeStarted(0, episode);
    }
    const bool valid = CheckEpisode(episode);
    if (observer != nullptr) {
        observer->EpisodeChecked(episode, firstError, valid);
    }
    if (valid) {
        procedureHierarchy_.Apply(episode, observer);
        const bool derived = observer == nullptr
                                 ? serviceLineRules_.Apply(episode)
                                 : serviceLineRules_.ApplyEveryTrigger(episode, observer);
        if (derived) {
            // The first by position: request-supplied lines stand first.
            const std::vector<std::string>* lines = episode.FindList("ServiceLine");
            if (lines != nullptr && !lines->empty()) {
                episode.Value("DominantServiceLine") = lines->front();
            }
        }
        // The programme of care comes from the plain service line, the output
        // code from the prefixed one. The field is found once for both; the
        // reference stays valid while the programme of care is added.
        std::string& dominant = episode.Value("DominantServiceLine");
        npocMapping_.Apply(episode, dominant, observer);
        if (!dominant.empty()) {
            dominant.insert(0, kDominantPrefix);
        }
        outputCodeMapping_.ApplyDominant(dominant, observer);
        if (observer != nullptr) {
            observer->ServiceLinesMappingStarted(0, episode);
        }
        outputCodeMapping_.ApplyServiceLines(episode, observer);
    }
    episode.success = episode.errors.empty();
    spell.outputRecord = &episode;
    return true;
}

}  // namespace korvel
