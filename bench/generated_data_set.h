#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/data_dir_builder.h"

namespace korvel::bench {

// The size of a generated reference data set. The defaults give a rule set of
// realistic size: a few thousand rules and trigger rows, code lists of ten
// thousand codes.
struct DataSetShape {
    uint32_t seed = 20261224;
    int diagnosisCodes = 10000;  // ICD-10 shaped, "A123"
    int procedureCodes = 10000;  // OPCS-4 shaped, "H011"
    int approachCodes = 100;     // supplementary "Y..." codes
    int siteCodes = 300;         // supplementary "Z..." codes
    int ruleLists = 400;         // code lists that rule conditions name
    int outcomeRules = 3000;
    int triggerRules = 200;
    int apcGroupKeys = 250;
    int apcTriggerRows = 3000;
    int nacGroupKeys = 100;
    int nacTriggerRows = 1000;
    int serviceLines = 400;
};

// How many codes an episode carries.
struct EpisodeShape {
    int minDiagnoses = 10;
    int maxDiagnoses = 20;
    int minProcedures = 10;  // main codes, each possibly followed by qualifiers
    int maxProcedures = 20;
};

// One generated episode: its single-value and list fields, in the order a
// request would name them.
struct GeneratedEpisode {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;
};

// A deterministic reference data set (the plain texts of the six data files)
// and episodes that match it. The same seed gives the same texts and
// episodes on every run. Episodes pass the validation of both modes.
class GeneratedDataSet {
  public:
    explicit GeneratedDataSet(const DataSetShape& shape = {});

    const testing::DataFiles& files() const { return files_; }
    const DataSetShape& shape() const { return shape_; }

    // `count` episodes drawn from `seed`.
    std::vector<GeneratedEpisode> Episodes(uint32_t seed, size_t count,
                                           const EpisodeShape& episodeShape = {}) const;

    // A request for the process export: group `group`, one spell with the
    // identifier `spellId` holding the episodes in order.
    static std::string SpellRequest(std::string_view group, std::string_view spellId,
                                    const std::vector<GeneratedEpisode>& episodes);

  private:
    DataSetShape shape_;
    testing::DataFiles files_;
    std::vector<std::string> diagnoses_;
    std::vector<std::string> procedures_;
    std::vector<std::string> approaches_;
    std::vector<std::string> sites_;
    // Codes that rule lists favour, so that generated episodes meet rules.
    std::vector<std::string> commonDiagnoses_;
    std::vector<std::string> commonProcedures_;
};

}  // namespace korvel::bench
