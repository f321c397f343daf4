#include "cli/report_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "cli/exit_status.h"

namespace korvel::cli {

namespace {

using Json = rapidjson::Value;

// Bar charts show this many codes, and the rest together.
constexpr size_t kTopCodes = 20;
// The transition heat map shows at most this many codes.
constexpr size_t kHeatMapCodes = 18;
// The largest movements listed.
constexpr size_t kMovements = 20;

constexpr const char* kNone = "(none)";

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Number(uint64_t value) {
    // Thousands apart with a thin space, as the summary's readers expect.
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t index = 0; index < digits.size(); ++index) {
        if (index > 0 && (digits.size() - index) % 3 == 0) {
            out += "\u202f";
        }
        out += digits[index];
    }
    return out;
}

std::string Percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(
        text, sizeof text, "%.1f\u00a0%%",
        whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::string Signed(int64_t value) {
    if (value > 0) {
        return "+" + Number(static_cast<uint64_t>(value));
    }
    if (value < 0) {
        return "\u2212" + Number(static_cast<uint64_t>(-value));
    }
    return "0";
}

std::string Fixed(double value, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

uint64_t UintMember(const Json& object, const char* name) {
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsUint64() ? it->value.GetUint64() : 0;
}

std::string StringMember(const Json& object, const char* name) {
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) {
        return {};
    }
    return {it->value.GetString(), it->value.GetStringLength()};
}

const Json* ArrayMember(const Json& object, const char* name) {
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
}

// A list of labelled counts, most frequent first.
using Counts = std::vector<std::pair<std::string, uint64_t>>;

Counts CountsOf(const Json& summary, const char* all, const char* top) {
    const Json* array = ArrayMember(summary, all);
    if (array == nullptr) {
        array = ArrayMember(summary, top);  // a summary written before every code was kept
    }
    Counts counts;
    if (array != nullptr) {
        for (const Json& entry : array->GetArray()) {
            if (entry.IsObject()) {
                counts.emplace_back(StringMember(entry, "code"), UintMember(entry, "count"));
            }
        }
    }
    return counts;
}

// What the page shows of one run.
struct Run {
    std::string data;
    uint64_t lines = 0, spells = 0, notRequests = 0, episodes = 0, successes = 0,
             episodeSuccesses = 0, unanswered = 0;
    std::map<std::pair<std::string, std::string>, uint64_t> errors;
    Counts serviceLines, programmes;
    std::vector<uint64_t> spellsByEpisodes;

    static Run Of(const Json& summary, std::string data) {
        Run run;
        run.data = std::move(data);
        run.lines = UintMember(summary, "lines");
        run.spells = UintMember(summary, "spells");
        run.notRequests = UintMember(summary, "notRequests");
        run.episodes = UintMember(summary, "episodes");
        run.successes = UintMember(summary, "successes");
        run.episodeSuccesses = UintMember(summary, "episodeSuccesses");
        run.unanswered = UintMember(summary, "unanswered");
        if (const Json* errors = ArrayMember(summary, "errors")) {
            for (const Json& error : errors->GetArray()) {
                if (error.IsObject()) {
                    run.errors[{StringMember(error, "field"), StringMember(error, "message")}] +=
                        UintMember(error, "count");
                }
            }
        }
        run.serviceLines = CountsOf(summary, "dominantServiceLineCounts", "dominantServiceLines");
        run.programmes = CountsOf(summary, "programmeOfCareCounts", "programmesOfCare");
        if (const Json* buckets = ArrayMember(summary, "spellsByEpisodes")) {
            for (const Json& count : buckets->GetArray()) {
                run.spellsByEpisodes.push_back(count.IsUint64() ? count.GetUint64() : 0);
            }
        }
        return run;
    }
};

bool IsSummary(const Json& value) {
    return value.IsObject() && value.HasMember("spells") && value.HasMember("episodes") &&
           value.HasMember("errors");
}

// One bar chart row: a label and a value per series.
struct Row {
    std::string label;
    std::vector<uint64_t> values;
    bool rest = false;  // the codes beyond the top ones, together
};

// The rows of a chart of codes over one or two runs: the top codes by their
// largest count, then the rest together, then the spells without any.
std::vector<Row> CodeRows(const std::vector<const Counts*>& runs,
                          const std::vector<uint64_t>& spells) {
    std::map<std::string, std::vector<uint64_t>> byCode;
    for (size_t series = 0; series < runs.size(); ++series) {
        for (const auto& [code, count] : *runs[series]) {
            auto& values = byCode[code];
            values.resize(runs.size(), 0);
            values[series] += count;
        }
    }
    std::vector<Row> rows;
    for (auto& [code, values] : byCode) {
        rows.push_back({code, values});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return *std::max_element(a.values.begin(), a.values.end()) >
               *std::max_element(b.values.begin(), b.values.end());
    });
    if (rows.size() > kTopCodes) {
        Row rest{"Other " + std::to_string(rows.size() - kTopCodes) + " codes",
                 std::vector<uint64_t>(runs.size(), 0), true};
        for (size_t index = kTopCodes; index < rows.size(); ++index) {
            for (size_t series = 0; series < runs.size(); ++series) {
                rest.values[series] += rows[index].values[series];
            }
        }
        rows.resize(kTopCodes);
        rows.push_back(rest);
    }
    Row none{kNone, std::vector<uint64_t>(runs.size(), 0), true};
    bool anyNone = false;
    for (size_t series = 0; series < runs.size(); ++series) {
        uint64_t counted = 0;
        for (const auto& entry : *runs[series]) {
            counted += entry.second;
        }
        none.values[series] = spells[series] > counted ? spells[series] - counted : 0;
        anyNone = anyNone || none.values[series] > 0;
    }
    if (anyNone) {
        rows.push_back(none);
    }
    return rows;
}

class Page {
  public:
    void Raw(std::string_view text) { html_ += text; }
    std::string Take() { return std::move(html_); }

