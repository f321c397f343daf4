#include "refdata/reference_data.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/same_text.h"
#include "refdata/csv_options.h"
#include "refdata/data_file_names.h"
#include "refdata/encrypted_csv_reader.h"
#include "refdata/load_error.h"
#include "refdata/load_report.h"
#include "refdata/table_layout.h"

namespace korvel {
namespace {

using Table = LoadReport::Table;

// The longest text a string holds without memory of its own.
const size_t kShortText = std::string().capacity();

// An integer column: an optional sign and decimal digits only, in the
// 32-bit range, whatever locale the host has made global (no digit
// grouping, no spaces). On failure the value is left as it was.
bool ConvertInteger(std::string_view text, int32_t& value) {
    // Most values are a digit or two: up to nine digits cannot overflow.
    if (!text.empty() && text.size() <= 9) {
        int32_t number = 0;
        size_t i = 0;
        for (; i < text.size(); ++i) {
            const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0');
            if (digit > 9) {
                break;
            }
            number = number * 10 + static_cast<int32_t>(digit);
        }
        if (i == text.size()) {
            value = number;
            return true;
        }
    }
    const char* first = text.data();
    const char* const last = first + text.size();
    const bool negative = first != last && *first == '-';
    if (first != last && (*first == '-' || *first == '+')) {
        ++first;
    }
    // Unsigned, from_chars takes no second sign.
    uint32_t magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude);
    if (error != std::errc() || end != last ||
        magnitude > (negative ? uint32_t{1} << 31 : uint32_t{INT32_MAX})) {
        return false;
    }
    value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

// The low 16 bits of a converted value, read as signed.
int16_t LowSixteenBits(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

std::string Quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string quoted = "\"";
    quoted.append(text.substr(0, kShown));
    quoted.append(text.size() <= kShown ? "\"" : "...\"");
    return quoted;
}

// One loader's reading of its file: the reader, and the report entry when a
// report was asked for. Without a report every bookkeeping call is one test.
class TableRead {
  public:
    TableRead(LoadReport* report, size_t index)
        : entry_(report != nullptr ? &report->tables[index] : nullptr) {
        if (entry_ != nullptr) {
            const std::string fileName = std::move(entry_->fileName);
            *entry_ = Table{};
            entry_->fileName = fileName;
            entry_->attempted = true;
        }
    }

    bool Open(const TableSource& source, std::string_view key, const CsvOptions& options) {
        if (source.plain()) {
            reader_.OpenPlain(source.text(), options);
            if (entry_ != nullptr) {
                entry_->opened = true;
            }
            return true;
        }
        const bool opened = reader_.open(source.path(), key, options);
        if (entry_ != nullptr) {
            entry_->opened = opened;
            if (!opened) {
                const int error = reader_.openError();
                entry_->openError = error == 0        ? "no data file key is set"
                                    : error == EINVAL ? "not a regular file"
                                                      : std::strerror(error);
            }
        }
        return opened;
    }

    int32_t Next() { return reader_.ReadRecord(); }
    // The bytes of the table not read yet.
    uint64_t bytesLeft() const { return reader_.bytesLeft(); }
    std::string_view operator[](size_t index) const { return reader_.field(index); }

    void Loaded() {
        if (entry_ != nullptr) {
            ++entry_->rowsLoaded;
        }
    }

    void Skipped(const char* reason) {
        if (entry_ != nullptr) {
            entry_->skippedRows.push_back({reader_.recordLine(), reason});
        }
    }
    void SkippedKind(std::string_view name) {
        if (entry_ != nullptr) {
            entry_->skippedRows.push_back(
                {reader_.recordLine(), "unknown condition kind " + Quoted(name)});
        }
    }

    void ConversionFailed(int column, std::string_view text, const char* consequence) {
        if (entry_ != nullptr) {
            entry_->conversionFailures.push_back(
                {reader_.recordLine(), "column " + std::to_string(column) + " " + Quoted(text) +
                                           " is not an integer; " + consequence});
        }
    }

