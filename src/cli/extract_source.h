#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "cli/csv_reader.h"
#include "cli/extract_layout.h"
#include "cli/request_source.h"

namespace korvel::cli {

// The requests of a flat extract: its rows read as CSV, the consecutive rows
// of one SpellId made into one request, in file order. A spell is handed on
// once the next spell's first row (or the end) shows it complete, so memory
// holds one spell and one batch whatever the length of the input.
class ExtractSource : public RequestSource {
  public:
    ExtractSource(int fd, std::string name, const RequestRules& rules);

    Result Next(LineBatch& batch, const WaitForInput& waitForInput) override;
    int error() const override { return error_; }

  private:
    void OnRecord(const CsvRecord& record);
    void StartSpell(const CsvRecord& row);
    void AddRow(const CsvRecord& row);
    void EndSpell();
    // The request line goes into the batch being filled.
    void Hand(std::string_view request);

    LineBatchReader lines_;
    LineBatch read_;  // the input text as read, in whole lines
    std::string name_;
    const RequestRules& rules_;
    CsvReader reader_;
    std::optional<ExtractLayout> layout_;
    LineBatch* batch_ = nullptr;  // the batch being filled
    uint64_t requests_ = 0;       // request lines in it
    bool ended_ = false;
    int error_ = 0;

    // The spell being read.
    bool inSpell_ = false;
    std::string spellId_;
    std::string group_;
    uint64_t spellLine_ = 0;
    uint64_t episodes_ = 0;
    std::string problem_;  // why the spell is not a request; empty when it is
    std::optional<LineBatch::Note> comesBack_;
    rapidjson::StringBuffer json_;
    ExtractLayout::JsonWriter writer_;
    // The spells begun so far, by a hash of their SpellId, and the line each
    // began on, to find a spell whose rows are split by another's. Sixteen
    // bytes per spell rather than its identifier.
    boost::unordered_flat_map<uint64_t, uint64_t> spellLines_;
};

}  // namespace korvel::cli
