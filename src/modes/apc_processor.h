#pragma once

#include <memory>
#include <span>

#include "base/field_name.h"
#include "engine/code_to_group_lookup.h"
#include "engine/episode_dominance.h"
#include "engine/npoc_mapping.h"
#include "engine/output_code_mapping.h"
#include "engine/procedure_hierarchy.h"
#include "engine/service_line_rules.h"
#include "engine/spell_dominance.h"
#include "modes/episode_validator.h"
#include "modes/mode_processor.h"

namespace korvel {

// The admitted patient care mode "APC": checks the spell identifier, checks
// and groups every episode, then derives the spell's dominant service line
// and programme of care and reports every episode's service lines as output
// codes.
class ApcProcessor : public IModeProcessor {
  public:
    ApcProcessor() = default;
    ~ApcProcessor() override = default;
    ApcProcessor(const ApcProcessor&) = delete;
    ApcProcessor& operator=(const ApcProcessor&) = delete;

    const char* Name() const override { return "APC"; }
    const char* Description() const override { return "Admitted Patient Care (APC)"; }
    bool Init(const ReferenceData& store) override;
    bool Process(SpellRecord& spell) override;
    const FieldNames& OutputSpellFields() const override { return outputSpellFields_; }
    const FieldNames& OutputEpisodeFields() const override { return outputEpisodeFields_; }
    const FieldNames& InputSpellFields() const override { return inputSpellFields_; }
    const FieldNames& InputEpisodeFields() const override { return inputEpisodeFields_; }
    int32_t MaxEpisodes() const override { return 87; }
    bool Process(SpellRecord& spell, GroupingObserver& observer) override;
    bool HideSpellOutput() const override { return false; }
    // The episode fields the mode takes from a request, before any Init.
    static std::span<const char* const> InputEpisodeFieldNames();

    // Takes over the four field lists of another processor of this mode:
    // what a failed initialisation leaves in place.
    void AdoptFieldLists(const ApcProcessor& other);

    // Replaces the validator_ by one built from the mode's validation table;
    // a list missing from the store leaves its field unchecked. Always true.
    bool SetUpValidator(const ReferenceData& store);
    // The validator_'s checks, then a primary diagnosis and a "PROCODET" must
    // be present; supplies an empty "CSNum" when absent. True when the
    // episode may be grouped; false without errors when there is no validator_.
    bool CheckEpisode(EpisodeRecord& episode) const;

    // The validator_ of the last initialisation, null before the first.
    const EpisodeValidator* Validator() const { return validator_.get(); }

  private:
    // Process, with or without an observer.
    bool Group(SpellRecord& spell, GroupingObserver* observer);
    // The programme of care and output code of the record's dominant service
    // line, the field found once for both.
    void MapDominant(FieldRecord& record, GroupingObserver* observer) const;

    std::unique_ptr<EpisodeValidator> validator_;
    CodeToGroupLookup lookup_;
    ServiceLineRules serviceLineRules_;
    ProcedureHierarchy procedureHierarchy_;
    EpisodeDominance episodeDominance_;
    SpellDominance spellDominance_;
    NpocMapping npocMapping_;
    OutputCodeMapping outputCodeMapping_;
    // Prepared with the mode rather than at load: the name is too long to
    // be kept without allocating.
    FieldName dominantServiceLine_{"DominantServiceLine"};
    FieldNames outputEpisodeFields_;
    FieldNames outputSpellFields_;
    FieldNames inputEpisodeFields_;
    FieldNames inputSpellFields_;
};

}  // namespace korvel
