#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "refdata/code_lists.h"
#include "refdata/rule.h"

namespace korvel {

// What can be known about a rule before an episode is seen: the codes
// without which it cannot hold. A rule is false without side effects for an
// episode that does not "reach" its gate, so such an episode may skip it and
// still get exactly the result and the errors of evaluating it.
struct RuleGate {
    enum class Kind {
        // Nothing is known: the rule is evaluated for every episode.
        Always,
        // The rule is false for every episode, and adds no error.
        Never,
        // The rule can hold only if a value of one of the list fields is a
        // code of the list.
        ListCodes,
        // The rule can hold only if the single-value field is a code of the
        // list; an episode lacking the field reaches the gate (the rule then
        // reports the missing field).
        SingleValue,
    };

    Kind kind = Kind::Always;
    std::vector<std::string> fields;
    const ValueList* list = nullptr;
    // For ListCodes: only values at these 1-based positions count (each
    // field's values by their own count, as the evaluator ranges them).
    int32_t firstPosition = 1;
    int32_t lastPosition = INT32_MAX;

    bool operator==(const RuleGate&) const = default;
};

// What can be known about a rule before an episode is seen.
struct RuleGates {
    // The rule never holds, and adds no error.
    bool never = false;
    // The rule reads no field that changes while the rules run (the service
    // lines), so for one episode it answers the same each time.
    bool lasting = true;
    // The gates the episode must reach for the rule to hold: one for each
    // condition that needs codes of a list, as long as every condition
    // before it is free of side effects (so that an unreached gate makes the
    // rule false before anything could be reported). Empty when nothing is
    // known.
    std::vector<RuleGate> gates;
    // Per condition, in order: the gate that an episode reaches exactly when
    // the condition holds, for conditions that are free of side effects and
    // read only fields that stay unchanged while the rules run; nullopt for
    // the others, which must be evaluated. A SingleValue gate decides only
    // for an episode that holds the field (one that lacks it reaches the
    // gate, and the condition reports the missing field).
    std::vector<std::optional<RuleGate>> exact;
    // Whether evaluating the rule may report an error; a rule that may not is
    // free of side effects for every episode.
    bool mayReport = false;
    // Gates that count only for an episode holding every single-value field
    // of presentFields, which the gates above test and which report only
    // their absence: for such an episode the rule can hold only if it
    // reaches each of these too. Empty when there are none.
    std::vector<RuleGate> gatesIfPresent;
    std::vector<std::string> presentFields;
};

// The gates of a rule; a null rule never holds.
RuleGates GatesOf(const Rule* rule);

}  // namespace korvel
