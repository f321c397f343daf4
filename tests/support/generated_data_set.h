#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/field_record.h"
#include "support/data_dir_builder.h"

namespace korvel::testing {

class GeneratorRandom;

// How a generated reference data set is laid out.
enum class DataSetLayout {
    // A few thousand rules over code lists of ten thousand codes, every rule
    // drawn from the same broad mix: heavy on rule evaluation.
    Heavy,
    // Shaped after a national rule set: code lists of tens to thousands of
    // codes built from code ranges, triggers that mostly test the primary
    // diagnosis or the procedures against a list, outcome rules of every
    // condition kind, group keys in the hundreds.
    National,
};

// The size of a generated reference data set. The defaults are the heavy
// layout; National() gives the national one. Every count may be scaled down
// (for a quicker test) without changing the layout.
struct DataSetShape {
    DataSetLayout layout = DataSetLayout::Heavy;
    uint32_t seed = 20261224;
    int diagnosisCodes = 10000;  // ICD-10 shaped, "A123" (national also "I10X")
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

    // About 800 code lists, 3 000 rules, 4 500 APC and 1 500 NAC trigger rows.
    static DataSetShape National(uint32_t seed = 20270401);
};

// How generated episodes are drawn.
enum class EpisodeLayout {
    // Uniform counts of codes in [min, max]; every episode is valid.
    Uniform,
    // Skewed code frequencies, geometric code counts around the means, and a
    // few episodes with faults.
    National,
};

// How many codes an episode carries, and, in the national layout, how often
// it carries a fault. Rates are per thousand episodes, each drawn on its own.
struct EpisodeShape {
    EpisodeLayout layout = EpisodeLayout::Uniform;
    // Uniform layout.
    int minDiagnoses = 10;
    int maxDiagnoses = 20;
    int minProcedures = 10;  // main codes, each possibly followed by qualifiers
    int maxProcedures = 20;
    // National layout: at least one diagnosis, main procedures from none up;
    // counts beyond the maxima are drawn again.
    double meanDiagnoses = 5.25;  // about 5 once counts above the maximum are drawn again
    double meanProcedures = 2.0;
    int approachPercent = 12;  // a main procedure followed by a "Y..." code
    int sitePercent = 22;      // ... and by a "Z..." code
    // One diagnosis or procedure replaced by a code of no validation list.
    int invalidCodePerMille = 15;
    // Age, SEX, MAINSPEF or TRETSPEF absent or blank.
    int missingValuePerMille = 10;
    // Age out of its validation list.
    int invalidValuePerMille = 5;
    // ATTENDED, REFSOURC, CLASSPAT or ADMIMETH absent. Each is validated in
    // one mode only; in the other, rules that read it report it missing.
    int lackingFieldPerMille = 20;
    // GateTriggerField "Procedure" and GateTriggerPos at a main procedure,
    // which the trigger-relative condition kinds read.
    int gatePerMille = 40;

    static EpisodeShape National();
};

// One generated episode: its single-value and list fields, in the order a
// request would name them.
struct GeneratedEpisode {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;
};

// One spell of a workload, for the mode `group`.
struct GeneratedSpell {
    std::string group;
    std::string id;
    std::vector<GeneratedEpisode> episodes;
};

// A workload: its mode, how its episodes are drawn and how many a spell
// holds: one plus a geometric count of mean meanEpisodes - 1, drawn again
// above maxEpisodes; or, with cycleEpisodes set, spell s holds
// 1 + s % cycleEpisodes episodes drawn from a stream of their own.
struct WorkloadShape {
    std::string group = "APC";
    EpisodeShape episodes = EpisodeShape::National();
    double meanEpisodes = 1.66;
    int maxEpisodes = 10;
    int cycleEpisodes = 0;

    // Admitted spells of 1 to 10 episodes, 1.66 on average.
    static WorkloadShape NationalApc();
    // Consultations of one episode.
    static WorkloadShape NationalNac();
    // Uniform episodes of 10 to 20 diagnoses and procedures: admitted spells
    // of 1 to 8 episodes (4.5 on average), consultations of one.
    static WorkloadShape HeavyApc();
    static WorkloadShape HeavyNac();
};

// What a generated data set holds, counted as it was written.
struct DataSetSummary {
    int codeLists = 0;  // lists that rule conditions name
    int listCodes = 0;  // rows of those lists
    int smallestList = 0;
    int largestList = 0;
    int medianList = 0;
    int triggerRules = 0;
    int outcomeRules = 0;
    int conditions = 0;
    std::array<int, 10> conditionsByKind{};  // by kind code, 0 DataItemInList ...
    int apcGroupKeys = 0;
    int apcTriggerRows = 0;
    int nacGroupKeys = 0;
    int nacTriggerRows = 0;
    int serviceLines = 0;
    int diagnosisCodes = 0;  // valid codes, without qualifiers
    int procedureCodes = 0;
};

// A deterministic reference data set (the plain texts of the six data files)
// and episodes and spells that match it. The same shape (and seed) gives the
// same texts, and the same seed the same episodes, on every run.
class GeneratedDataSet {
  public:
    explicit GeneratedDataSet(const DataSetShape& shape = {});

