#include "generated_data_set.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace korvel::bench {

namespace {

// A small deterministic generator (SplitMix64), so that the data does not
// depend on the standard library's distributions.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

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
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[Below(items.size())];
    }

  private:
    uint64_t state_;
};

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

}  // namespace

GeneratedDataSet::GeneratedDataSet(const DataSetShape& shape) : shape_(shape) {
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

    // Validation lists: every code an episode may carry.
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

    // Lists: the supplementary lists with their levels, the rankings and the
    // code lists of the rule conditions.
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
    std::vector<std::string> serviceLines;
    for (int i = 0; i < shape.serviceLines; ++i) {
        serviceLines.push_back(Numbered("SL", i, 3));
    }
    for (const std::string& line : serviceLines) {
        addValue("PS_dom", line, random.Between(-1, 500));
        addValue("PS_dom_sp", line, random.Between(-1, 500));
        // The non-admitted mode prefixes its line before the output lookup.
    }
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

std::vector<GeneratedEpisode> GeneratedDataSet::Episodes(uint32_t seed, size_t count,
                                                         const EpisodeShape& episodeShape) const {
    Random random(seed);
    const std::vector<std::string> specialties = Specialties();
    std::vector<GeneratedEpisode> episodes;
    episodes.reserve(count);
    for (size_t e = 0; e < count; ++e) {
        GeneratedEpisode episode;
        episode.values = {
            {"Id", Numbered("E", static_cast<int>(e + 1), 1)},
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
        const int diagnosisCount =
            random.Between(episodeShape.minDiagnoses, episodeShape.maxDiagnoses);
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
        episodes.push_back(std::move(episode));
    }
    return episodes;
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

}  // namespace korvel::bench