    // The record of fieldCount fields ended the table. With a report, reads on
    // to tell whether rows the table accepts were left behind.
    void Stopped(int32_t fieldCount, size_t table) {
        if (entry_ == nullptr) {
            return;
        }
        if (fieldCount == 0) {
            entry_->stop = LoadReport::StopKind::EndOfData;
            return;
        }
        entry_->stop = LoadReport::StopKind::Record;
        entry_->stopFieldCount = fieldCount;
        entry_->stopLine = reader_.recordLine();
        entry_->bytesLeftUnread = reader_.bytesLeft();
        for (int32_t count = reader_.ReadRecord(); count > 0; count = reader_.ReadRecord()) {
            if (AcceptsFieldCount(table, count)) {
                if (entry_->acceptedRecordsAfterStop++ == 0) {
                    entry_->firstAcceptedLineAfterStop = reader_.recordLine();
                }
            }
        }
    }

    [[noreturn]] void Fail(const std::string& text) {
        if (entry_ != nullptr) {
            entry_->stop = LoadReport::StopKind::LoadError;
            entry_->stopLine = reader_.recordLine();
            entry_->bytesLeftUnread = reader_.bytesLeft();
            entry_->loadError = text;
        }
        throw LoadError(text);
    }

  private:
    Table* entry_;
    EncryptedCsvReader reader_;
};

// Finds or creates the mapped value for key, reusing the previous result while
// consecutive rows name the same key (rows of one list are usually adjacent).
// The tables are node-based, so the cached pointer survives rehashing.
template <typename Map>
class KeyCache {
  public:
    explicit KeyCache(Map& map) : map_(map) {}

    typename Map::mapped_type& operator[](std::string_view key) {
        if (value_ == nullptr || !SameText(key, key_)) {
            key_.assign(key);
            value_ = &map_[key_];
        }
        return *value_;
    }

  private:
    Map& map_;
    std::string key_;
    typename Map::mapped_type* value_ = nullptr;
};

// Adds rows to the lists of a table a run at a time: consecutive rows that
// name one list are collected and added together, with room for the whole run
// reserved first, so that a growing list is not rehashed (every rehash hashes
// each code again). Rows keep their file order, so the last row for a code
// still wins. Each code is built as a string once and moved into its list.
// With a dictionary, the codes that a run adds to a list are numbered in it
// at once, while they are at hand.
template <typename Table>
class RunBatch {
  public:
    explicit RunBatch(Table& table, CodeDictionary* dictionary = nullptr)
        : table_(table), dictionary_(dictionary) {}

    void Add(std::string_view name, std::string_view code, int32_t value = 0) {
        if (!rows_.empty() && !SameText(name, name_)) {
            Flush();
        }
        if (rows_.empty()) {
            name_.assign(name);
        }
        longCode_ = longCode_ || code.size() > kShortText;
        rows_.emplace_back(code, value);
    }

    // Whether some code added was too long to be held inside its string,
    // so that a list owns memory outside the arena.
    bool addedLongCode() const { return longCode_; }

    void Flush() {
        if (rows_.empty()) {
            return;
        }
        auto& list = table_[name_];
        list.reserve(list.size() + rows_.size());
        // Reserved, the list is not rehashed while the run goes in, so its
        // new keys stay where they are until the dictionary has read them.
        for (Row& row : rows_) {
            if constexpr (std::is_same_v<typename Table::mapped_type, CodeSet>) {
                list.insert(std::move(row.code));
            } else {
                const auto [entry, added] = list.try_emplace(std::move(row.code), row.value);
                if (!added) {
                    entry->second = row.value;
                } else if (dictionary_ != nullptr) {
                    added_.push_back(entry->first);
                }
            }
        }
        if constexpr (!std::is_same_v<typename Table::mapped_type, CodeSet>) {
            if (dictionary_ != nullptr) {
                dictionary_->AddRun(&list, added_);
                added_.clear();
            }
        }
        rows_.clear();
    }

  private:
    struct Row {
        Row(std::string_view text, int32_t number) : code(text), value(number) {}
        std::string code;
        int32_t value = 0;
    };

    Table& table_;
    CodeDictionary* dictionary_;
    std::string name_;
    std::vector<Row> rows_;
    // The codes of the run new to their list, for the dictionary.
    std::vector<std::string_view> added_;
    bool longCode_ = false;
};

// Finds rules by name, reusing the previous result while consecutive rows
// name the same rule (the rows of one trigger are adjacent).
class RuleCache {
  public:
    explicit RuleCache(const ReferenceData& data) : data_(data) {}