    void Start(const std::string& title, const std::string& subtitle) {
        html_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        html_ += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
        html_ += "<meta name=\"generator\" content=\"korvel\">\n";
        html_ += "<title>" + Escaped(title) + "</title>\n<style>\n" + kStyle + "</style>\n";
        html_ += "</head>\n<body>\n<header>\n<h1>" + Escaped(title) + "</h1>\n<p>" + subtitle +
                 "</p>\n</header>\n<main>\n";
    }
    void End() { html_ += "</main>\n</body>\n</html>\n"; }

    // A row of headline figures: name, value, and a note under it.
    void Figures(const std::vector<std::array<std::string, 3>>& figures) {
        html_ += "<section class=\"figures\" aria-label=\"Headline figures\">\n<dl>\n";
        for (const auto& [name, value, note] : figures) {
            html_ += "<div class=\"figure\"><dt>" + Escaped(name) + "</dt><dd data-figure=\"" +
                     Escaped(name) + "\">" + value + "</dd>";
            if (!note.empty()) {
                html_ += "<dd class=\"note\">" + note + "</dd>";
            }
            html_ += "</div>\n";
        }
        html_ += "</dl>\n</section>\n";
    }

    void Section(const std::string& id, const std::string& title, const std::string& lead) {
        html_ += "<section id=\"" + id + "\">\n<h2>" + Escaped(title) + "</h2>\n";
        if (!lead.empty()) {
            html_ += "<p class=\"lead\">" + lead + "</p>\n";
        }
    }
    void EndSection() { html_ += "</section>\n"; }

