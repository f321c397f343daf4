#include "cli/run_summary.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "cli/response_facts.h"

namespace korvel::cli {

namespace {

constexpr size_t kTopLimit = 10;
// Spells of this many episodes or more are counted together.
constexpr uint64_t kEpisodeBuckets = 100;

double PerSecond(uint64_t count, double seconds) {
    return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The count kept under a key given as views, added as zero when new: most
// keys are met many times, and a lookup by views builds no string.
template <typename Map, typename View>
uint64_t& CountOf(Map& counts, const View& key) {
    const auto found = counts.find(key);
    return found != counts.end() ? found->second
                                 : counts.emplace(typename Map::key_type(key), 0).first->second;
}

}  // namespace

void RunSummary::AddRequest(uint64_t episodes, std::string_view response, bool numberValues) {
    AddRequest(episodes, ResponseFacts(response), numberValues);
}

void RunSummary::AddRequest(uint64_t episodes, const ResponseFacts& response, bool numberValues) {
    ++lines_;
    ++spells_;
    episodes_ += episodes;
    ++episodesPerSpell_[episodes];
    numberValueLines_ += numberValues ? 1 : 0;
    if (!response.answered()) {
        ++unanswered_;
        return;
    }
    successes_ += response.success() ? 1 : 0;
    for (const ResponseFacts::Error& error : response.errors()) {
        ++CountOf(errors_, ErrorKeyLess::View(error.field, error.message));
    }
    for (const ResponseFacts::Episode& episode : response.episodes()) {
        episodeSuccesses_ += episode.success ? 1 : 0;
    }
    if (!response.serviceLine().empty()) {
        ++CountOf(dominantServiceLines_, response.serviceLine());
    }
    if (!response.programme().empty()) {
        ++CountOf(programmesOfCare_, response.programme());
    }
}

void RunSummary::Merge(const RunSummary& other) {
    lines_ += other.lines_;
    spells_ += other.spells_;
    notRequests_ += other.notRequests_;
    episodes_ += other.episodes_;
    successes_ += other.successes_;
    episodeSuccesses_ += other.episodeSuccesses_;
    unanswered_ += other.unanswered_;
    tooLong_ += other.tooLong_;
    numberValueLines_ += other.numberValueLines_;
    inputProblems_ += other.inputProblems_;
    normalisedCodes_ += other.normalisedCodes_;
    for (const auto& [key, count] : other.errors_) {
        errors_[key] += count;
    }
    for (const auto& [code, count] : other.dominantServiceLines_) {
        dominantServiceLines_[code] += count;
    }
    for (const auto& [code, count] : other.programmesOfCare_) {
        programmesOfCare_[code] += count;
    }
    for (const auto& [episodes, count] : other.episodesPerSpell_) {
        episodesPerSpell_[episodes] += count;
    }
}

RunSummary::Counts RunSummary::Top(const CodeCounts& counts, size_t limit) {
    Counts top(counts.begin(), counts.end());
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > limit) {
        top.resize(limit);
    }
    return top;
}

std::string RunSummary::Text() const {
    std::string text = "korvel: summary\n";
    text += "  lines read:        " + std::to_string(lines_) + "\n";
    text += "  spells (requests): " + std::to_string(spells_) + ", " + std::to_string(successes_) +
            " successful\n";
    text += "  episodes:          " + std::to_string(episodes_) + ", " +
            std::to_string(episodeSuccesses_) + " successful\n";
    if (notRequests_ > 0) {
        text += "  lines that were not requests: " + std::to_string(notRequests_) + "\n";
    }
    if (unanswered_ > 0) {
        text += "  requests answered with {}: " + std::to_string(unanswered_) + "\n";
    }
    if (tooLong_ > 0) {
        text += "  answers too long to report: " + std::to_string(tooLong_) + "\n";
    }
    if (numberValueLines_ > 0) {
        text +=
            "  requests with numbers where strings belong: " + std::to_string(numberValueLines_) +
            "\n";
    }
    if (inputProblems_ > 0) {
        text +=
            "  input problems on spells still grouped: " + std::to_string(inputProblems_) + "\n";
    }
    if (normalisedCodes_ > 0) {
        text += "  codes normalised: " + std::to_string(normalisedCodes_) + "\n";
    }
    if (!errors_.empty()) {
        text += "  errors by field and message:\n";
        std::vector<std::pair<std::pair<std::string, std::string>, uint64_t>> errors(
            errors_.begin(), errors_.end());
        std::stable_sort(errors.begin(), errors.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [key, count] : errors) {
            text += "    " + std::to_string(count) + "\t" + key.first + ": " + key.second + "\n";
        }
    }
    const auto list = [&text](const char* title, const CodeCounts& counts) {
        if (counts.empty()) {
            return;
        }
        text += title;
        for (const auto& [code, count] : Top(counts, kTopLimit)) {
            text += "    " + std::to_string(count) + "\t" + code + "\n";
        }
    };
    list("  most frequent dominant service lines:\n", dominantServiceLines_);
    list("  most frequent programmes of care:\n", programmesOfCare_);
    text += "  elapsed: " + Format("%.3f", elapsedSeconds_) + " s, " +
            Format("%.0f", PerSecond(spells_, elapsedSeconds_)) + " spells/s\n";
    return text;
}

std::string RunSummary::Json() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.SetIndent(' ', 2);
    WriteJson(writer);
    std::string json(buffer.GetString(), buffer.GetSize());
    json += '\n';
    return json;
}

