#pragma once

#include <memory>
#include <span>

#include "engine/code_to_group_lookup.h"
#include "engine/episode_dominance.h"
#include "engine/npoc_mapping.h"
#include "engine/output_code_mapping.h"
#include "engine/procedure_hierarchy.h"
#include "engine/service_line_rules.h"
#include "modes/episode_validator.h"
#include "modes/mode_processor.h"

namespace korvel {

// The non-admitted consultations mode "NAC": a spell is one consultation. Only
// the first episode is checked and grouped; its first service line, prefixed
// with "NCB", is its dominant one, and the episode is reported as the spell's
// output record.
class NacProcessor : public IModeProcessor {
  public:
    NacProcessor() = default;
    ~NacProcessor() override = default;
    NacProcessor(const NacProcessor&) = delete;
    NacProcessor& operator=(const NacProcessor&) = delete;

    const char* Name() const override { return "NAC"; }
    const char* Description() const override { return "Non-Admitted Consultations (NAC)"; }
    bool Init(const ReferenceData& store) override;
    bool Process(SpellRecord& spell) override;
    const FieldNames& OutputSpellFields() const override { return outputSpellFields_; }
    const FieldNames& OutputEpisodeFields() const override { return outputEpisodeFields_; }
    const FieldNames& InputSpellFields() const override { return inputSpellFields_; }
    const FieldNames& InputEpisodeFields() const override { return inputEpisodeFields_; }
    int32_t MaxEpisodes() const override { return 1; }
    bool Process(SpellRecord& spell, GroupingObserver& observer) override;
    bool HideSpellOutput() const override { return true; }
    // The episode fields the mode takes from a request, before any Init.
    static std::span<const char* const> InputEpisodeFieldNames();

    // Takes over the four field lists of another processor of this mode:
    // what a failed initialisation leaves in place.
    void AdoptFieldLists(const NacProcessor& other);

    // Replaces the validator_ by one built from the mode's validation table;
    // a list missing from the store leaves its field unchecked. Always true.
    bool SetUpValidator(const ReferenceData& store);
    // The validator_'s checks, then "PROCODET" must be present. True when the
    // episode may be grouped; false without errors when there is no validator_.
    bool CheckEpisode(EpisodeRecord& episode) const;

    // The validator_ of the last initialisation, null before the first.
    const EpisodeValidator* Validator() const { return validator_.get(); }

  private:
    // Process, with or without an observer.
    bool Group(SpellRecord& spell, GroupingObserver* observer);

    std::unique_ptr<EpisodeValidator> validator_;
    CodeToGroupLookup lookup_;
    ProcedureHierarchy procedureHierarchy_;
    ServiceLineRules serviceLineRules_;
    EpisodeDominance episodeDominance_;  // required at Init, never applied
    NpocMapping npocMapping_;
    OutputCodeMapping outputCodeMapping_;
    FieldNames outputEpisodeFields_;
    FieldNames outputSpellFields_;
    FieldNames inputEpisodeFields_;
    FieldNames inputSpellFields_;
};

}  // namespace korvel