    // A horizontal bar chart of the rows, one bar per series, and beside it
    // the same numbers as a table.
    void BarChart(const std::string& id, const std::string& caption,
                  const std::vector<std::string>& series, const std::vector<Row>& rows,
                  const std::string& labelHeading, const std::string& valueHeading, uint64_t whole,
                  bool difference = true) {
        html_ += "<div class=\"chart\" id=\"" + id + "\">\n";
        const size_t count = series.size();
        uint64_t largest = 1;
        for (const Row& row : rows) {
            for (const uint64_t value : row.values) {
                largest = std::max(largest, value);
            }
        }
        const int barHeight = count == 1 ? 16 : 9;
        const int rowHeight = static_cast<int>(count) * barHeight + 8;
        // Room for the longest label, at about 6.5 pixels a character.
        size_t longest = 8;
        for (const Row& row : rows) {
            longest = std::max(longest, row.label.size());
        }
        const int labelWidth = static_cast<int>(std::min<size_t>(longest, 60) * 13 / 2) + 12;
        const int barWidth = 300, valueWidth = 60;
        const int legend = count > 1 ? 22 : 0;
        const int height = legend + static_cast<int>(rows.size()) * rowHeight + 4;
        const int width = labelWidth + barWidth + valueWidth;
        html_ += "<svg class=\"bars\" role=\"img\" aria-labelledby=\"" + id +
                 "-title\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                 "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                 "\">\n";
        html_ += "<title id=\"" + id + "-title\">" + Escaped(caption) + "</title>\n";
        if (count > 1) {
            for (size_t s = 0; s < count; ++s) {
                const int x = labelWidth + static_cast<int>(s) * 110;
                html_ += "<rect class=\"series" + std::to_string(s) + "\" x=\"" +
                         std::to_string(x) + "\" y=\"4\" width=\"12\" height=\"12\"/>";
                html_ += "<text x=\"" + std::to_string(x + 16) + "\" y=\"14\">" +
                         Escaped(series[s]) + "</text>\n";
            }
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            const Row& row = rows[r];
            const int top = legend + static_cast<int>(r) * rowHeight + 4;
            html_ += "<text class=\"label" + std::string(row.rest ? " rest" : "") + "\" x=\"" +
                     std::to_string(labelWidth - 6) + "\" y=\"" +
                     std::to_string(top + rowHeight / 2) + "\">" + Escaped(row.label) + "</text>\n";
            for (size_t s = 0; s < count; ++s) {
                const uint64_t value = row.values[s];
                const double length = static_cast<double>(barWidth) * static_cast<double>(value) /
                                      static_cast<double>(largest);
                const int y = top + static_cast<int>(s) * barHeight;
                html_ += "<rect class=\"bar series" + std::to_string(s) + "\" data-label=\"" +
                         Escaped(row.label) + "\" data-series=\"" + Escaped(series[s]) +
                         "\" data-value=\"" + std::to_string(value) + "\" x=\"" +
                         std::to_string(labelWidth) + "\" y=\"" + std::to_string(y) +
                         "\" width=\"" + Fixed(std::max(length, value > 0 ? 1.0 : 0.0)) +
                         "\" height=\"" + std::to_string(barHeight - 1) + "\"><title>" +
                         Escaped(row.label) + (count > 1 ? ", " + Escaped(series[s]) : "") + ": " +
                         Number(value) + "</title></rect>";
                html_ += "<text class=\"value\" x=\"" + Fixed(labelWidth + length + 4) + "\" y=\"" +
                         std::to_string(y + barHeight - 2) + "\">" + Number(value) + "</text>\n";
            }
        }
        html_ += "</svg>\n";
        // The table: one column per series, their difference for two, and
        // the share of the whole for one.
        html_ += "<table class=\"numbers\">\n<caption>" + Escaped(caption) +
                 "</caption>\n<thead><tr><th scope=\"col\">" + Escaped(labelHeading) + "</th>";
        for (const std::string& name : series) {
            html_ += "<th scope=\"col\">" + Escaped(count > 1 ? name : valueHeading) + "</th>";
        }
        const bool changeColumn = count == 2 && difference;
        const bool shareColumn = count == 1 && whole > 0;
        if (changeColumn) {
            html_ += "<th scope=\"col\">Change</th>";
        } else if (shareColumn) {
            html_ += "<th scope=\"col\">Share</th>";
        }
        html_ += "</tr></thead>\n<tbody>\n";
        for (const Row& row : rows) {
            html_ += "<tr><th scope=\"row\">" + Escaped(row.label) + "</th>";
            for (const uint64_t value : row.values) {
                html_ += "<td>" + Number(value) + "</td>";
            }
            if (changeColumn) {
                html_ += "<td>" +
                         Signed(static_cast<int64_t>(row.values[1]) -
                                static_cast<int64_t>(row.values[0])) +
                         "</td>";
            } else if (shareColumn) {
                html_ += "<td>" + Percent(row.values[0], whole) + "</td>";
            }
            html_ += "</tr>\n";
        }
        html_ += "</tbody>\n</table>\n</div>\n";
    }