void RunSummary::WriteJson(JsonWriter& writer) const {
    const auto counts = [&writer](const char* key, const char* label, const CodeCounts& map,
                                  size_t limit) {
        writer.Key(key);
        writer.StartArray();
        for (const auto& [code, count] : Top(map, limit)) {
            writer.StartObject();
            writer.Key(label);
            writer.String(code.data(), static_cast<rapidjson::SizeType>(code.size()));
            writer.Key("count");
            writer.Uint64(count);
            writer.EndObject();
        }
        writer.EndArray();
    };
    writer.StartObject();
    writer.Key("lines");
    writer.Uint64(lines_);
    writer.Key("spells");
    writer.Uint64(spells_);
    writer.Key("notRequests");
    writer.Uint64(notRequests_);
    writer.Key("episodes");
    writer.Uint64(episodes_);
    writer.Key("successes");
    writer.Uint64(successes_);
    writer.Key("episodeSuccesses");
    writer.Uint64(episodeSuccesses_);
    writer.Key("unanswered");
    writer.Uint64(unanswered_);
    writer.Key("tooLong");
    writer.Uint64(tooLong_);
    writer.Key("numberValueLines");
    writer.Uint64(numberValueLines_);
    writer.Key("inputProblems");
    writer.Uint64(inputProblems_);
    writer.Key("normalisedCodes");
    writer.Uint64(normalisedCodes_);
    writer.Key("errors");
    writer.StartArray();
    for (const auto& [key, count] : errors_) {
        writer.StartObject();
        writer.Key("field");
        writer.String(key.first.data(), static_cast<rapidjson::SizeType>(key.first.size()));
        writer.Key("message");
        writer.String(key.second.data(), static_cast<rapidjson::SizeType>(key.second.size()));
        writer.Key("count");
        writer.Uint64(count);
        writer.EndObject();
    }
    writer.EndArray();
    counts("dominantServiceLines", "code", dominantServiceLines_, kTopLimit);
    counts("programmesOfCare", "code", programmesOfCare_, kTopLimit);
    counts("dominantServiceLineCounts", "code", dominantServiceLines_, SIZE_MAX);
    counts("programmeOfCareCounts", "code", programmesOfCare_, SIZE_MAX);
    // Element N: the spells of N episodes; the last one also counts any
    // larger spells.
    writer.Key("spellsByEpisodes");
    writer.StartArray();
    const uint64_t largest = episodesPerSpell_.empty()
                                 ? 0
                                 : std::min(episodesPerSpell_.rbegin()->first, kEpisodeBuckets);
    std::vector<uint64_t> buckets(largest + 1, 0);
    for (const auto& [episodes, count] : episodesPerSpell_) {
        buckets[std::min(episodes, kEpisodeBuckets)] += count;
    }
    for (const uint64_t count : buckets) {
        writer.Uint64(count);
    }
    writer.EndArray();
    writer.Key("elapsedSeconds");
    writer.Double(elapsedSeconds_);
    writer.Key("spellsPerSecond");
    writer.Double(PerSecond(spells_, elapsedSeconds_));
    writer.EndObject();
}

}  // namespace korvel::cli