    const Rule* Find(std::string_view name) {
        if (rule_ == nullptr || !SameText(name, name_)) {
            name_.assign(name);
            rule_ = data_.FindRule(name_);
        }
        return rule_;
    }

  private:
    const ReferenceData& data_;
    std::string name_;
    const Rule* rule_ = nullptr;
};

// Adds the outcomes of consecutive rows for one trigger of one group list
// together: each outcome vector is allocated once, at its size, instead of
// growing row by row. A run joins the last group of the list when that group
// has the same trigger, as a single row would.
class OutcomeRun {
  public:
    void Add(std::vector<TriggerGroup>& groups, const Rule* trigger, std::string_view serviceLine,
             std::string_view detail, const Rule* rule) {
        if (groups_ != &groups || trigger_ != trigger) {
            Flush();
            groups_ = &groups;
            trigger_ = trigger;
        }
        TriggerOutcome& outcome = outcomes_.emplace_back();
        outcome.serviceLine.assign(serviceLine);
        outcome.detail.assign(detail);
        outcome.rule = rule;
    }

    void Flush() {
        if (outcomes_.empty()) {
            return;
        }
        const auto first = std::make_move_iterator(outcomes_.begin());
        const auto last = std::make_move_iterator(outcomes_.end());
        if (!groups_->empty() && groups_->back().trigger == trigger_) {
            auto& outcomes = groups_->back().outcomes;
            outcomes.insert(outcomes.end(), first, last);
        } else {
            groups_->push_back(TriggerGroup{trigger_, std::vector<TriggerOutcome>(first, last)});
        }
        outcomes_.clear();
    }