    // The transitions old -> new as a heat map: a row per old code, a column
    // per new code, darker for more spells; the diagonal of unchanged spells
    // is outlined. Beside it the largest movements as a table.
    void HeatMap(
        const std::string& id, const std::string& caption,
        const std::vector<std::pair<std::pair<std::string, std::string>, uint64_t>>& transitions) {
        // The same codes on both sides, so that unchanged spells lie on the
        // diagonal: those that take part in the most moved spells, then the
        // largest ones.
        std::map<std::string, uint64_t> weight;
        uint64_t largest = 1;
        for (const auto& [codes, count] : transitions) {
            if (codes.first == codes.second) {
                weight[codes.first] += count;
            } else {
                weight[codes.first] += count * 1000000;
                weight[codes.second] += count * 1000000;
            }
            largest = std::max(largest, count);
        }
        const auto pick = [](const std::map<std::string, uint64_t>& weights) {
            std::vector<std::pair<std::string, uint64_t>> sorted(weights.begin(), weights.end());
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            if (sorted.size() > kHeatMapCodes) {
                sorted.resize(kHeatMapCodes);
            }
            std::vector<std::string> codes;
            for (const auto& entry : sorted) {
                codes.push_back(entry.first);
            }
            std::sort(codes.begin(), codes.end());
            return codes;
        };
        const std::vector<std::string> rows = pick(weight), columns = rows;
        std::map<std::pair<std::string, std::string>, uint64_t> cells;
        for (const auto& [codes, count] : transitions) {
            cells[codes] += count;
        }
        const auto shown = [](const std::string& code) { return code.empty() ? kNone : code; };
        const int cell = 30, labelWidth = 110, headHeight = 90;
        const int width = labelWidth + static_cast<int>(columns.size()) * cell + 60;
        const int height = headHeight + static_cast<int>(rows.size()) * cell + 30;
        html_ += "<div class=\"chart\" id=\"" + id + "\">\n";
        html_ += "<svg class=\"heatmap\" role=\"img\" aria-labelledby=\"" + id +
                 "-title\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                 "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                 "\">\n<title id=\"" + id + "-title\">" + Escaped(caption) + "</title>\n";
        html_ += "<text class=\"axis\" x=\"" + std::to_string(labelWidth) +
                 "\" y=\"12\">new \u2192</text><text class=\"axis\" x=\"4\" y=\"" +
                 std::to_string(headHeight - 4) + "\">old \u2193</text>\n";
        for (size_t c = 0; c < columns.size(); ++c) {
            const int x = labelWidth + static_cast<int>(c) * cell + cell / 2;
            html_ += "<text class=\"column\" transform=\"translate(" + std::to_string(x + 4) + " " +
                     std::to_string(headHeight - 6) + ") rotate(-60)\">" +
                     Escaped(shown(columns[c])) + "</text>\n";
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            const int y = headHeight + static_cast<int>(r) * cell;
            html_ += "<text class=\"label\" x=\"" + std::to_string(labelWidth - 6) + "\" y=\"" +
                     std::to_string(y + cell / 2 + 4) + "\">" + Escaped(shown(rows[r])) +
                     "</text>\n";
            for (size_t c = 0; c < columns.size(); ++c) {
                const auto found = cells.find({rows[r], columns[c]});
                const uint64_t count = found == cells.end() ? 0 : found->second;
                const int x = labelWidth + static_cast<int>(c) * cell;
                // Square root, so that a few moved spells still show beside
                // many unchanged ones.
                const double shade = count == 0
                                         ? 0.0
                                         : 0.15 + 0.85 * std::sqrt(static_cast<double>(count) /
                                                                   static_cast<double>(largest));
                const bool same = rows[r] == columns[c];
                html_ += "<rect class=\"cell" + std::string(same ? " same" : "") +
                         std::string(count == 0 ? " empty" : "") + "\" data-old=\"" +
                         Escaped(shown(rows[r])) + "\" data-new=\"" + Escaped(shown(columns[c])) +
                         "\" data-value=\"" + std::to_string(count) + "\" x=\"" +
                         std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
                         std::to_string(cell - 2) + "\" height=\"" + std::to_string(cell - 2) +
                         "\" fill-opacity=\"" +
                         (count == 0 ? std::string("1") : Fixed(shade, "%.2f")) + "\"><title>" +
                         Escaped(shown(rows[r])) + " \u2192 " + Escaped(shown(columns[c])) + ": " +
                         Number(count) + "</title></rect>";
                if (count > 0) {
                    html_ += "<text class=\"count" + std::string(shade > 0.6 ? " light" : "") +
                             "\" x=\"" + std::to_string(x + (cell - 2) / 2) + "\" y=\"" +
                             std::to_string(y + cell / 2 + 3) + "\">" + std::to_string(count) +
                             "</text>";
                }
                html_ += "\n";
            }
        }
        html_ += "</svg>\n";
        // The largest movements: spells whose code changed.
        html_ += "<table class=\"numbers\">\n<caption>Largest movements: " + Escaped(caption) +
                 "</caption>\n<thead><tr><th scope=\"col\">Old</th><th scope=\"col\">New</th>"
                 "<th scope=\"col\">Spells</th></tr></thead>\n<tbody>\n";
        size_t listed = 0;
        for (const auto& [codes, count] : transitions) {
            if (codes.first == codes.second) {
                continue;
            }
            if (listed++ == kMovements) {
                break;
            }
            html_ += "<tr class=\"movement\"><td>" + Escaped(shown(codes.first)) + "</td><td>" +
                     Escaped(shown(codes.second)) + "</td><td>" + Number(count) + "</td></tr>\n";
        }
        if (listed == 0) {
            html_ += "<tr><td colspan=\"3\">No spell changed.</td></tr>\n";
        }
        html_ += "</tbody>\n</table>\n</div>\n";
    }

