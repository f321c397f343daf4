#include "support/generated_data_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "refdata/data_file_names.h"
#include "refdata/rule.h"

namespace korvel::testing {

// A small deterministic generator (SplitMix64), so that the data does not
// depend on the standard library's distributions.
class GeneratorRandom {
  public:
    explicit GeneratorRandom(uint64_t seed) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); n > 0.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
    // Uniform in [low, high].
    int Between(int low, int high) {
        return low + static_cast<int>(Below(static_cast<size_t>(high - low + 1)));
    }
    bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
    bool PerMille(int rate) { return Below(1000) < static_cast<size_t>(std::max(rate, 0)); }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Failures before the first success of chance 1 / (1 + mean): mean `mean`.
    int Geometric(double mean) {
        const double stop = 1.0 / (1.0 + std::max(mean, 0.0));
        int count = 0;
        while (Unit() >= stop) {
            ++count;
        }
        return count;
    }
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[Below(items.size())];
    }

  private:
    uint64_t state_;
};

namespace {

using Random = GeneratorRandom;

std::string Code(char letter, int number) {
    char text[8];
    std::snprintf(text, sizeof text, "%c%03d", letter, number % 1000);
    return text;
}

std::string Numbered(std::string_view prefix, int number, int width) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", width, number);
    return std::string(prefix) + digits;
}

// `count` distinct codes of a letter and three digits, the letters taken
// from `letters`.
std::vector<std::string> DistinctCodes(Random& random, std::string_view letters, int count) {
    std::vector<std::string> all;
    all.reserve(letters.size() * 1000);
    for (char letter : letters) {
        for (int n = 0; n < 1000; ++n) {
            all.push_back(Code(letter, n));
        }
    }
    for (size_t i = all.size(); i > 1; --i) {
        std::swap(all[i - 1], all[random.Below(i)]);
    }
    all.resize(std::min(all.size(), static_cast<size_t>(count)));
    std::sort(all.begin(), all.end());
    return all;
}

void AddRow(std::string& text, std::initializer_list<std::string_view> columns) {
    bool first = true;
    for (std::string_view column : columns) {
        if (!first) {
            text += ',';
        }
        text += column;
        first = false;
    }
    text += '\n';
}

void AddValidationList(std::string& text, std::string_view name,
                       const std::vector<std::string>& codes) {
    for (const std::string& code : codes) {
        AddRow(text, {name, code});
    }
}

std::vector<std::string> Range(int low, int high, int width) {
    std::vector<std::string> codes;
    for (int n = low; n <= high; ++n) {
        codes.push_back(Numbered("", n, width));
    }
    return codes;
}

const std::vector<std::string> kAdmissionMethods = {"11", "12", "13", "21", "22", "23", "24",
                                                    "25", "28", "31", "32", "81", "82", "83"};
const std::vector<std::string> kSexes = {"0", "1", "2", "9"};
const std::vector<std::string> kPatientClasses = {"1", "2", "3", "4", "5"};
const std::vector<std::string> kAttendances = {"2", "3", "5", "6", "7"};

std::vector<std::string> Specialties() {
    std::vector<std::string> codes;
    for (int n = 100; n < 1000; n += 7) {
        codes.push_back(std::to_string(n));
    }
    return codes;
}

void JsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// ---- The national layout ----

// A value drawn with the given weights (in any unit).
struct Weighted {
    std::string_view value;
    int weight;
};

std::string_view PickWeighted(Random& random, std::initializer_list<Weighted> choices) {
    int total = 0;
    for (const Weighted& choice : choices) {
        total += choice.weight;
    }
    int draw = random.Between(0, total - 1);
    for (const Weighted& choice : choices) {
        if (draw < choice.weight) {
            return choice.value;
        }
        draw -= choice.weight;
    }
    return choices.begin()->value;
}

// ICD-10 shaped codes: per three-character category either one code filled
// with "X" ("I10X") or codes of a fourth digit. No "U" codes: those serve as
// invalid codes.
std::vector<std::string> IcdCodes(Random& random, int count) {
    std::vector<std::string> all;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (letter == 'U') {
            continue;
        }
        for (int category = 0; category < 100; ++category) {
            char text[8];
            if (random.Chance(10)) {
                std::snprintf(text, sizeof text, "%c%02dX", letter, category);
                all.emplace_back(text);
                continue;
            }
            for (int digit = 0; digit < 10; ++digit) {
                std::snprintf(text, sizeof text, "%c%02d%d", letter, category, digit);
                all.emplace_back(text);
            }
        }
    }
    for (size_t i = all.size(); i > 1; --i) {
        std::swap(all[i - 1], all[random.Below(i)]);
    }
    all.resize(std::min(all.size(), static_cast<size_t>(count)));
    std::sort(all.begin(), all.end());
    return all;
}

// A list size from `low` to `high`, spread evenly over the logarithm after
// raising the uniform draw to `skew` (above 1 favours small lists).
int ListSize(Random& random, int low, int high, double skew) {
    const double spread = std::log(static_cast<double>(high) / low);
    return static_cast<int>(std::lround(low * std::exp(spread * std::pow(random.Unit(), skew))));
}

// About `size` codes of the sorted `pool`, as code lists are built: one range
// of consecutive codes, or a few shorter ranges. Sorted, without repeats.
std::vector<std::string> CodeRanges(Random& random, const std::vector<std::string>& pool,
                                    int size) {
    const size_t wanted = std::min(static_cast<size_t>(std::max(size, 1)), pool.size());
    const int pieces = random.Chance(65) ? 1 : random.Between(2, 8);
    std::set<size_t> picked;
    for (int p = 0; p < pieces; ++p) {
        const size_t length = std::max<size_t>(1, wanted / static_cast<size_t>(pieces));
        const size_t start = random.Below(pool.size() - std::min(length, pool.size()) + 1);
        for (size_t i = start; i < start + length && i < pool.size(); ++i) {
            picked.insert(i);
        }
    }
    std::vector<std::string> codes;
    codes.reserve(picked.size());
    for (size_t i : picked) {
        codes.push_back(pool[i]);
    }
    return codes;
}

// `count` distinct codes of `pool` picked anywhere, sorted.
std::vector<std::string> Scattered(Random& random, const std::vector<std::string>& pool,
                                   int count) {
    std::set<std::string> picked;
    const size_t wanted = std::min(static_cast<size_t>(std::max(count, 0)), pool.size());
    while (picked.size() < wanted) {
        picked.insert(random.Pick(pool));
    }
    return {picked.begin(), picked.end()};
}

// The kind names of RuleDefs, by kind code.
const auto& kKindNames = kConditionKindNames;

enum Kind {
    kDataItem = 0,
    kNestedDataItem = 1,
    kDgvp = 2,
    kNestedDgvp = 3,
    kTrue = 4,
    kSum = 5,
    kSumDistinct = 6,
    kRelative = 7,
    kAllDataItem = 8,
    kNext = 9,
};

// The fields of one CSV line (the generated files hold no quotes).
std::vector<std::string_view> Columns(std::string_view line) {
    std::vector<std::string_view> columns;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            columns.push_back(line.substr(start));
            return columns;
        }
        columns.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            visit(Columns(text.substr(start, end - start)));
        }
        start = end + 1;
    }
}

}  // namespace

