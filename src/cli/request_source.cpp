#include "cli/request_source.h"

#include <algorithm>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cli/exit_status.h"
#include "cli/extract_source.h"
#include "cli/request_line.h"

namespace korvel::cli {

namespace {

// The lines of a JSON Lines input as they are read.
class JsonLinesSource : public RequestSource {
  public:
    explicit JsonLinesSource(int fd) : reader_(fd) {}

    Result Next(LineBatch& batch, const WaitForInput& waitForInput) override {
        const Result result = reader_.Next(batch, waitForInput);
        if (result == Result::kBatch) {
            const std::string_view text = batch.text();
            batch.firstLine = nextLine_;
            batch.lineNumbers.clear();
            batch.notes.clear();
            batch.made.clear();
            batch.inputBytes = text.size();
            batch.normalisedCodes = 0;
            nextLine_ += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) +
                         (!text.empty() && text.back() != '\n' ? 1 : 0);
        }
        return result;
    }
    int error() const override { return reader_.error(); }

  private:
    LineBatchReader reader_;
    uint64_t nextLine_ = 1;
};

// The member that asks for the extra items of the settings, as JSON text
// that follows another member; empty when there are none.
std::string ExtraItemsMember(const char* key, const std::vector<std::string>& names) {
    if (names.empty()) {
        return {};
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const std::string& name : names) {
        writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
    writer.EndArray();
    return std::string(",\"") + key + "\":" + std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

RequestRules::RequestRules(const RequestSettings& settings)
    : settings_(settings), lists_(settings.listFields) {
    if (!settings_.mode.empty() && settings_.mode != "APC" && settings_.mode != "NAC") {
        throw SetupError("--mode must be APC or NAC");
    }
    if (!settings_.inputFormat.empty() && settings_.inputFormat != "jsonl" &&
        settings_.inputFormat != "csv") {
        throw SetupError("--input-format must be jsonl or csv, not \"" + settings_.inputFormat +
                         "\"");
    }
    if (!settings_.columnsFile.empty()) {
        mapping_ = ColumnMapping::Load(settings_.columnsFile, lists_);
    }
}

InputFormat RequestRules::FormatOf(const std::string& name) const {
    if (settings_.inputFormat == "csv") {
        return InputFormat::kCsv;
    }
    if (settings_.inputFormat == "jsonl") {
        return InputFormat::kJsonLines;
    }
    return NamesCsvFile(name) ? InputFormat::kCsv : InputFormat::kJsonLines;
}

std::unique_ptr<RequestSource> RequestSource::Open(int fd, const std::string& name,
                                                   const RequestRules& rules) {
    if (rules.FormatOf(name) == InputFormat::kCsv) {
        return std::make_unique<ExtractSource>(fd, name, rules);
    }
    return std::make_unique<JsonLinesSource>(fd);
}

uint64_t MakeRequest(std::string_view line, const RequestRules& rules, RequestLine& judged) {
    judged = RequestLine::Judge(line, rules.settings().mode);
    return judged.isRequest() ? CompleteRequest(rules, true, judged) : 0;
}

uint64_t CompleteRequest(const RequestRules& rules, bool normalise, RequestLine& judged) {
    const RequestSettings& settings = rules.settings();
    uint64_t normalised = 0;
    if (normalise && settings.normaliseCodes) {
        normalised = NormaliseRequestCodes(judged.request, rules.lists());
    }
    // A request's own list of extra items comes first, so it counts.
    if (!settings.extraSpellItems.empty() || !settings.extraEpisodeItems.empty()) {
        const size_t close = judged.request.rfind('}');
        if (close != std::string::npos) {
            judged.request.insert(
                close, ExtraItemsMember("ExtraSpellItems", settings.extraSpellItems) +
                           ExtraItemsMember("ExtraEpisodeItems", settings.extraEpisodeItems));
        }
    }
    return normalised;
}

}  // namespace korvel::cli