  private:
    static constexpr const char* kStyle =
        "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,'Helvetica Neue',Arial,"
        "sans-serif;margin:0;color:#1d2327;background:#fafafa;}\n"
        "header{background:#17426b;color:#fff;padding:18px 32px;}\n"
        "header h1{margin:0 0 4px;font-size:24px;}header p{margin:0;opacity:.85;}\n"
        "main{padding:16px 32px 40px;max-width:1400px;}\n"
        "h2{font-size:19px;margin:28px 0 6px;border-bottom:1px solid #d0d7de;padding-bottom:4px;}\n"
        "p.lead{margin:4px 0 12px;color:#444;}\n"
        ".figures dl{display:flex;flex-wrap:wrap;gap:12px;margin:8px 0;}\n"
        ".figure{background:#fff;border:1px solid #d0d7de;border-radius:6px;padding:10px "
        "16px;min-width:150px;}\n"
        ".figure dt{font-size:13px;color:#555;}.figure dd{margin:2px 0 0;font-size:24px;"
        "font-weight:600;}\n.figure dd.note{font-size:13px;font-weight:400;color:#555;}\n"
        ".chart{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start;margin:8px 0 16px;}\n"
        "svg{background:#fff;border:1px solid #d0d7de;border-radius:6px;font-size:11px;}\n"
        "svg text{fill:#1d2327;}svg text.label{text-anchor:end;dominant-baseline:middle;}\n"
        "svg text.rest{font-style:italic;}svg text.value{fill:#555;}\n"
        "rect.series0{fill:#2f6fab;}rect.series1{fill:#e08a2c;}\n"
        "rect.cell{fill:#17426b;}rect.cell.empty{fill:#f2f2f2;}\n"
        "rect.cell.same{stroke:#e08a2c;stroke-width:2;}\n"
        "svg text.count{text-anchor:middle;font-size:10px;}svg text.count.light{fill:#fff;}\n"
        "svg text.axis{fill:#555;font-style:italic;}\n"
        "table.numbers{border-collapse:collapse;background:#fff;font-size:13px;}\n"
        "table.numbers caption{text-align:left;font-weight:600;padding:0 0 4px;}\n"
        "table.numbers th,table.numbers td{border:1px solid #d0d7de;padding:3px 8px;}\n"
        "table.numbers td{text-align:right;font-variant-numeric:tabular-nums;}\n"
        "table.numbers th[scope=row],table.numbers tr.movement td:not(:last-child),"
        "table.numbers td.text{text-align:left;}\n"
        "table.numbers thead th{background:#f0f3f6;}\n";

    std::string html_;
};

std::string SuccessNote(uint64_t part, uint64_t whole) {
    return Percent(part, whole) + " successful";
}

void ErrorTable(Page& page, const std::vector<const Run*>& runs,
                const std::vector<std::string>& names) {
    std::map<std::pair<std::string, std::string>, std::vector<uint64_t>> errors;
    for (size_t series = 0; series < runs.size(); ++series) {
        for (const auto& [key, count] : runs[series]->errors) {
            auto& values = errors[key];
            values.resize(runs.size(), 0);
            values[series] = count;
        }
    }
    std::vector<std::pair<std::pair<std::string, std::string>, std::vector<uint64_t>>> sorted(
        errors.begin(), errors.end());
    for (auto& entry : sorted) {
        entry.second.resize(runs.size(), 0);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return *std::max_element(a.second.begin(), a.second.end()) >
               *std::max_element(b.second.begin(), b.second.end());
    });
    if (sorted.empty()) {
        page.Raw("<p>No errors.</p>\n");
        return;
    }
    std::vector<Row> rows;
    for (const auto& [key, values] : sorted) {
        rows.push_back({key.first + ": " + key.second, values});
    }
    page.BarChart("errors-chart", "Errors by field and message", names, rows, "Field: message",
                  "Errors", 0);
}

