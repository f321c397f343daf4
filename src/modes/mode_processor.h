#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/field_record.h"
#include "engine/grouping_observer.h"

namespace korvel {

class ReferenceData;

using FieldNames = std::vector<std::string>;

// A grouping mode. The processor registers each mode under its Name,
// initialises it after every successful load and hands it the spells whose
// request names it. Per request: OutputSpellFields, OutputEpisodeFields, then
// Process; the lists stay unchanged until the next preparation.
class IModeProcessor {
  public:
    virtual ~IModeProcessor() = default;

    virtual const char* Name() const = 0;
    virtual const char* Description() const = 0;
    // Builds everything the mode needs from the store; false when something it
    // requires is missing. Keeps references into the store until the next load.
    virtual bool Init(const ReferenceData& store) = 0;
    // Validates and groups one spell in place; false only when the spell
    // could not be processed at all.
    virtual bool Process(SpellRecord& spell) = 0;
    virtual const FieldNames& OutputSpellFields() const = 0;
    virtual const FieldNames& OutputEpisodeFields() const = 0;
    virtual const FieldNames& InputSpellFields() const = 0;
    virtual const FieldNames& InputEpisodeFields() const = 0;
    // Published in the schema only; nothing checks a spell against it.
    virtual int32_t MaxEpisodes() const = 0;
    virtual bool HideSpellOutput() const = 0;
    // Process, telling the observer every decision as it is made: the same
    // answer, for a trace of how it came about. Every trigger row is
    // evaluated, so that the trace can show the rows that did not hold.
    virtual bool Process(SpellRecord& spell, GroupingObserver& observer) = 0;
};

// Mode name -> mode, in byte order of the names; refers without owning.
using ModeRegistry = std::map<std::string, IModeProcessor*>;

}  // namespace korvel
