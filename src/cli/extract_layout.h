#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cli/column_mapping.h"
#include "cli/csv_reader.h"
#include "cli/list_fields.h"

namespace korvel::cli {

// What the columns of a flat extract (one row per episode) mean, read from
// its header row after the --columns renaming: which cell is the spell's
// identifier, its mode and the episode's identifier, which are single-value
// fields and which feed a list (FIELD_N, ordered by N).
class ExtractLayout {
  public:
    using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

    // mode: the mode of every spell when there is no Group column. Throws
    // SetupError naming where (FILE:LINE) for a header without SpellId, two
    // columns of one name, no Group column and no mode, and the like.
    ExtractLayout(const CsvRecord& header, const std::string& where, const ColumnMapping& mapping,
                  const ListFields& lists, const std::string& mode, bool normaliseCodes);

    size_t columns() const { return columns_; }
    bool hasGroup() const { return group_.has_value(); }

    // The cells of a row, or the empty text when a short row lacks them.
    std::string_view SpellId(const CsvRecord& row) const { return Cell(row, spellId_); }
    std::string_view Group(const CsvRecord& row) const {
        return group_ ? Cell(row, *group_) : std::string_view(mode_);
    }

    // Writes the episode object of a row that has all columns; number: its
    // place in the spell, from 1, its Id without an EpisodeId column. Returns
    // how many codes normalising changed.
    uint64_t WriteEpisode(JsonWriter& writer, const CsvRecord& row, uint64_t number) const;

  private:
    static std::string_view Cell(const CsvRecord& row, size_t index) {
        return index < row.size ? row[index] : std::string_view();
    }

    struct List {
        std::string name;
        // The columns that feed it, ordered by position.
        std::vector<size_t> columns;
    };

    size_t columns_ = 0;
    size_t spellId_ = 0;
    std::optional<size_t> group_;
    std::optional<size_t> episodeId_;
    std::string mode_;
    // Single-value fields: the column and the field name.
    std::vector<std::pair<size_t, std::string>> singles_;
    std::vector<List> lists_;
    bool normaliseCodes_ = false;
};

}  // namespace korvel::cli