  private:
    std::vector<TriggerGroup>* groups_ = nullptr;
    const Rule* trigger_ = nullptr;
    std::vector<TriggerOutcome> outcomes_;
};

bool StartsWith4(std::string_view text, const char* prefix) {
    return text.size() >= 4 && text.compare(0, 4, prefix, 4) == 0;
}

bool LoadServiceLineMap(ArenaTable<ServiceLineMap>& table, LoadReport* report, size_t index,
                        const TableSource& source, std::string_view key) {
    ServiceLineMap& map = table.Reset();
    TableRead read(report, index);
    if (!read.Open(source, key, kStandardCsvOptions)) {
        return false;
    }
    std::string serviceLine;
    int32_t count;
    while ((count = read.Next()) == 2) {
        if (read[0].empty()) {
            read.Skipped("empty service line");
            continue;
        }
        serviceLine.assign(read[0]);
        map[serviceLine] = read[1];
        read.Loaded();
    }
    read.Stopped(count, index);
    return true;
}

// Replaces every inner table by an empty one without destroying it: its
// entries own no memory (every code is held inside its string) and its own
// memory is the arena's, so the destructor would only walk every entry, long
// out of the cache. The outer table is then destroyed as usual.
template <typename Outer>
void DropInnerTables(Outer& table) {
    for (auto& entry : table) {
        std::construct_at(&entry.second, entry.second.get_allocator());
    }
}

}  // namespace

ReferenceData::~ReferenceData() {
    if (validationCodesShort_) {
        DropInnerTables(*validationLists_);
    }
    if (listCodesShort_) {
        DropInnerTables(*lists_);
    }
}

void ReferenceData::SetDataFileKey(std::string_view key) {
    dataFileKey_.assign(key);
}

bool ReferenceData::LoadAll(const std::string& directory) {
    const auto file = [&directory](size_t i) {
        return TableSource(directory + std::string(kDataFileNames[i]));
    };
    return LoadTables({file(0), file(1), file(2), file(3), file(4), file(5)});
}

bool ReferenceData::LoadAll(const std::array<std::string_view, 6>& plainTexts) {
    const auto text = [&plainTexts](size_t i) { return TableSource::Plain(plainTexts[i]); };
    return LoadTables({text(0), text(1), text(2), text(3), text(4), text(5)});
}

bool ReferenceData::LoadTables(const std::array<TableSource, 6>& sources) {
    if (report_ != nullptr) {
        report_->Reset();
    }
    // Every loader runs, also after one has failed; a LoadError leaves at once.
    bool loaded = LoadValidationLists(sources[0]);
    loaded = LoadLists(sources[1]) && loaded;
    loaded = LoadRuleDefs(sources[2]) && loaded;
    loaded = LoadTriggerAndRulesToHrg(sources[3]) && loaded;
    loaded = LoadServiceLineToNPoC(sources[4]) && loaded;
    loaded = LoadServiceLineToOutputCode(sources[5]) && loaded;
    return loaded;
}

bool ReferenceData::LoadValidationLists(const TableSource& source) {
    if (validationCodesShort_) {
        DropInnerTables(*validationLists_);
        validationCodesShort_ = false;
    }
    ValidationListTable& table = validationLists_.Reset();
    TableRead read(report_, LoadReport::kValidationLists);
    if (!read.Open(source, dataFileKey_, kStandardCsvOptions)) {
        return false;
    }
    RunBatch lists(table);
    int32_t count;
    while ((count = read.Next()) == 2) {
        lists.Add(read[0], read[1]);
        read.Loaded();
    }
    lists.Flush();
    validationCodesShort_ = !lists.addedLongCode();
    read.Stopped(count, LoadReport::kValidationLists);
    return true;
}

bool ReferenceData::LoadLists(const TableSource& source) {
    if (listCodesShort_) {
        DropInnerTables(*lists_);
        listCodesShort_ = false;
    }
    ListTable& table = lists_.Reset();
    listCodes_.Clear();
    TableRead read(report_, LoadReport::kLists);
    if (!read.Open(source, dataFileKey_, kStandardCsvOptions)) {
        return false;
    }
    // The lists' codes are mostly diagnosis and procedure codes, which the
    // validation lists hold once each: their count is a fair guess of how
    // many distinct codes the lists have. A row takes at least four bytes
    // (a list name, two delimiters and a line feed), which bounds the guess
    // for a small file.
    uint64_t validCodes = 0;
    for (const auto& [name, codes] : *validationLists_) {
        validCodes += codes.size();
    }
    listCodes_.Reserve(std::min<uint64_t>(validCodes, read.bytesLeft() / 4));
    RunBatch lists(table, &listCodes_);
    int32_t count;
    while ((count = read.Next()) == 3) {
        int32_t value = -1;
        if (!read[2].empty() && !ConvertInteger(read[2], value)) {
            value = -1;
            read.ConversionFailed(3, read[2], "value -1 stored");
        }
        lists.Add(read[0], read[1], value);
        read.Loaded();
    }
    lists.Flush();
    listCodesShort_ = !lists.addedLongCode();
    read.Stopped(count, LoadReport::kLists);
    listCodes_.Finish();
    return true;
}

bool ReferenceData::LoadRuleDefs(const TableSource& source) {
    RuleTable& table = ruleDefs_.Reset();
    TableRead read(report_, LoadReport::kRuleDefs);
    if (!read.Open(source, dataFileKey_, kStandardCsvOptions)) {
        return false;
    }
    KeyCache rules(table);
    std::string listName;
    int32_t count;
    while ((count = read.Next()) == 7) {
        if (read[0].empty()) {
            read.Skipped("empty rule name");
            continue;
        }
        Condition condition;
        if (!ParseConditionKind(read[1], condition.kind)) {
            read.SkippedKind(read[1]);
            continue;
        }
        condition.dataItem = read[2];

        // The three numbers convert as one step: any failure resets all three.
        int32_t number = 0;
        bool converted = true;
        int failedColumn = 0;
        if (!read[3].empty()) {
            converted = ConvertInteger(read[3], number);
            condition.firstPosition = number;
            failedColumn = 4;
        }
        if (converted && !read[4].empty()) {
            converted = ConvertInteger(read[4], number);
            condition.lastPosition = number;
            failedColumn = 5;
        }
        if (converted && !read[5].empty()) {
            converted = ConvertInteger(read[5], number);
            condition.threshold = LowSixteenBits(number);
            failedColumn = 6;
        }
        if (!converted) {
            condition.firstPosition = 1;
            condition.lastPosition = 1;
            condition.threshold = 0;
            read.ConversionFailed(failedColumn, read[static_cast<size_t>(failedColumn - 1)],
                                  "positions 1 and 1, threshold 0 used");
        }

        if (!read[6].empty() && read[6] != "Default") {
            listName.assign(read[6]);
            const auto list = lists_->find(listName);
            if (list == lists_->end()) {
                read.Fail("Rule missing from list table");
            }
            condition.list = &list->second;
        }
        rules[read[0]].conditions.push_back(std::move(condition));
        read.Loaded();
    }
    read.Stopped(count, LoadReport::kRuleDefs);
    return true;
}

bool ReferenceData::LoadTriggerAndRulesToHrg(const TableSource& source) {
    triggerAndRulesToHrg_.clear();
    TableRead read(report_, LoadReport::kTriggerAndRulesToHrg);
    if (!read.Open(source, dataFileKey_, TableCsvOptions(LoadReport::kTriggerAndRulesToHrg))) {
        return false;
    }
    const std::string opcs = "OPCS";
    // The group list of the previous row, while scope, variant and group key
    // stay the same.
    std::string lastScope, lastVariant, lastGroupKey;
    std::vector<TriggerGroup>* groups = nullptr;
    std::string outcomeName;
    RuleCache triggers(*this);
    OutcomeRun run;
    int32_t count;
    while ((count = read.Next()) >= 8) {
        const std::string_view scope = read[0];
        const std::string_view serviceLine = read[4];
        if (serviceLine.empty()) {
            read.Skipped("empty service line");
            continue;
        }
        outcomeName.assign(read[3]);
        const Rule* outcomeRule = FindRule(outcomeName);
        if (outcomeRule == nullptr) {
            run.Flush();
            read.Fail("Rule missing from rule table: outcome rule " + Quoted(read[3]));
        }
        const Rule* triggerRule = triggers.Find(read[6]);
        if (triggerRule == nullptr) {
            run.Flush();
            read.Fail("Rule missing from rule table: trigger rule " + Quoted(read[6]));
        }
        const bool rewritten =
            (StartsWith4(scope, "Core") || StartsWith4(scope, "URad")) && read[1] == "Combination";
        const std::string_view variant = rewritten ? std::string_view(opcs) : read[1];
        if (groups == nullptr || !SameText(scope, lastScope) || !SameText(variant, lastVariant) ||
            !SameText(read[2], lastGroupKey)) {
            run.Flush();
            lastScope.assign(scope);
            lastVariant.assign(variant);
            lastGroupKey.assign(read[2]);
            groups = &triggerAndRulesToHrg_[lastScope][lastVariant][lastGroupKey];
        }
        run.Add(*groups, triggerRule, serviceLine, read[7], outcomeRule);
        read.Loaded();
    }
    run.Flush();
    read.Stopped(count, LoadReport::kTriggerAndRulesToHrg);
    return true;
}

bool ReferenceData::LoadServiceLineToNPoC(const TableSource& source) {
    return LoadServiceLineMap(serviceLineToNPoC_, report_, LoadReport::kServiceLineToNPoC, source,
                              dataFileKey_);
}

bool ReferenceData::LoadServiceLineToOutputCode(const TableSource& source) {
    return LoadServiceLineMap(serviceLineToOutputCode_, report_,
                              LoadReport::kServiceLineToOutputCode, source, dataFileKey_);
}

const CodeSet* ReferenceData::FindValidationList(const std::string& name) const {
    const auto found = validationLists_->find(name);
    return found == validationLists_->end() ? nullptr : &found->second;
}

const ValueList* ReferenceData::FindList(const std::string& name) const {
    const auto found = lists_->find(name);
    return found == lists_->end() ? nullptr : &found->second;
}

const Rule* ReferenceData::FindRule(const std::string& name) const {
    const auto found = ruleDefs_->find(name);
    return found == ruleDefs_->end() ? nullptr : &found->second;
}

const GroupKeyMap* ReferenceData::FindGroupKeys(const std::string& scope,
                                                const std::string& variant) const {
    const auto variants = triggerAndRulesToHrg_.find(scope);
    if (variants == triggerAndRulesToHrg_.end()) {
        return nullptr;
    }
    const auto groupKeys = variants->second.find(variant);
    return groupKeys == variants->second.end() ? nullptr : &groupKeys->second;
}

}  // namespace korvel
