#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/column_mapping.h"
#include "cli/line_batch.h"
#include "cli/list_fields.h"

namespace korvel::cli {

// The ways an input can hold spells.
enum class InputFormat {
    kJsonLines,  // one request (or, with a mode, bare spell) per line
    kCsv,        // a flat extract: one row per episode
};

// What the options of `korvel group` say about reading its inputs; the
// commands that take the same inputs take the same settings.
struct RequestSettings {
    std::vector<std::string> inputs;  // files; none or "-" for standard input
    std::string inputFormat;          // "jsonl", "csv", or empty: by the name's suffix
    std::string mode;                 // --mode: wraps bare spells; the mode of an extract
    std::string columnsFile;          // --columns: renames the columns of an extract
    std::vector<std::string> listFields;
    std::vector<std::string> extraSpellItems;
    std::vector<std::string> extraEpisodeItems;
    bool normaliseCodes = false;
};

// The settings checked and what they name loaded once for all inputs.
class RequestRules {
  public:
    // Throws SetupError for a bad format or mode, or a column mapping that
    // does not load.
    explicit RequestRules(const RequestSettings& settings);

    const RequestSettings& settings() const { return settings_; }
    const ListFields& lists() const { return lists_; }
    const ColumnMapping& mapping() const { return mapping_; }
    // The format of the input of this name ("-" for standard input).
    InputFormat FormatOf(const std::string& name) const;

  private:
    RequestSettings settings_;
    ListFields lists_;
    ColumnMapping mapping_;
};

// Where the request lines of one input come from, in input order, in
// batches: the lines of a JSON Lines input as they are, or the requests that
// the rows of an extract make, one per spell. Each line keeps the input line
// it came from, and what was found wrong on reading it.
class RequestSource {
  public:
    using Result = LineBatchReader::Result;
    using WaitForInput = LineBatchReader::WaitForInput;

    virtual ~RequestSource() = default;

    // Fills the request lines of the batch (buffer, size, firstLine,
    // lineNumbers, notes, inputBytes, normalisedCodes); leaves the rest. May
    // throw SetupError when the input cannot be read as its format (an
    // extract's header).
    virtual Result Next(LineBatch& batch, const WaitForInput& waitForInput) = 0;
    // The errno of a failed read.
    virtual int error() const = 0;

    // fd: the open input, read from where it stands; name: for messages.
    static std::unique_ptr<RequestSource> Open(int fd, const std::string& name,
                                               const RequestRules& rules);
};

struct RequestLine;

// Makes the text sent to the plug-in from a request line: judged by the
// plug-in's reader (a bare spell wrapped into a request of the mode), then
// completed. Returns the codes normalised.
uint64_t MakeRequest(std::string_view line, const RequestRules& rules, RequestLine& judged);
// Completes a request: with the extra items of the settings asked for, and
// the codes normalised if so set (and normalise: they are not normalised
// yet). Returns the codes normalised.
uint64_t CompleteRequest(const RequestRules& rules, bool normalise, RequestLine& judged);

}  // namespace korvel::cli