std::string RunPage(const Json& summary) {
    const Run run = Run::Of(summary, {});
    Page page;
    page.Start("Korvel run report", Number(run.spells) + " spells with " + Number(run.episodes) +
                                        " episodes, from " + Number(run.lines) + " lines");
    page.Figures({
        {"Spells", Number(run.spells), SuccessNote(run.successes, run.spells)},
        {"Episodes", Number(run.episodes), SuccessNote(run.episodeSuccesses, run.episodes)},
        {"Success rate", Percent(run.successes, run.spells), "of spells"},
        {"Lines not requests", Number(run.notRequests), ""},
    });
    page.Section("errors", "Errors", "Errors in the responses, counted by field and message.");
    ErrorTable(page, {&run}, {"Errors"});
    page.EndSection();
    const auto codes = [&](const char* id, const char* title, const Counts& counts,
                           const char* heading) {
        page.Section(id, title,
                     "The top " + std::to_string(kTopCodes) + " codes, and the rest together.");
        page.BarChart(std::string(id) + "-chart", title, {"Spells"},
                      CodeRows({&counts}, {run.spells}), heading, "Spells", run.spells);
        page.EndSection();
    };
    codes("service-lines", "Dominant service lines", run.serviceLines, "Service line");
    codes("programmes", "Dominant programmes of care", run.programmes, "Programme of care");
    page.Section("episodes", "Episodes per spell", "");
    std::vector<Row> rows;
    for (size_t episodes = 0; episodes < run.spellsByEpisodes.size(); ++episodes) {
        if (run.spellsByEpisodes[episodes] > 0) {
            rows.push_back({std::to_string(episodes) + " episode" + (episodes == 1 ? "" : "s"),
                            {run.spellsByEpisodes[episodes]}});
        }
    }
    page.BarChart("episodes-chart", "Spells by number of episodes", {"Spells"}, rows, "Episodes",
                  "Spells", run.spells);
    page.EndSection();
    page.End();
    return page.Take();
}