DataSetShape DataSetShape::National(uint32_t seed) {
    DataSetShape shape;
    shape.layout = DataSetLayout::National;
    shape.seed = seed;
    shape.diagnosisCodes = 12000;
    shape.procedureCodes = 9000;
    shape.approachCodes = 400;
    shape.siteCodes = 900;
    shape.ruleLists = 800;
    shape.outcomeRules = 2500;
    shape.triggerRules = 500;
    shape.apcGroupKeys = 450;
    shape.apcTriggerRows = 4500;
    shape.nacGroupKeys = 150;
    shape.nacTriggerRows = 1500;
    shape.serviceLines = 1500;
    return shape;
}

EpisodeShape EpisodeShape::National() {
    EpisodeShape shape;
    shape.layout = EpisodeLayout::National;
    shape.minDiagnoses = 1;
    shape.maxDiagnoses = 20;
    shape.minProcedures = 0;
    shape.maxProcedures = 24;
    return shape;
}

WorkloadShape WorkloadShape::NationalApc() {
    return WorkloadShape{};
}

WorkloadShape WorkloadShape::NationalNac() {
    WorkloadShape shape;
    shape.group = "NAC";
    shape.meanEpisodes = 1.0;
    shape.maxEpisodes = 1;
    return shape;
}

WorkloadShape WorkloadShape::HeavyApc() {
    WorkloadShape shape;
    shape.episodes = EpisodeShape{};
    shape.meanEpisodes = 4.5;
    shape.maxEpisodes = 8;
    shape.cycleEpisodes = 8;
    return shape;
}

WorkloadShape WorkloadShape::HeavyNac() {
    WorkloadShape shape = HeavyApc();
    shape.group = "NAC";
    shape.meanEpisodes = 1.0;
    shape.maxEpisodes = 1;
    shape.cycleEpisodes = 1;
    return shape;
}

void GeneratedDataSet::Ranked::Rank(std::vector<std::string> byRank, double offset) {
    codes = std::move(byRank);
    cumulative.clear();
    cumulative.reserve(codes.size());
    double total = 0;
    for (size_t rank = 0; rank < codes.size(); ++rank) {
        total += 1.0 / (static_cast<double>(rank) + offset);
        cumulative.push_back(total);
    }
}

const std::string& GeneratedDataSet::Ranked::Draw(GeneratorRandom& random) const {
    const double point = random.Unit() * cumulative.back();
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), point);
    const size_t index = std::min(static_cast<size_t>(it - cumulative.begin()), codes.size() - 1);
    return codes[index];
}

GeneratedDataSet::GeneratedDataSet(const DataSetShape& shape) : shape_(shape) {
    if (shape_.layout == DataSetLayout::National) {
        BuildNational();
    } else {
        BuildHeavy();
    }
    RankCodes();
    Summarise();
}

// Validation lists: every code an episode may carry.
void GeneratedDataSet::AddValidationLists(const std::vector<std::string>& specialties) {
    std::string& validation = files_.validationLists;
    AddValidationList(validation, "ADMIMETH", kAdmissionMethods);
    AddValidationList(validation, "Age", Range(0, 120, 1));
    AddValidationList(validation, "SEX", kSexes);
    AddValidationList(validation, "MAINSPEF", specialties);
    AddValidationList(validation, "TRETSPEF", specialties);
    AddValidationList(validation, "CLASSPAT", kPatientClasses);
    AddValidationList(validation, "ATTENDED", kAttendances);
    AddValidationList(validation, "REFSOURC", Range(1, 17, 2));
    AddValidationList(validation, "ICD", diagnoses_);
    AddValidationList(validation, "OPCS", procedures_);
    AddValidationList(validation, "OPCS", approaches_);
    AddValidationList(validation, "OPCS", sites_);
}

// The supplementary lists with the qualifiers' levels, and the procedure
// hierarchy.
void GeneratedDataSet::AddSupplementaryLists(Random& random) {
    std::string& lists = files_.lists;
    auto addValue = [&lists](std::string_view list, std::string_view code, int value) {
        AddRow(lists, {list, code, std::to_string(value)});
    };
    for (const std::string& code : approaches_) {
        addValue("Approach", code, random.Between(2, 4));
    }
    for (const std::string& code : sites_) {
        addValue("Site", code, random.Between(2, 4));
    }
    for (const std::string& code : procedures_) {
        if (random.Chance(5)) {
            AddRow(lists, {"ProcHier", code, ""});  // no rank: never dominant
        } else {
            addValue("ProcHier", code, random.Between(0, 9999));
        }
    }
}

// The service lines "SL" + a number of `digits` digits, each ranked twice
// (episode and spell dominance) from -1 to highestRank.
std::vector<std::string> GeneratedDataSet::AddServiceLines(Random& random, int digits,
                                                           int highestRank) {
    std::vector<std::string> serviceLines;
    for (int i = 0; i < shape_.serviceLines; ++i) {
        serviceLines.push_back(Numbered("SL", i, digits));
    }
    for (const std::string& line : serviceLines) {
        AddRow(files_.lists, {"PS_dom", line, std::to_string(random.Between(-1, highestRank))});
        AddRow(files_.lists, {"PS_dom_sp", line, std::to_string(random.Between(-1, highestRank))});
    }
    return serviceLines;
}