    const DataFiles& files() const { return files_; }
    const DataSetShape& shape() const { return shape_; }
    const DataSetSummary& summary() const { return summary_; }

    // `count` episodes drawn from `seed`, with identifiers "E1", "E2", ...
    // Uniform episodes pass the validation of both modes.
    std::vector<GeneratedEpisode> Episodes(uint32_t seed, size_t count,
                                           const EpisodeShape& episodeShape = {}) const;

    // `count` spells drawn from `seed`, identified "S000001", ...; their
    // episodes are numbered "1", "2", ... within the spell. A cycling shape
    // names spells "S1", ... and episodes "E1", ... instead.
    std::vector<GeneratedSpell> Workload(uint32_t seed, size_t count,
                                         const WorkloadShape& workloadShape) const;
    // The same spells one at a time, for workloads too large to hold.
    void ForEachSpell(uint32_t seed, size_t count, const WorkloadShape& workloadShape,
                      const std::function<void(const GeneratedSpell&)>& visit) const;

    // A request for the process export: group `group`, one spell with the
    // identifier `spellId` holding the episodes in order.
    static std::string SpellRequest(std::string_view group, std::string_view spellId,
                                    const std::vector<GeneratedEpisode>& episodes);
    static std::string SpellRequest(const GeneratedSpell& spell);

  private:
    // Codes from the most to the least frequent, with their cumulative
    // weights, which fall as 1 / (rank + offset).
    struct Ranked {
        std::vector<std::string> codes;
        std::vector<double> cumulative;

        void Rank(std::vector<std::string> byRank, double offset);
        const std::string& Draw(GeneratorRandom& random) const;
    };

    void BuildHeavy();
    void BuildNational();
    // The parts of the data files both layouts write alike.
    void AddValidationLists(const std::vector<std::string>& specialties);
    void AddSupplementaryLists(GeneratorRandom& random);
    std::vector<std::string> AddServiceLines(GeneratorRandom& random, int digits, int highestRank);
    // The frequency orders of national episodes, built for both layouts from
    // a stream of their own, so that the heavy files stay as they were.
    void RankCodes();
    void Summarise();
    GeneratedEpisode UniformEpisode(GeneratorRandom& random, size_t number,
                                    const EpisodeShape& episodeShape) const;
    GeneratedEpisode NationalEpisode(GeneratorRandom& random, size_t number,
                                     const EpisodeShape& episodeShape) const;

    DataSetShape shape_;
    DataSetSummary summary_;
    DataFiles files_;
    std::vector<std::string> diagnoses_;
    std::vector<std::string> procedures_;
    std::vector<std::string> approaches_;
    std::vector<std::string> sites_;
    // Codes that heavy rule lists favour, so that uniform episodes meet rules.
    std::vector<std::string> commonDiagnoses_;
    std::vector<std::string> commonProcedures_;
    // Primary and secondary diagnoses rank differently.
    Ranked primaryRank_;
    Ranked secondaryRank_;
    Ranked procedureRank_;
    Ranked approachRank_;
    Ranked siteRank_;
    Ranked specialtyRank_;
};

// Writes the six plain data files ("ValidationLists.csv", ...) into
// `directory`, which must exist.
void WritePlainDataFiles(const DataFiles& files, const std::string& directory);

// The episode as the plug-in would read it from a request.
EpisodeRecord ToEpisodeRecord(const GeneratedEpisode& episode);

// Counts over generated spells, to describe a workload.
struct WorkloadCounts {
    size_t spells = 0;
    size_t episodes = 0;
    size_t diagnoses = 0;
    size_t procedures = 0;  // main codes
    size_t qualifiers = 0;  // "Y..." and "Z..." codes after them
    size_t withGate = 0;    // GateTriggerField given

    void Add(const GeneratedSpell& spell);
};

// Counts over responses of the process export, to describe a workload.
struct ResponseTally {
    size_t spells = 0;
    size_t unanswered = 0;  // "{}" or no episodes
    size_t episodes = 0;
    size_t withServiceLine = 0;  // a non-empty ServiceLine or DominantServiceLine
    size_t failed = 0;           // "Success": false
    size_t lackingField = 0;     // an "Episode does not contain field" error

    void Add(std::string_view response);
};

}  // namespace korvel::testing