std::vector<std::pair<std::pair<std::string, std::string>, uint64_t>> Transitions(
    const Json& comparison, const char* name) {
    std::vector<std::pair<std::pair<std::string, std::string>, uint64_t>> transitions;
    if (const Json* array = ArrayMember(comparison, name)) {
        for (const Json& entry : array->GetArray()) {
            if (entry.IsObject()) {
                transitions.push_back({{StringMember(entry, "old"), StringMember(entry, "new")},
                                       UintMember(entry, "count")});
            }
        }
    }
    std::stable_sort(transitions.begin(), transitions.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return transitions;
}

std::string ComparisonPage(const Json& comparison) {
    const Json& oldSide = comparison["old"];
    const Json& newSide = comparison["new"];
    const Run before = Run::Of(oldSide["summary"], StringMember(oldSide, "data"));
    const Run after = Run::Of(newSide["summary"], StringMember(newSide, "data"));
    const Json& changed = comparison["changed"];
    const uint64_t spells = before.spells;
    Page page;
    page.Start("Korvel release comparison", "Old data: <code>" + Escaped(before.data) +
                                                "</code>; new data: <code>" + Escaped(after.data) +
                                                "</code>; " + Number(spells) + " spells with " +
                                                Number(before.episodes) + " episodes");
    const auto change = [&](const char* name) { return UintMember(changed, name); };
    page.Figures({
        {"Spells", Number(spells), Number(before.episodes) + " episodes"},
        {"Spells changed", Number(change("spells")), Percent(change("spells"), spells)},
        {"Dominant service line changed", Number(change("DominantServiceLine")),
         Percent(change("DominantServiceLine"), spells)},
        {"Programme of care changed", Number(change("DominantNpoc")),
         Percent(change("DominantNpoc"), spells)},
        {"Service-line lists changed", Number(change("ServiceLine")),
         Number(UintMember(comparison, "episodesGainingServiceLines")) + " episodes gained, " +
             Number(UintMember(comparison, "episodesLosingServiceLines")) + " lost"},
        {"Success rate",
         Percent(before.successes, spells) + " \u2192 " + Percent(after.successes, after.spells),
         Number(UintMember(comparison, "noLongerSuccessful")) + " no longer, " +
             Number(UintMember(comparison, "nowSuccessful")) + " now successful"},
        {"Errors changed", Number(change("Errors")), "spells whose errors differ"},
    });
    const std::vector<std::string> names = {"Old", "New"};
    page.Section("transitions", "Dominant service line, old to new",
                 "Each cell counts the spells whose dominant service line was the row's code "
                 "with the old data and is the column's with the new; unchanged spells are on "
                 "the outlined diagonal.");
    page.HeatMap("transitions-map", "Dominant service line, old to new",
                 Transitions(comparison, "serviceLineTransitions"));
    page.EndSection();
    page.Section("programme-transitions", "Dominant programme of care, old to new", "");
    page.HeatMap("programme-transitions-map", "Dominant programme of care, old to new",
                 Transitions(comparison, "programmeTransitions"));
    page.EndSection();

    const auto codes = [&](const char* id, const char* title, const Counts& a, const Counts& b,
                           const char* heading) {
        page.Section(id, title,
                     "Old and new side by side: the top " + std::to_string(kTopCodes) +
                         " codes, and the rest together.");
        page.BarChart(std::string(id) + "-chart", title, names,
                      CodeRows({&a, &b}, {before.spells, after.spells}), heading, "Spells", spells);
        page.EndSection();
    };
    codes("service-lines", "Dominant service lines", before.serviceLines, after.serviceLines,
          "Service line");
    codes("programmes", "Dominant programmes of care", before.programmes, after.programmes,
          "Programme of care");

    page.Section("gained-lost", "Service lines gained and lost by episodes",
                 "Episodes whose service-line list holds a code it did not hold with the old "
                 "data (gained), or no longer holds one (lost).");
    std::vector<Row> rows;
    if (const Json* array = ArrayMember(comparison, "serviceLinesGainedAndLost")) {
        for (const Json& entry : array->GetArray()) {
            if (entry.IsObject()) {
                rows.push_back({StringMember(entry, "code"),
                                {UintMember(entry, "gained"), UintMember(entry, "lost")}});
            }
        }
    }
    if (rows.empty()) {
        page.Raw("<p>No episode gained or lost a service line.</p>\n");
    } else {
        page.BarChart("gained-lost-chart", "Episodes gaining and losing each service line",
                      {"Gained", "Lost"}, rows, "Service line", "Episodes", 0, false);
    }
    page.EndSection();

    page.Section("errors", "Errors", "Errors in the responses, counted by field and message.");
    ErrorTable(page, {&before, &after}, names);
    page.EndSection();

    page.Section("episodes", "Episodes per spell", "");
    std::vector<Row> episodeRows;
    for (size_t episodes = 0; episodes < before.spellsByEpisodes.size(); ++episodes) {
        const uint64_t value = before.spellsByEpisodes[episodes];
        if (value > 0) {
            episodeRows.push_back(
                {std::to_string(episodes) + " episode" + (episodes == 1 ? "" : "s"), {value}});
        }
    }
    page.BarChart("episodes-chart", "Spells by number of episodes", {"Spells"}, episodeRows,
                  "Episodes", "Spells", spells);
    page.EndSection();
    page.End();
    return page.Take();
}

}  // namespace

std::string ReportPage(std::string_view json) {
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject()) {
        throw SetupError("the summary is not a JSON object");
    }
    const auto side = [&](const char* name) {
        const auto it = document.FindMember(name);
        return it != document.MemberEnd() && it->value.IsObject() &&
               it->value.HasMember("summary") && IsSummary(it->value["summary"]);
    };
    if (side("old") && side("new") && document.HasMember("changed") &&
        document["changed"].IsObject()) {
        return ComparisonPage(document);
    }
    if (IsSummary(document)) {
        return RunPage(document);
    }
    throw SetupError(
        "the summary is neither a run summary (korvel group --summary) nor a comparison "
        "(korvel compare --json)");
}

}  // namespace korvel::cli
