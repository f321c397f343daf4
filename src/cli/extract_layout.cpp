#include "cli/extract_layout.h"

#include <algorithm>
#include <map>

#include "cli/exit_status.h"

namespace korvel::cli {

namespace {

void WriteString(ExtractLayout::JsonWriter& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

ExtractLayout::ExtractLayout(const CsvRecord& header, const std::string& where,
                             const ColumnMapping& mapping, const ListFields& lists,
                             const std::string& mode, bool normaliseCodes)
    : columns_(header.size), mode_(mode), normaliseCodes_(normaliseCodes) {
    const auto fail = [&where, &header](const std::string& reason) {
        throw SetupError(where + ":" + std::to_string(header.line) + ": " + reason);
    };
    if (!header.problem.empty()) {
        fail("the header row: " + header.problem);
    }
    std::optional<size_t> spellId;
    // Each name once, with the column it came from (for the message).
    std::map<std::string, std::string, std::less<>> columnOfName;
    // list name -> (position, column)
    std::map<std::string, std::vector<std::pair<uint64_t, size_t>>, std::less<>> listColumns;
    std::vector<std::string> listOrder;
    for (size_t index = 0; index < header.size; ++index) {
        const std::string column(header[index]);
        const std::optional<std::string_view> renamed = mapping.Rename(column);
        const std::string name(renamed ? *renamed : std::string_view(column));
        if (name.empty()) {
            if (!renamed) {
                fail("column " + std::to_string(index + 1) +
                     " has no name; name it, or ignore it by mapping \"\" to the empty name "
                     "with --columns");
            }
            continue;
        }
        const std::string shown =
            renamed ? "\"" + column + "\" (mapped to \"" + name + "\")" : "\"" + name + "\"";
        if (const auto earlier = columnOfName.find(name); earlier != columnOfName.end()) {
            fail("the columns " + earlier->second + " and " + shown + " are both \"" + name +
                 "\"; rename one with --columns");
        }
        columnOfName.emplace(name, shown);
        if (name == "SpellId") {
            spellId = index;
        } else if (name == "Group") {
            group_ = index;
        } else if (name == "EpisodeId") {
            episodeId_ = index;
        } else if (name == "Id") {
            fail("the column " + shown +
                 " would be a second episode identifier; name the episode's identifier "
                 "EpisodeId (with --columns, if need be)");
        } else if (const std::optional<ListColumn> list = ListColumnOf(name, lists)) {
            auto [entry, added] = listColumns.try_emplace(list->list);
            if (added) {
                listOrder.push_back(list->list);
            }
            for (const auto& [position, other] : entry->second) {
                if (position == list->position) {
                    fail("the columns \"" + std::string(header[other]) + "\" and " + shown +
                         " are both position " + std::to_string(position) + " of the list " +
                         list->list);
                }
            }
            entry->second.emplace_back(list->position, index);
        } else {
            singles_.emplace_back(index, name);
        }
    }
    if (!spellId) {
        fail(
            "the extract has no SpellId column, which names each row's spell; name it with "
            "--columns if it has another name");
    }
    spellId_ = *spellId;
    if (!group_ && mode_.empty()) {
        fail("the extract has no Group column; give --mode APC or --mode NAC");
    }
    for (const auto& [index, name] : singles_) {
        if (listColumns.contains(name)) {
            fail("the column \"" + name + "\" and the columns " + name +
                 "_N name one field; rename one with --columns");
        }
    }
    for (const std::string& name : listOrder) {
        std::vector<std::pair<uint64_t, size_t>>& positions = listColumns[name];
        std::sort(positions.begin(), positions.end());
        List list{name, {}};
        for (const auto& [position, index] : positions) {
            list.columns.push_back(index);
        }
        lists_.push_back(std::move(list));
    }
}

uint64_t ExtractLayout::WriteEpisode(JsonWriter& writer, const CsvRecord& row,
                                     uint64_t number) const {
    uint64_t normalised = 0;
    writer.StartObject();
    writer.Key("Id");
    if (episodeId_) {
        WriteString(writer, row[*episodeId_]);
    } else {
        WriteString(writer, std::to_string(number));
    }
    for (const auto& [index, name] : singles_) {
        writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        WriteString(writer, row[index]);
    }
    thread_local std::string code;
    for (const List& list : lists_) {
        writer.Key(list.name.data(), static_cast<rapidjson::SizeType>(list.name.size()));
        writer.StartArray();
        // Empty cells after the last code are no codes; those between two
        // codes stay, as empty codes. Normalised, a cell of spaces and dots
        // (a padded blank) is empty too.
        const auto empty = [this](std::string_view cell) {
            return normaliseCodes_ ? cell.find_first_not_of(" .") == std::string_view::npos
                                   : cell.empty();
        };
        size_t end = list.columns.size();
        while (end > 0 && empty(row[list.columns[end - 1]])) {
            --end;
        }
        for (size_t position = 0; position < end; ++position) {
            const std::string_view cell = row[list.columns[position]];
            if (normaliseCodes_) {
                code.assign(cell);
                normalised += NormaliseCode(code) ? 1 : 0;
                WriteString(writer, code);
            } else {
                WriteString(writer, cell);
            }
        }
        writer.EndArray();
    }
    writer.EndObject();
    return normalised;
}

}  // namespace korvel::cli
