#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/list_fields.h"

namespace korvel::cli {

// What --columns FILE names: for columns of an extract, the name each one
// takes before the extract's columns are read (the empty name: the column is
// ignored). The file is a two-column CSV with a header row: extract column,
// Korvel name.
class ColumnMapping {
  public:
    ColumnMapping() = default;

    // Throws SetupError naming FILE:LINE for a line that is not two cells, an
    // extract column mapped twice, a name that no column of an extract can
    // have, or two columns mapped to one name.
    static ColumnMapping Load(const std::string& path, const ListFields& lists);

    // The name the column takes; none when the file does not map it.
    std::optional<std::string_view> Rename(std::string_view column) const;

  private:
    std::map<std::string, std::string, std::less<>> names_;
};

// Whether an extract column may be named so: a column the extract rules give
// a meaning (SpellId, Group, EpisodeId), a field the plug-in knows, a field
// of fixed meaning in requests, or FIELD_N for a list field.
bool KnownColumnName(std::string_view name, const ListFields& lists);

// FIELD_N: the list FIELD and the position N, for a name that feeds a list.
struct ListColumn {
    std::string list;
    uint64_t position = 0;
};
std::optional<ListColumn> ListColumnOf(std::string_view name, const ListFields& lists);

}  // namespace korvel::cli