void GeneratedDataSet::BuildHeavy() {
    const DataSetShape& shape = shape_;
    Random random(shape.seed);
    diagnoses_ = DistinctCodes(random, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", shape.diagnosisCodes);
    procedures_ = DistinctCodes(random, "ABCDEFGHJKLMNOPQRSTUVWX", shape.procedureCodes);
    approaches_ = DistinctCodes(random, "Y", shape.approachCodes);
    sites_ = DistinctCodes(random, "Z", shape.siteCodes);
    for (int i = 0; i < 1000; ++i) {
        commonDiagnoses_.push_back(random.Pick(diagnoses_));
        commonProcedures_.push_back(random.Pick(procedures_));
    }
    const std::vector<std::string> specialties = Specialties();

    AddValidationLists(specialties);

    // Lists: the supplementary lists with their levels, the rankings and the
    // code lists of the rule conditions.
    std::string& lists = files_.lists;
    auto addValue = [&lists](std::string_view list, std::string_view code, int value) {
        AddRow(lists, {list, code, std::to_string(value)});
    };
    AddSupplementaryLists(random);
    const std::vector<std::string> serviceLines = AddServiceLines(random, 3, 500);
    // Rule lists: of twenty to two hundred codes, and two of every code;
    // diagnosis and procedure lists alternate. Procedure lists also carry
    // qualifier codes with levels, for the nested kinds.
    std::vector<std::string> diagnosisLists;
    std::vector<std::string> procedureLists;
    for (int i = 0; i < shape.ruleLists; ++i) {
        const bool diagnosis = i % 2 == 0;
        const std::string name = Numbered(diagnosis ? "LD" : "LP", i, 4);
        (diagnosis ? diagnosisLists : procedureLists).push_back(name);
        const std::vector<std::string>& all = diagnosis ? diagnoses_ : procedures_;
        const std::vector<std::string>& common = diagnosis ? commonDiagnoses_ : commonProcedures_;
        const bool whole = i < 2;
        const int size = whole ? static_cast<int>(all.size()) : random.Between(20, 200);
        for (int n = 0; n < size; ++n) {
            const std::string& code =
                whole ? all[static_cast<size_t>(n)]
                      : (random.Chance(20) ? random.Pick(common) : random.Pick(all));
            addValue(name, code, diagnosis ? random.Between(1, 5) : random.Between(1, 2));
        }
        if (!diagnosis) {
            for (int n = 0; n < 20; ++n) {
                addValue(name, random.Pick(random.Chance(50) ? approaches_ : sites_),
                         random.Between(2, 4));
            }
        }
    }
    const std::string specialtyList = "LSPEC";
    for (const std::string& code : specialties) {
        if (random.Chance(30)) {
            addValue(specialtyList, code, 1);
        }
    }
    addValue("LCLASS", "1", 1);
    addValue("LCLASS", "2", 1);

    // Rules. Outcome rules hold one to three conditions of mixed kinds;
    // trigger rules are broader.
    std::string& rules = files_.ruleDefs;
    auto addCondition = [&rules](std::string_view rule, std::string_view kind,
                                 std::string_view field, int first, int last, int threshold,
                                 std::string_view list) {
        AddRow(rules, {rule, kind, field, std::to_string(first), std::to_string(last),
                       std::to_string(threshold), list});
    };
    std::vector<std::string> outcomeRules;
    for (int i = 0; i < shape.outcomeRules; ++i) {
        const std::string name = Numbered("R", i, 5);
        outcomeRules.push_back(name);
        const int conditions = random.Between(1, 3);
        for (int c = 0; c < conditions; ++c) {
            const int pick = random.Between(0, 99);
            if (pick < 35) {
                addCondition(name, "DataItemInList", "Diagnosis", 1, random.Chance(50) ? 1 : 99, 0,
                             random.Pick(diagnosisLists));
            } else if (pick < 50) {
                addCondition(name, "DataItemInList", "Procedure", 1, 99, 0,
                             random.Pick(procedureLists));
            } else if (pick < 58) {
                addCondition(name, "DGVPInList", "Procedure", 1, 1, 0, random.Pick(procedureLists));
            } else if (pick < 64) {
                addCondition(name, "AllDataItemInList", "Procedure", 1, 99, 0,
                             random.Pick(procedureLists));
            } else if (pick < 70) {
                addCondition(name, "DataItemInList", random.Chance(50) ? "MAINSPEF" : "TRETSPEF", 1,
                             1, 0, specialtyList);
            } else if (pick < 76) {
                addCondition(name, "SumListValues", "Diagnosis", 1, 99, random.Between(2, 8),
                             random.Pick(diagnosisLists));
            } else if (pick < 80) {
                addCondition(name, "SumDistinctValues", "Diagnosis", 1, 99, random.Between(2, 8),
                             random.Pick(diagnosisLists));
            } else if (pick < 84) {
                addCondition(name, "NestedDataItemInList", "Procedure", 1, 99, 2,
                             random.Pick(procedureLists));
            } else if (pick < 88) {
                addCondition(name, "NestedDGVPInList", "Procedure", 1, 99, 2,
                             random.Pick(procedureLists));
            } else if (pick < 91) {
                addCondition(name, "RelDataItemInList", "Procedure", 1, 1, 0,
                             random.Pick(procedureLists));
            } else if (pick < 94) {
                addCondition(name, "NextDataItemInList", "Procedure", 1, 1, 0,
                             random.Pick(procedureLists));
            } else {
                addCondition(name, "True", "", 1, 1, 0, "Default");
            }
        }
    }
    std::vector<std::string> triggerRules;
    for (int i = 0; i < shape.triggerRules; ++i) {
        const std::string name = Numbered("T", i, 4);
        triggerRules.push_back(name);
        // Triggers look at the primary diagnosis or the dominant procedure,
        // as chapter tests do; a few always hold.
        if (i % 100 == 0) {
            addCondition(name, "True", "", 1, 1, 0, "Default");
            continue;
        }
        switch (i % 10) {
            case 0:
            case 1:
            case 2:
            case 3:
                addCondition(name, "DataItemInList", "Diagnosis", 1, 1, 0,
                             random.Pick(diagnosisLists));
                break;
            case 4:
            case 5:
                addCondition(name, "DataItemInList", "Diagnosis", 1, 1, 0,
                             random.Pick(diagnosisLists));
                addCondition(name, "DataItemInList", "CLASSPAT", 1, 1, 0, "LCLASS");
                break;
            default:
                addCondition(name, "DGVPInList", "Procedure", 1, 1, 0, random.Pick(procedureLists));
                break;
        }
    }

    // The trigger table: per group key one to three trigger groups of
    // consecutive rows, each with a few outcomes.
    std::string& table = files_.triggerAndRulesToHrg;
    AddRow(table, {"Scope", "Variant", "GroupKey", "OutcomeRule", "ServiceLine", "Unused",
                   "TriggerRule", "Detail"});
    auto addScope = [&](std::string_view scope, int keys, int rows) {
        int written = 0;
        for (int k = 0; k < keys; ++k) {
            const std::string key = Numbered("K", k, 4);
            const int keyRows = (rows - written) / (keys - k);
            int groupRows = 0;
            std::string trigger = random.Pick(triggerRules);
            for (int r = 0; r < keyRows; ++r) {
                if (groupRows > 0 && random.Chance(25)) {
                    trigger = random.Pick(triggerRules);
                    groupRows = 0;
                }
                AddRow(table, {scope, "Default", key, random.Pick(outcomeRules),
                               random.Pick(serviceLines), "", trigger, "generated"});
                ++groupRows;
            }
            written += keyRows;
        }
    };
    addScope("APC", shape.apcGroupKeys, shape.apcTriggerRows);
    addScope("NAC", shape.nacGroupKeys, shape.nacTriggerRows);
    // Rows of a scope the modes never read.
    for (int r = 0; r < 50; ++r) {
        AddRow(table, {"CoreSet", "Combination", Numbered("C", r, 3), random.Pick(outcomeRules),
                       random.Pick(serviceLines), "", random.Pick(triggerRules), "unread"});
    }

    // Service-line maps, including the prefixed lines of the non-admitted
    // mode.
    for (const std::string& line : serviceLines) {
        AddRow(files_.serviceLineToNPoC, {line, Numbered("NPOC", random.Between(1, 30), 2)});
        AddRow(files_.serviceLineToOutputCode, {line, "OC" + line.substr(2)});
        AddRow(files_.serviceLineToOutputCode, {"NCB" + line, "NCB" + line.substr(2)});
    }
}

void GeneratedDataSet::BuildNational() {
    const DataSetShape& shape = shape_;
    Random random(shape.seed);
    diagnoses_ = IcdCodes(random, shape.diagnosisCodes);
    procedures_ = DistinctCodes(random, "ABCDEFGHJKLMNOPQRSTUVWX", shape.procedureCodes);
    approaches_ = DistinctCodes(random, "Y", shape.approachCodes);
    sites_ = DistinctCodes(random, "Z", shape.siteCodes);
    std::vector<std::string> qualifiers = approaches_;
    qualifiers.insert(qualifiers.end(), sites_.begin(), sites_.end());
    const std::vector<std::string> specialties = Specialties();

    AddValidationLists(specialties);

    // The supplementary lists, the procedure hierarchy and the rankings of
    // the service lines.
    std::string& lists = files_.lists;
    auto addValue = [&lists](std::string_view list, std::string_view code, int value) {
        AddRow(lists, {list, code, std::to_string(value)});
    };
    AddSupplementaryLists(random);
    const std::vector<std::string> serviceLines = AddServiceLines(random, 4, 900);

    // Code lists of the single-value fields: age bands, sexes, admission
    // methods, patient classes, attendances, referral sources, specialties.
    int written = 0;
    auto addList = [&](const std::string& name, const std::vector<std::string>& codes, auto value) {
        for (const std::string& code : codes) {
            addValue(name, code, value(code));
        }
        ++written;
    };
    auto one = [](const std::string&) { return 1; };
    std::vector<std::string> ageLists;
    for (const auto& [low, high] : std::vector<std::pair<int, int>>{{0, 1},
                                                                    {0, 15},
                                                                    {0, 18},
                                                                    {2, 18},
                                                                    {16, 120},
                                                                    {19, 120},
                                                                    {19, 64},
                                                                    {65, 120},
                                                                    {70, 120},
                                                                    {80, 120}}) {
        const std::string name = "AGE_" + std::to_string(low) + "_" + std::to_string(high);
        addList(name, Range(low, high, 1), one);
        ageLists.push_back(name);
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> fixedLists = {
        {"SEX_MALE", {"1"}},
        {"SEX_FEMALE", {"2"}},
        {"SEX_KNOWN", {"1", "2"}},
        {"ADM_ELECTIVE", {"11", "12", "13"}},
        {"ADM_EMERGENCY", {"21", "22", "23", "24", "25", "28"}},
        {"ADM_MATERNITY", {"31", "32"}},
        {"ADM_TRANSFER", {"81"}},
        {"ADM_NON_ELECTIVE", {"21", "22", "23", "24", "25", "28", "31", "32", "81", "82", "83"}},
        {"CLASS_ORDINARY", {"1"}},
        {"CLASS_DAY", {"2"}},
        {"CLASS_DAY_OR_REGULAR", {"2", "3", "4"}},
        {"ATT_FIRST", {"5"}},
        {"ATT_SEEN", {"5", "6"}},
        {"REF_GP", {"03"}},
        {"REF_EMERGENCY", {"01", "05"}},
    };
    std::map<std::string, std::vector<std::string>> byField;
    for (const auto& [name, codes] : fixedLists) {
        addList(name, codes, one);
        const std::string prefix = name.substr(0, name.find('_'));
        const char* field = prefix == "SEX"     ? "SEX"
                            : prefix == "ADM"   ? "ADMIMETH"
                            : prefix == "CLASS" ? "CLASSPAT"
                            : prefix == "ATT"   ? "ATTENDED"
                                                : "REFSOURC";
        byField[field].push_back(name);
    }
    std::vector<std::string> specialtyLists;
    for (int i = 0; i < 30; ++i) {
        const std::string name = Numbered("SPEC_", i, 2);
        addList(name, Scattered(random, specialties, random.Between(1, 8)), one);
        specialtyLists.push_back(name);
    }

    // Code lists of diagnoses and procedures, by the part they play. Trigger
    // lists are narrow (a condition or a procedure family); the others run
    // from tens to thousands of codes. Weighted diagnosis lists carry the
    // values that the sum kinds add up; nested procedure lists mark main
    // codes 1 and qualifiers with their levels; qualifier lists hold the
    // codes that may follow a trigger procedure.
    const int codeLists = std::max(shape.ruleLists - written, 7);
    auto share = [codeLists](int percent) { return std::max(1, codeLists * percent / 100); };
    std::vector<std::string> triggerDiagnosisLists, triggerProcedureLists, diagnosisLists,
        weightedLists, procedureLists, nestedLists, qualifierLists;
    auto level = [&random](int low, int high) {
        return [&random, low, high](const std::string&) { return random.Between(low, high); };
    };
    for (int i = 0; i < share(18); ++i) {
        const std::string name = Numbered("TD", i, 4);
        addList(name, CodeRanges(random, diagnoses_, ListSize(random, 3, 200, 1.6)), one);
        triggerDiagnosisLists.push_back(name);
    }
    for (int i = 0; i < share(12); ++i) {
        const std::string name = Numbered("TP", i, 4);
        addList(name, CodeRanges(random, procedures_, ListSize(random, 3, 200, 1.6)), one);
        triggerProcedureLists.push_back(name);
    }
    for (int i = 0; i < share(30); ++i) {
        const std::string name = Numbered("LD", i, 4);
        addList(name, CodeRanges(random, diagnoses_, ListSize(random, 10, 3000, 1.6)), one);
        diagnosisLists.push_back(name);
    }
    for (int i = 0; i < share(8); ++i) {
        const std::string name = Numbered("CC", i, 4);
        addList(name, CodeRanges(random, diagnoses_, ListSize(random, 20, 2000, 1.2)), level(1, 8));
        weightedLists.push_back(name);
    }
    for (int i = 0; i < share(22); ++i) {
        const std::string name = Numbered("LP", i, 4);
        std::vector<std::string> codes =
            CodeRanges(random, procedures_, ListSize(random, 10, 3000, 1.6));
        if (random.Chance(30)) {
            const std::vector<std::string> extra =
                Scattered(random, qualifiers, random.Between(5, 60));
            codes.insert(codes.end(), extra.begin(), extra.end());
        }
        addList(name, codes, one);
        procedureLists.push_back(name);
    }
    for (int i = 0; i < share(6); ++i) {
        const std::string name = Numbered("NP", i, 4);
        addList(name, CodeRanges(random, procedures_, ListSize(random, 10, 400, 1.2)), one);
        addList(name, Scattered(random, qualifiers, random.Between(5, 40)), level(2, 3));
        nestedLists.push_back(name);
    }
    for (int i = 0; i < share(4); ++i) {
        const std::string name = Numbered("QL", i, 4);
        std::vector<std::string> codes = Scattered(random, qualifiers, random.Between(10, 120));
        const std::vector<std::string> extra =
            Scattered(random, procedures_, random.Between(0, 20));
        codes.insert(codes.end(), extra.begin(), extra.end());
        addList(name, codes, one);
        qualifierLists.push_back(name);
    }

    // Rules: conditions by kind name, field, positions, threshold and list.
    std::string& rules = files_.ruleDefs;
    auto addCondition = [&rules](std::string_view rule, int kind, std::string_view field, int first,
                                 int last, int threshold, std::string_view list) {
        AddRow(rules, {rule, kKindNames[kind], field, std::to_string(first), std::to_string(last),
                       std::to_string(threshold), list});
    };
    // A test of a single-value field that both modes validate, or, by mode,
    // one the mode validates.
    auto addFieldCondition = [&](std::string_view rule, bool apc) {
        const int pick = random.Between(0, 99);
        if (pick < 45) {
            addCondition(rule, kDataItem, "Age", 1, 1, 0, random.Pick(ageLists));
        } else if (pick < 55) {
            addCondition(rule, kDataItem, "SEX", 1, 1, 0, random.Pick(byField["SEX"]));
        } else if (pick < 75) {
            addCondition(rule, kDataItem, random.Chance(50) ? "MAINSPEF" : "TRETSPEF", 1, 1, 0,
                         random.Pick(specialtyLists));
        } else if (apc) {
            const bool method = random.Chance(60);
            addCondition(rule, kDataItem, method ? "ADMIMETH" : "CLASSPAT", 1, 1, 0,
                         random.Pick(byField[method ? "ADMIMETH" : "CLASSPAT"]));
        } else {
            const bool attended = random.Chance(50);
            addCondition(rule, kDataItem, attended ? "ATTENDED" : "REFSOURC", 1, 1, 0,
                         random.Pick(byField[attended ? "ATTENDED" : "REFSOURC"]));
        }
    };
    // A field the other mode does not validate, which episodes may lack.
    auto addUncheckedCondition = [&](std::string_view rule, bool apc) {
        const bool firstField = random.Chance(50);
        const char* field =
            apc ? (firstField ? "REFSOURC" : "ATTENDED") : (firstField ? "CLASSPAT" : "ADMIMETH");
        addCondition(rule, kDataItem, field, 1, 1, 0, random.Pick(byField[field]));
    };

    // Trigger rules, by mode: most test the primary diagnosis or the
    // procedures against a narrow list; some the dominant procedure or the
    // specialty; a few read a field the mode does not validate; a few always
    // hold.
    std::vector<std::string> apcTriggers, nacTriggers;
    std::set<std::string> alwaysHold;
    const int apcTriggerCount = std::max(1, shape.triggerRules / 2);
    for (int i = 0; i < shape.triggerRules; ++i) {
        const std::string name = Numbered("T", i, 4);
        const bool apc = i < apcTriggerCount;
        (apc ? apcTriggers : nacTriggers).push_back(name);
        const int pick = random.Between(0, 99);
        bool narrow = true;
        if (pick < 44) {
            addCondition(name, kDataItem, "Diagnosis", 1, 1, 0, random.Pick(triggerDiagnosisLists));
        } else if (pick < 52) {
            addCondition(name, kAllDataItem, "Diagnosis", 1, 1, 0,
                         random.Pick(triggerDiagnosisLists));
        } else if (pick < 64) {
            addCondition(name, kAllDataItem, "Procedure", 1, 99, 0,
                         random.Pick(triggerProcedureLists));
        } else if (pick < 74) {
            addCondition(name, kDataItem, "Procedure", 1, 99, 0,
                         random.Pick(triggerProcedureLists));
        } else if (pick < 90) {
            addCondition(name, kDgvp, "Procedure", 1, 1, 0, random.Pick(triggerProcedureLists));
        } else if (pick < 95) {
            addCondition(name, kDataItem, random.Chance(70) ? "TRETSPEF" : "MAINSPEF", 1, 1, 0,
                         random.Pick(specialtyLists));
            addCondition(name, kDataItem, "Diagnosis", 1, 99, 0,
                         random.Pick(triggerDiagnosisLists));
            narrow = false;
        } else if (pick < 98) {
            addUncheckedCondition(name, apc);
            addCondition(name, kDataItem, "Diagnosis", 1, 1, 0, random.Pick(triggerDiagnosisLists));
            narrow = false;
        } else {
            addCondition(name, kTrue, "", 1, 1, 0, "Default");
            alwaysHold.insert(name);
            narrow = false;
        }
        if (narrow && random.Chance(30)) {
            addFieldCondition(name, apc);
        }
    }

    // Outcome rules: a few that always hold (the last outcome of many
    // trigger groups), a few as narrow as a trigger (the outcomes of triggers
    // that always hold), the others of one to three conditions of every kind.
    std::vector<std::string> outcomeRules, catchAllRules, narrowRules;
    const int catchAllCount = std::max(1, shape.outcomeRules / 25);
    const int narrowCount = std::max(1, shape.outcomeRules / 20);
    for (int i = 0; i < shape.outcomeRules; ++i) {
        const std::string name = Numbered("R", i, 5);
        if (i < catchAllCount) {
            addCondition(name, kTrue, "", 1, 1, 0, "Default");
            catchAllRules.push_back(name);
            continue;
        }
        if (i < catchAllCount + narrowCount) {
            if (random.Chance(60)) {
                addCondition(name, kDataItem, "Diagnosis", 1, 1, 0,
                             random.Pick(triggerDiagnosisLists));
            } else {
                addCondition(name, kDgvp, "Procedure", 1, 1, 0, random.Pick(triggerProcedureLists));
            }
            if (random.Chance(40)) {
                addFieldCondition(name, random.Chance(75));
            }
            narrowRules.push_back(name);
            continue;
        }
        outcomeRules.push_back(name);
        const int conditions = 1 + (random.Chance(55) ? 0 : random.Chance(64) ? 1 : 2);
        for (int c = 0; c < conditions; ++c) {
            const int pick = random.Between(0, 95);
            if (pick < 16) {
                addCondition(name, kDataItem, "Diagnosis", 2, 99, 0, random.Pick(diagnosisLists));
            } else if (pick < 22) {
                addCondition(name, kDataItem, "Diagnosis", 1, 99, 0, random.Pick(diagnosisLists));
            } else if (pick < 28) {
                addCondition(name, kDataItem, "Diagnosis", 1, 1, 0, random.Pick(diagnosisLists));
            } else if (pick < 40) {
                addCondition(name, kDataItem, "Procedure", 1, 99, 0, random.Pick(procedureLists));
            } else if (pick < 46) {
                addCondition(name, kAllDataItem, "Procedure", 1, 99, 0,
                             random.Pick(procedureLists));
            } else if (pick < 48) {
                addCondition(name, kAllDataItem, "Diagnosis", 2, 99, 0,
                             random.Pick(diagnosisLists));
            } else if (pick < 56) {
                addCondition(name, kDgvp, "Procedure", 1, 1, 0, random.Pick(procedureLists));
            } else if (pick < 62) {
                addCondition(name, kSum, "Diagnosis", 2, 99, random.Between(2, 12),
                             random.Pick(weightedLists));
            } else if (pick < 65) {
                addCondition(name, kSumDistinct, "Diagnosis", 1, 99, random.Between(2, 12),
                             random.Pick(weightedLists));
            } else if (pick < 68) {
                addCondition(name, kNestedDataItem, "Procedure", 1, 99, random.Between(2, 3),
                             random.Pick(nestedLists));
            } else if (pick < 71) {
                addCondition(name, kNestedDgvp, "Procedure", 1, 99, 2, random.Pick(nestedLists));
            } else if (pick < 73) {
                addCondition(name, kRelative, "Procedure", 1, 1, 0, random.Pick(qualifierLists));
            } else if (pick < 76) {
                addCondition(name, kNext, "Procedure", 1, 1, 0, random.Pick(qualifierLists));
            } else if (pick < 94) {
                addFieldCondition(name, random.Chance(75));
            } else {
                addUncheckedCondition(name, random.Chance(50));
            }
        }
    }

    // The trigger table: per group key one to four trigger groups of
    // consecutive rows; the last outcome of a group is often one that always
    // holds, unless the trigger does.
    std::string& table = files_.triggerAndRulesToHrg;
    AddRow(table, {"Scope", "Variant", "GroupKey", "OutcomeRule", "ServiceLine", "Unused",
                   "TriggerRule", "Detail"});
    auto addScope = [&](std::string_view scope, int keys, int rows,
                        const std::vector<std::string>& triggers) {
        keys = std::max(keys, 1);
        // Rows per key: uneven, at least one, `rows` in all.
        std::vector<int> keyRows(static_cast<size_t>(keys));
        int total = 0;
        for (int& count : keyRows) {
            count = 1 + random.Geometric(std::max(0.0, static_cast<double>(rows) / keys - 1));
            total += count;
        }
        while (total != rows) {
            int& count = keyRows[random.Below(keyRows.size())];
            if (total < rows) {
                ++count;
                ++total;
            } else if (count > 1) {
                --count;
                --total;
            } else if (total <= keys) {
                break;
            }
        }
        for (int k = 0; k < keys; ++k) {
            const std::string key = Numbered(scope == "APC" ? "HA" : "HN", k, 3);
            const int groups = std::min(keyRows[static_cast<size_t>(k)], random.Between(1, 4));
            std::string previous;
            int left = keyRows[static_cast<size_t>(k)];
            for (int g = 0; g < groups; ++g) {
                const int groupRows =
                    g + 1 == groups ? left : random.Between(1, left - (groups - g - 1));
                left -= groupRows;
                std::string trigger = random.Pick(triggers);
                for (int attempt = 0; attempt < 4 && trigger == previous; ++attempt) {
                    trigger = random.Pick(triggers);
                }
                previous = trigger;
                const bool holds = alwaysHold.count(trigger) != 0;
                for (int r = 0; r < groupRows; ++r) {
                    const bool last = r + 1 == groupRows;
                    const std::string& outcome = holds ? random.Pick(narrowRules)
                                                 : last && random.Chance(25)
                                                     ? random.Pick(catchAllRules)
                                                     : random.Pick(outcomeRules);
                    AddRow(table, {scope, "Default", key, outcome, random.Pick(serviceLines), "",
                                   trigger, "generated"});
                }
            }
        }
    };
    addScope("APC", shape.apcGroupKeys, shape.apcTriggerRows, apcTriggers);
    addScope("NAC", shape.nacGroupKeys, shape.nacTriggerRows,
             nacTriggers.empty() ? apcTriggers : nacTriggers);

    // Service-line maps, including the prefixed lines of the non-admitted
    // mode.
    for (const std::string& line : serviceLines) {
        AddRow(files_.serviceLineToNPoC, {line, Numbered("NPOC", random.Between(1, 30), 2)});
        AddRow(files_.serviceLineToOutputCode, {line, "OC" + line.substr(2)});
        AddRow(files_.serviceLineToOutputCode, {"NCB" + line, "NCB" + line.substr(2)});
    }
}

void GeneratedDataSet::RankCodes() {
    Random random(shape_.seed ^ 0x5EEDF00Du);
    auto shuffled = [&random](std::vector<std::string> codes) {
        for (size_t i = codes.size(); i > 1; --i) {
            std::swap(codes[i - 1], codes[random.Below(i)]);
        }
        return codes;
    };
    // A handful of codes make up a good part of all codes recorded; most
    // codes occur rarely.
    primaryRank_.Rank(shuffled(diagnoses_), 20);
    secondaryRank_.Rank(shuffled(diagnoses_), 10);
    procedureRank_.Rank(shuffled(procedures_), 20);
    approachRank_.Rank(shuffled(approaches_), 5);
    siteRank_.Rank(shuffled(sites_), 5);
    specialtyRank_.Rank(shuffled(Specialties()), 3);
}

void GeneratedDataSet::Summarise() {
    DataSetSummary& s = summary_;
    std::set<std::string_view> rules, namedLists;
    ForEachLine(files_.ruleDefs, [&](const std::vector<std::string_view>& columns) {
        if (columns.size() < 7) {
            return;
        }
        rules.insert(columns[0]);
        ++s.conditions;
        for (size_t kind = 0; kind < std::size(kKindNames); ++kind) {
            if (columns[1] == kKindNames[kind]) {
                ++s.conditionsByKind[kind];
            }
        }
        if (!columns[6].empty() && columns[6] != "Default") {
            namedLists.insert(columns[6]);
        }
    });
    std::map<std::string_view, int> listSizes;
    ForEachLine(files_.lists, [&](const std::vector<std::string_view>& columns) {
        if (namedLists.count(columns[0]) != 0) {
            ++listSizes[columns[0]];
        }
    });
    std::vector<int> sizes;
    for (const auto& [name, size] : listSizes) {
        sizes.push_back(size);
        s.listCodes += size;
    }
    std::sort(sizes.begin(), sizes.end());
    s.codeLists = static_cast<int>(sizes.size());
    if (!sizes.empty()) {
        s.smallestList = sizes.front();
        s.largestList = sizes.back();
        s.medianList = sizes[sizes.size() / 2];
    }
    std::set<std::string_view> triggers, apcKeys, nacKeys;
    bool header = true;
    ForEachLine(files_.triggerAndRulesToHrg, [&](const std::vector<std::string_view>& columns) {
        if (header || columns.size() < 8) {
            header = false;
            return;
        }
        triggers.insert(columns[6]);
        if (columns[0] == "APC") {
            ++s.apcTriggerRows;
            apcKeys.insert(columns[2]);
        } else if (columns[0] == "NAC") {
            ++s.nacTriggerRows;
            nacKeys.insert(columns[2]);
        }
    });
    s.triggerRules = static_cast<int>(triggers.size());
    s.outcomeRules = static_cast<int>(rules.size()) - s.triggerRules;
    s.apcGroupKeys = static_cast<int>(apcKeys.size());
    s.nacGroupKeys = static_cast<int>(nacKeys.size());
    ForEachLine(files_.serviceLineToNPoC,
                [&](const std::vector<std::string_view>&) { ++s.serviceLines; });
    s.diagnosisCodes = static_cast<int>(diagnoses_.size());
    s.procedureCodes = static_cast<int>(procedures_.size());
}

std::vector<GeneratedEpisode> GeneratedDataSet::Episodes(uint32_t seed, size_t count,
                                                         const EpisodeShape& episodeShape) const {
    Random random(seed);
    std::vector<GeneratedEpisode> episodes;
    episodes.reserve(count);
    for (size_t e = 0; e < count; ++e) {
        episodes.push_back(episodeShape.layout == EpisodeLayout::National
                               ? NationalEpisode(random, e + 1, episodeShape)
                               : UniformEpisode(random, e + 1, episodeShape));
    }
    return episodes;
}

GeneratedEpisode GeneratedDataSet::UniformEpisode(Random& random, size_t number,
                                                  const EpisodeShape& episodeShape) const {
    static const std::vector<std::string> specialties = Specialties();
    GeneratedEpisode episode;
    episode.values = {
        {"Id", Numbered("E", static_cast<int>(number), 1)},
        {"PROCODET", "RXX01"},
        {"Age", std::to_string(random.Between(0, 120))},
        {"SEX", random.Pick(kSexes)},
        {"CLASSPAT", random.Pick(kPatientClasses)},
        {"ADMIMETH", random.Pick(kAdmissionMethods)},
        {"MAINSPEF", random.Pick(specialties)},
        {"TRETSPEF", random.Pick(specialties)},
        {"ATTENDED", random.Pick(kAttendances)},
        {"REFSOURC", Numbered("", random.Between(1, 17), 2)},
        {"GateTriggerField", "Procedure"},
        {"GateTriggerPos", std::to_string(random.Between(0, 3))},
    };
    std::vector<std::string> diagnoses;
    const int diagnosisCount = random.Between(episodeShape.minDiagnoses, episodeShape.maxDiagnoses);
    for (int d = 0; d < diagnosisCount; ++d) {
        diagnoses.push_back(random.Chance(50) ? random.Pick(commonDiagnoses_)
                                              : random.Pick(diagnoses_));
    }
    std::vector<std::string> procedures;
    const int procedureCount =
        random.Between(episodeShape.minProcedures, episodeShape.maxProcedures);
    for (int p = 0; p < procedureCount; ++p) {
        procedures.push_back(random.Chance(50) ? random.Pick(commonProcedures_)
                                               : random.Pick(procedures_));
        if (random.Chance(30)) {
            procedures.push_back(random.Pick(approaches_));
        }
        if (random.Chance(30)) {
            procedures.push_back(random.Pick(sites_));
        }
    }
    episode.lists = {{"Diagnosis", std::move(diagnoses)}, {"Procedure", std::move(procedures)}};
    return episode;
}

namespace {

// `minimum` plus a geometric count of mean `mean - minimum`, drawn again
// while above `maximum`.
int CountAround(Random& random, double mean, int minimum, int maximum) {
    maximum = std::max(maximum, minimum);
    while (true) {
        const int count = minimum + random.Geometric(mean - minimum);
        if (count <= maximum) {
            return count;
        }
    }
}

// An age: a few children and infants, most patients adults, many elderly.
std::string DrawAge(Random& random) {
    const int band = random.Between(0, 99);
    if (band < 6) {
        return std::to_string(random.Chance(50) ? 0 : random.Between(1, 4));
    }
    if (band < 16) {
        return std::to_string(random.Between(5, 17));
    }
    const int sum = random.Between(0, 82) + random.Between(0, 82) + random.Between(0, 82);
    return std::to_string(std::min(18 + sum / 3 + 10, 105));
}

void EraseValue(GeneratedEpisode& episode, std::string_view name) {
    auto& values = episode.values;
    values.erase(std::remove_if(values.begin(), values.end(),
                                [name](const auto& value) { return value.first == name; }),
                 values.end());
}

std::string* FindValue(GeneratedEpisode& episode, std::string_view name) {
    for (auto& [field, value] : episode.values) {
        if (field == name) {
            return &value;
        }
    }
    return nullptr;
}

}  // namespace

GeneratedEpisode GeneratedDataSet::NationalEpisode(Random& random, size_t number,
                                                   const EpisodeShape& shape) const {
    GeneratedEpisode episode;
    const std::string& mainSpecialty = specialtyRank_.Draw(random);
    const std::string& treatment = random.Chance(75) ? mainSpecialty : specialtyRank_.Draw(random);
    episode.values = {
        {"Id", Numbered("E", static_cast<int>(number), 1)},
        {"PROCODET", random.Chance(90) ? "RXX01" : "RYY02"},
        {"Age", DrawAge(random)},
        {"SEX", std::string(PickWeighted(random, {{"1", 470}, {"2", 520}, {"9", 6}, {"0", 4}}))},
        {"CLASSPAT",
         std::string(PickWeighted(random, {{"1", 55}, {"2", 38}, {"3", 4}, {"4", 2}, {"5", 1}}))},
        {"ADMIMETH", std::string(PickWeighted(random, {{"11", 25},
                                                       {"12", 8},
                                                       {"13", 5},
                                                       {"21", 40},
                                                       {"22", 4},
                                                       {"23", 2},
                                                       {"24", 2},
                                                       {"25", 1},
                                                       {"28", 5},
                                                       {"31", 3},
                                                       {"32", 1},
                                                       {"81", 2},
                                                       {"82", 1},
                                                       {"83", 1}}))},
        {"MAINSPEF", mainSpecialty},
        {"TRETSPEF", treatment},
        {"ATTENDED",
         std::string(PickWeighted(random, {{"5", 60}, {"6", 30}, {"7", 5}, {"2", 3}, {"3", 2}}))},
        {"REFSOURC", std::string(PickWeighted(random, {{"03", 45},
                                                       {"01", 15},
                                                       {"05", 12},
                                                       {"11", 8},
                                                       {"07", 6},
                                                       {"09", 5},
                                                       {"13", 4},
                                                       {"15", 3},
                                                       {"17", 2}}))},
    };

    // Diagnoses: the primary one, then secondary ones, seldom repeated.
    std::vector<std::string> diagnoses;
    const int diagnosisCount = CountAround(random, shape.meanDiagnoses,
                                           std::max(shape.minDiagnoses, 1), shape.maxDiagnoses);
    diagnoses.push_back(primaryRank_.Draw(random));
    while (static_cast<int>(diagnoses.size()) < diagnosisCount) {
        std::string code = secondaryRank_.Draw(random);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (std::find(diagnoses.begin(), diagnoses.end(), code) == diagnoses.end()) {
                break;
            }
            code = secondaryRank_.Draw(random);
        }
        diagnoses.push_back(std::move(code));
    }
    // Procedures: main codes, each possibly followed by an approach and a
    // site code.
    std::vector<std::string> procedures;
    std::vector<size_t> mainPositions;
    const int procedureCount = CountAround(random, shape.meanProcedures,
                                           std::max(shape.minProcedures, 0), shape.maxProcedures);
    for (int p = 0; p < procedureCount; ++p) {
        mainPositions.push_back(procedures.size());
        procedures.push_back(procedureRank_.Draw(random));
        if (random.Chance(shape.approachPercent)) {
            procedures.push_back(approachRank_.Draw(random));
        }
        if (random.Chance(shape.sitePercent)) {
            procedures.push_back(siteRank_.Draw(random));
        }
    }

    // Faults, each drawn on its own.
    if (random.PerMille(shape.invalidCodePerMille)) {
        if (!procedures.empty() && random.Chance(30)) {
            procedures[random.Below(procedures.size())] = Code('I', random.Between(0, 999));
        } else {
            diagnoses[random.Below(diagnoses.size())] = Code('U', random.Between(0, 999));
        }
    }
    if (random.PerMille(shape.missingValuePerMille)) {
        static const std::vector<std::string> fields = {"Age", "SEX", "MAINSPEF", "TRETSPEF"};
        const std::string& field = random.Pick(fields);
        if (random.Chance(50)) {
            EraseValue(episode, field);
        } else {
            *FindValue(episode, field) = "";
        }
    }
    if (random.PerMille(shape.invalidValuePerMille)) {
        if (std::string* age = FindValue(episode, "Age")) {
            *age = std::to_string(random.Between(121, 199));
        }
    }
    if (random.PerMille(shape.lackingFieldPerMille)) {
        static const std::vector<std::string> fields = {"ATTENDED", "REFSOURC", "CLASSPAT",
                                                        "ADMIMETH"};
        EraseValue(episode, random.Pick(fields));
    }
    if (random.PerMille(shape.gatePerMille)) {
        const size_t position = mainPositions.empty() ? 0 : random.Pick(mainPositions);
        episode.values.emplace_back("GateTriggerField", "Procedure");
        episode.values.emplace_back("GateTriggerPos", std::to_string(position));
    }
    episode.lists = {{"Diagnosis", std::move(diagnoses)}, {"Procedure", std::move(procedures)}};
    return episode;
}

std::vector<GeneratedSpell> GeneratedDataSet::Workload(uint32_t seed, size_t count,
                                                       const WorkloadShape& workloadShape) const {
    std::vector<GeneratedSpell> spells;
    spells.reserve(count);
    ForEachSpell(seed, count, workloadShape,
                 [&spells](const GeneratedSpell& spell) { spells.push_back(spell); });
    return spells;
}

void GeneratedDataSet::ForEachSpell(uint32_t seed, size_t count, const WorkloadShape& workloadShape,
                                    const std::function<void(const GeneratedSpell&)>& visit) const {
    Random random(seed);
    GeneratedSpell spell;
    spell.group = workloadShape.group;
    for (size_t s = 0; s < count; ++s) {
        spell.episodes.clear();
        if (workloadShape.cycleEpisodes > 0) {
            spell.id = "S" + std::to_string(s + 1);
            const size_t episodes = 1 + s % static_cast<size_t>(workloadShape.cycleEpisodes);
            spell.episodes =
                Episodes(seed + static_cast<uint32_t>(s), episodes, workloadShape.episodes);
            visit(spell);
            continue;
        }
        spell.id = Numbered("S", static_cast<int>(s + 1), 6);
        const int episodes =
            CountAround(random, workloadShape.meanEpisodes, 1, workloadShape.maxEpisodes);
        for (int e = 0; e < episodes; ++e) {
            const size_t number = static_cast<size_t>(e) + 1;
            GeneratedEpisode episode = workloadShape.episodes.layout == EpisodeLayout::National
                                           ? NationalEpisode(random, number, workloadShape.episodes)
                                           : UniformEpisode(random, number, workloadShape.episodes);
            episode.values.front().second = std::to_string(number);
            spell.episodes.push_back(std::move(episode));
        }
        visit(spell);
    }
}

std::string GeneratedDataSet::SpellRequest(std::string_view group, std::string_view spellId,
                                           const std::vector<GeneratedEpisode>& episodes) {
    std::string out = "{\"Group\":";
    JsonString(out, group);
    out += ",\"Spell\":{\"Id\":";
    JsonString(out, spellId);
    out += ",\"Episodes\":[";
    for (size_t e = 0; e < episodes.size(); ++e) {
        if (e > 0) {
            out += ',';
        }
        out += '{';
        bool first = true;
        for (const auto& [name, value] : episodes[e].values) {
            if (!first) {
                out += ',';
            }
            JsonString(out, name);
            out += ':';
            JsonString(out, value);
            first = false;
        }
        for (const auto& [name, values] : episodes[e].lists) {
            if (!first) {
                out += ',';
            }
            JsonString(out, name);
            out += ":[";
            for (size_t v = 0; v < values.size(); ++v) {
                if (v > 0) {
                    out += ',';
                }
                JsonString(out, values[v]);
            }
            out += ']';
            first = false;
        }
        out += '}';
    }
    out += "]}}";
    return out;
}

std::string GeneratedDataSet::SpellRequest(const GeneratedSpell& spell) {
    return SpellRequest(spell.group, spell.id, spell.episodes);
}

void WritePlainDataFiles(const DataFiles& files, const std::string& directory) {
    const std::string* texts[] = {&files.validationLists,   &files.lists,
                                  &files.ruleDefs,          &files.triggerAndRulesToHrg,
                                  &files.serviceLineToNPoC, &files.serviceLineToOutputCode};
    for (size_t i = 0; i < kDataFileNames.size(); ++i) {
        std::string_view name = kDataFileNames[i];
        name.remove_suffix(std::string_view(".enc").size());
        const std::string path = directory + "/" + std::string(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(texts[i]->data(), static_cast<std::streamsize>(texts[i]->size()));
        if (!out) {
            throw std::runtime_error("cannot write data file " + path);
        }
    }
}

EpisodeRecord ToEpisodeRecord(const GeneratedEpisode& episode) {
    EpisodeRecord record;
    for (const auto& [name, value] : episode.values) {
        record.Value(name) = value;
    }
    for (const auto& [name, values] : episode.lists) {
        std::vector<std::string>& list = record.List(name);
        list.insert(list.end(), values.begin(), values.end());
    }
    return record;
}

void WorkloadCounts::Add(const GeneratedSpell& spell) {
    ++spells;
    for (const GeneratedEpisode& episode : spell.episodes) {
        ++episodes;
        for (const auto& [name, values] : episode.lists) {
            if (name == "Diagnosis") {
                diagnoses += values.size();
            } else if (name == "Procedure") {
                for (const std::string& code : values) {
                    const bool qualifier = !code.empty() && (code[0] == 'Y' || code[0] == 'Z');
                    (qualifier ? qualifiers : procedures) += 1;
                }
            }
        }
        for (const auto& [name, value] : episode.values) {
            withGate += name == "GateTriggerField" ? 1 : 0;
        }
    }
}

void ResponseTally::Add(std::string_view response) {
    ++spells;
    rapidjson::Document document;
    document.Parse(response.data(), response.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("Episodes") ||
        !document["Episodes"].IsArray() || document["Episodes"].Empty()) {
        ++unanswered;
        return;
    }
    constexpr std::string_view kLacking = "Episode does not contain field";
    for (const auto& episode : document["Episodes"].GetArray()) {
        ++episodes;
        const auto success = episode.FindMember("Success");
        if (success != episode.MemberEnd() && success->value.IsBool() &&
            !success->value.GetBool()) {
            ++failed;
        }
        bool line = false;
        const auto lines = episode.FindMember("ServiceLine");
        if (lines != episode.MemberEnd() && lines->value.IsArray() && !lines->value.Empty()) {
            line = true;
        }
        const auto dominant = episode.FindMember("DominantServiceLine");
        if (dominant != episode.MemberEnd() && dominant->value.IsString() &&
            dominant->value.GetStringLength() > 0) {
            line = true;
        }
        withServiceLine += line ? 1 : 0;
        const auto errors = episode.FindMember("Errors");
        if (errors != episode.MemberEnd() && errors->value.IsArray()) {
            for (const auto& error : errors->value.GetArray()) {
                const auto message = error.FindMember("Message");
                if (message != error.MemberEnd() && message->value.IsString() &&
                    std::string_view(message->value.GetString()).starts_with(kLacking)) {
                    ++lackingField;
                    break;
                }
            }
        }
    }
}

}  // namespace korvel::testing
