#include "cli/release_comparison.h"

#include <algorithm>
#include <cstdio>

#include "cli/response_facts.h"

namespace korvel::cli {

namespace {

// The lines of a transition table shown as text; the rest are counted.
constexpr size_t kTextRows = 20;

constexpr std::array<const char*, ReleaseComparison::kChangeKinds> kChangeNames = {
    "DominantServiceLine", "DominantNpoc", "ServiceLine", "Success", "Errors", "Other"};

std::string Shown(const std::string& code) {
    return code.empty() ? "(none)" : code;
}

std::string Percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(
        text, sizeof text, "%.1f %%",
        whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// The entries largest first, ties in key order.
template <typename Map>
std::vector<std::pair<typename Map::key_type, uint64_t>> LargestFirst(const Map& counts) {
    std::vector<std::pair<typename Map::key_type, uint64_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

void WriteString(RunSummary::JsonWriter& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

unsigned ReleaseComparison::AddRequest(uint64_t episodes, std::string_view oldResponse,
                                       std::string_view newResponse) {
    const ResponseFacts before(oldResponse);
    old_.AddRequest(episodes, before);
    unsigned changes = 0;
    if (oldResponse == newResponse) {
        new_.AddRequest(episodes, before);
        ++serviceLines_[{std::string(before.serviceLine()), std::string(before.serviceLine())}];
        ++programmes_[{std::string(before.programme()), std::string(before.programme())}];
        return changes;
    }
    const ResponseFacts after(newResponse);
    new_.AddRequest(episodes, after);
    ++serviceLines_[{std::string(before.serviceLine()), std::string(after.serviceLine())}];
    ++programmes_[{std::string(before.programme()), std::string(after.programme())}];
    if (before.serviceLine() != after.serviceLine()) {
        changes |= kDominantServiceLine;
    }
    if (before.programme() != after.programme()) {
        changes |= kDominantNpoc;
    }
    if (before.success() != after.success()) {
        changes |= kSuccess;
        ++(after.success() ? nowSuccessful_ : noLongerSuccessful_);
    }
    if (before.errors() != after.errors()) {
        changes |= kErrors;
    }
    CompareEpisodes(before, after, changes);
    if (changes == 0) {
        changes = kOther;
    }
    ++changed_;
    for (size_t kind = 0; kind < kChangeKinds; ++kind) {
        changedBy_[kind] += (changes >> kind) & 1U;
    }
    return changes;
}

void ReleaseComparison::CompareEpisodes(const ResponseFacts& before, const ResponseFacts& after,
                                        unsigned& changes) {
    const auto& oldEpisodes = before.episodes();
    const auto& newEpisodes = after.episodes();
    if (oldEpisodes.size() != newEpisodes.size()) {
        changes |= kOther;
    }
    const size_t both = std::min(oldEpisodes.size(), newEpisodes.size());
    for (size_t index = 0; index < both; ++index) {
        const ResponseFacts::Episode& was = oldEpisodes[index];
        const ResponseFacts::Episode& is = newEpisodes[index];
        if (was.success != is.success) {
            changes |= kSuccess;
        }
        if (was.serviceLines == is.serviceLines) {
            continue;
        }
        changes |= kServiceLines;
        // The lists are sorted by the plug-in; a code that occurs more often
        // than before is gained once more.
        std::vector<std::string_view> oldLines = was.serviceLines, newLines = is.serviceLines;
        std::sort(oldLines.begin(), oldLines.end());
        std::sort(newLines.begin(), newLines.end());
        std::vector<std::string_view> gained, lost;
        std::set_difference(newLines.begin(), newLines.end(), oldLines.begin(), oldLines.end(),
                            std::back_inserter(gained));
        std::set_difference(oldLines.begin(), oldLines.end(), newLines.begin(), newLines.end(),
                            std::back_inserter(lost));
        episodesGaining_ += gained.empty() ? 0 : 1;
        episodesLosing_ += lost.empty() ? 0 : 1;
        for (const std::string_view code : gained) {
            ++gainedAndLost_[std::string(code)].first;
        }
        for (const std::string_view code : lost) {
            ++gainedAndLost_[std::string(code)].second;
        }
    }
}

void ReleaseComparison::AddNonRequest() {
    old_.AddNonRequest();
    new_.AddNonRequest();
}

void ReleaseComparison::AddInputProblems(uint64_t problems) {
    old_.AddInputProblems(problems);
    new_.AddInputProblems(problems);
}

void ReleaseComparison::Merge(const ReleaseComparison& other) {
    old_.Merge(other.old_);
    new_.Merge(other.new_);
    changed_ += other.changed_;
    for (size_t kind = 0; kind < kChangeKinds; ++kind) {
        changedBy_[kind] += other.changedBy_[kind];
    }
    nowSuccessful_ += other.nowSuccessful_;
    noLongerSuccessful_ += other.noLongerSuccessful_;
    episodesGaining_ += other.episodesGaining_;
    episodesLosing_ += other.episodesLosing_;
    for (const auto& [key, count] : other.serviceLines_) {
        serviceLines_[key] += count;
    }
    for (const auto& [key, count] : other.programmes_) {
        programmes_[key] += count;
    }
    for (const auto& [code, counts] : other.gainedAndLost_) {
        gainedAndLost_[code].first += counts.first;
        gainedAndLost_[code].second += counts.second;
    }
}

void ReleaseComparison::SetElapsedSeconds(double seconds) {
    elapsedSeconds_ = seconds;
    old_.SetElapsedSeconds(seconds);
    new_.SetElapsedSeconds(seconds);
}

std::vector<const char*> ReleaseComparison::ChangeNames(unsigned changes) {
    std::vector<const char*> names;
    for (size_t kind = 0; kind < kChangeKinds; ++kind) {
        if (((changes >> kind) & 1U) != 0) {
            names.push_back(kChangeNames[kind]);
        }
    }
    return names;
}

uint64_t ReleaseComparison::changedBy(Change change) const {
    for (size_t kind = 0; kind < kChangeKinds; ++kind) {
        if (change == (1U << kind)) {
            return changedBy_[kind];
        }
    }
    return 0;
}

std::string ReleaseComparison::Text(const std::string& oldData, const std::string& newData) const {
    const uint64_t spells = old_.spells();
    std::string text =
        "korvel: comparison of the data in " + oldData + " (old) and " + newData + " (new)\n";
    text += "  lines read:        " + std::to_string(old_.lines()) + "\n";
    text += "  spells (requests): " + std::to_string(spells) +
            ", episodes: " + std::to_string(old_.episodes()) + "\n";
    if (old_.notRequests() > 0) {
        text += "  lines that were not requests: " + std::to_string(old_.notRequests()) + "\n";
    }
    text += "  successful spells: " + std::to_string(old_.successes()) + " old, " +
            std::to_string(new_.successes()) + " new\n";
    text += "  spells whose response changed: " + std::to_string(changed_) + " (" +
            Percent(changed_, spells) + ")\n";
    const auto row = [&](const char* what, Change change) {
        text += std::string("    ") + what + std::to_string(changedBy(change)) + "\n";
    };
    row("dominant service line:      ", kDominantServiceLine);
    row("dominant programme of care: ", kDominantNpoc);
    row("episodes' service lines:    ", kServiceLines);
    row("success (spell or episode): ", kSuccess);
    row("errors:                     ", kErrors);
    if (changedBy(kOther) > 0) {
        row("something else only:        ", kOther);
    }
    if (nowSuccessful_ + noLongerSuccessful_ > 0) {
        text += "  spells now successful: " + std::to_string(nowSuccessful_) +
                ", no longer successful: " + std::to_string(noLongerSuccessful_) + "\n";
    }
    if (episodesGaining_ + episodesLosing_ > 0) {
        text += "  episodes that gained a service line: " + std::to_string(episodesGaining_) +
                ", that lost one: " + std::to_string(episodesLosing_) + "\n";
    }
    const auto moves = [&](const char* title, const Transitions& transitions) {
        Transitions moved;
        for (const auto& [key, count] : transitions) {
            if (key.first != key.second) {
                moved[key] = count;
            }
        }
        if (moved.empty()) {
            return;
        }
        text += title;
        const auto sorted = LargestFirst(moved);
        for (size_t index = 0; index < sorted.size() && index < kTextRows; ++index) {
            const auto& [key, count] = sorted[index];
            text += "    " + std::to_string(count) + "\t" + Shown(key.first) + " -> " +
                    Shown(key.second) + "\n";
        }
        if (sorted.size() > kTextRows) {
            text += "    ... and " + std::to_string(sorted.size() - kTextRows) + " more\n";
        }
    };
    moves("  dominant service line, old -> new (largest first):\n", serviceLines_);
    moves("  dominant programme of care, old -> new (largest first):\n", programmes_);
    return text;
}

std::string ReleaseComparison::Json(const std::string& oldData, const std::string& newData) const {
    rapidjson::StringBuffer buffer;
    RunSummary::JsonWriter writer(buffer);
    writer.SetIndent(' ', 2);
    const auto number = [&writer](const char* key, uint64_t value) {
        writer.Key(key);
        writer.Uint64(value);
    };
    const auto side = [&writer](const char* key, const std::string& data, const RunSummary& run) {
        writer.Key(key);
        writer.StartObject();
        writer.Key("data");
        WriteString(writer, data);
        writer.Key("summary");
        run.WriteJson(writer);
        writer.EndObject();
    };
    const auto transitions = [&writer](const char* key, const Transitions& map) {
        writer.Key(key);
        writer.StartArray();
        for (const auto& [codes, count] : LargestFirst(map)) {
            writer.StartObject();
            writer.Key("old");
            WriteString(writer, codes.first);
            writer.Key("new");
            WriteString(writer, codes.second);
            writer.Key("count");
            writer.Uint64(count);
            writer.EndObject();
        }
        writer.EndArray();
    };
    writer.StartObject();
    side("old", oldData, old_);
    side("new", newData, new_);
    number("lines", old_.lines());
    number("spells", old_.spells());
    number("notRequests", old_.notRequests());
    number("episodes", old_.episodes());
    writer.Key("changed");
    writer.StartObject();
    number("spells", changed_);
    for (size_t kind = 0; kind < kChangeKinds; ++kind) {
        number(kChangeNames[kind], changedBy_[kind]);
    }
    writer.EndObject();
    number("nowSuccessful", nowSuccessful_);
    number("noLongerSuccessful", noLongerSuccessful_);
    number("episodesGainingServiceLines", episodesGaining_);
    number("episodesLosingServiceLines", episodesLosing_);
    transitions("serviceLineTransitions", serviceLines_);
    transitions("programmeTransitions", programmes_);
    writer.Key("serviceLinesGainedAndLost");
    writer.StartArray();
    for (const auto& [code, counts] : gainedAndLost_) {
        writer.StartObject();
        writer.Key("code");
        WriteString(writer, code);
        number("gained", counts.first);
        number("lost", counts.second);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("elapsedSeconds");
    writer.Double(elapsedSeconds_);
    writer.EndObject();
    std::string json(buffer.GetString(), buffer.GetSize());
    json += '\n';
    return json;
}

}  // namespace korvel::cli
