#include "cli/column_mapping.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "base/field_catalogue.h"
#include "cli/csv_reader.h"
#include "cli/exit_status.h"

namespace korvel::cli {

namespace {

// Request fields that rules and checks read although the field catalogue
// does not list them.
constexpr std::string_view kFixedFields[] = {"GateTriggerField", "GateTriggerPos", "CSNum"};
constexpr std::string_view kExtractColumns[] = {"SpellId", "Group", "EpisodeId"};

}  // namespace

std::optional<ListColumn> ListColumnOf(std::string_view name, const ListFields& lists) {
    const size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == name.size()) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(underscore + 1);
    ListColumn column;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), column.position);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    column.list = name.substr(0, underscore);
    if (!lists.Has(column.list)) {
        return std::nullopt;
    }
    return column;
}

bool KnownColumnName(std::string_view name, const ListFields& lists) {
    for (const std::string_view known : kExtractColumns) {
        if (name == known) {
            return true;
        }
    }
    for (const std::string_view fixed : kFixedFields) {
        if (name == fixed) {
            return true;
        }
    }
    return FieldCatalogue::KindOf(std::string(name)) == FieldKind::Single ||
           ListColumnOf(name, lists).has_value();
}

ColumnMapping ColumnMapping::Load(const std::string& path, const ListFields& lists) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw SetupError("cannot read the column mapping " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        throw SetupError("cannot read the column mapping " + path);
    }

    ColumnMapping mapping;
    std::map<std::string, uint64_t, std::less<>> lineOfName;
    bool header = true;
    const auto fail = [&path](uint64_t line, const std::string& reason) {
        throw SetupError(path + ":" + std::to_string(line) + ": " + reason);
    };
    CsvReader reader([&](const CsvRecord& record) {
        if (!record.problem.empty()) {
            fail(record.line, record.problem);
        }
        if (record.size != 2) {
            fail(record.line,
                 "a line of the column mapping has two cells (extract column, "
                 "Korvel name), not " +
                     std::to_string(record.size));
        }
        if (header) {
            header = false;
            return;
        }
        const std::string column(record[0]);
        const std::string name(record[1]);
        if (mapping.names_.contains(column)) {
            fail(record.line, "the extract column \"" + column + "\" is mapped twice");
        }
        if (!name.empty()) {
            if (!KnownColumnName(name, lists)) {
                fail(record.line,
                     "\"" + name +
                         "\" is no name a column can take: give SpellId, Group, EpisodeId, a "
                         "field of the plug-in (such as PROCODET), or FIELD_N for a list field "
                         "(such as Diagnosis_1; more lists with --list-field NAME)");
            }
            if (const auto earlier = lineOfName.find(name); earlier != lineOfName.end()) {
                fail(record.line, "\"" + column + "\" is mapped to \"" + name +
                                      "\", as another column is on line " +
                                      std::to_string(earlier->second));
            }
            lineOfName.emplace(name, record.line);
        }
        mapping.names_.emplace(column, name);
    });
    reader.Feed(text.str());
    reader.Finish();
    if (header) {
        throw SetupError(path +
                         ": the column mapping is empty; its first line is the header "
                         "(extract column, Korvel name)");
    }
    return mapping;
}

std::optional<std::string_view> ColumnMapping::Rename(std::string_view column) const {
    const auto it = names_.find(column);
    if (it == names_.end()) {
        return std::nullopt;
    }
    return std::string_view(it->second);
}

}  // namespace korvel::cli
