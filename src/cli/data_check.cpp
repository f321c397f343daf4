#include "cli/data_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "cli/data_file_crypt.h"
#include "cli/table_scan.h"
#include "modes/apc_processor.h"
#include "modes/nac_processor.h"
#include "refdata/data_file_names.h"
#include "refdata/load_error.h"
#include "refdata/reference_data.h"

namespace korvel::cli {

namespace {

// What each mode looks up by name when it is brought into service.
struct ModeRequirements {
    const char* mode;
    std::vector<const char*> lists;
    std::vector<const char*> validationLists;
};

const std::vector<ModeRequirements>& Requirements() {
    static const std::vector<ModeRequirements> requirements = {
        {"APC",
         {"Approach", "Site", "ProcHier", "PS_dom", "PS_dom_sp"},
         {"ADMIMETH", "Age", "SEX", "MAINSPEF", "CLASSPAT", "TRETSPEF", "OPCS", "ICD"}},
        {"NAC",
         {"Approach", "Site", "ProcHier", "PS_dom"},
         {"Age", "ATTENDED", "SEX", "MAINSPEF", "REFSOURC", "TRETSPEF", "ICD", "OPCS"}},
    };
    return requirements;
}

constexpr const char* kVariant = "Default";
constexpr uint64_t kBlockSize = 8;
// Names shown in one warning before the rest are only counted.
constexpr size_t kNamesShown = 10;

// The order of findings: what a later rank reports may follow from an
// earlier one.
enum Rank : int {
    kUnreadable,  // a file that does not open, or the wrong key
    kDamaged,     // a file that gives fewer rows than it holds
    kLoadErrors,  // a reference between files that does not resolve
    kModeNeeds,   // what a mode looks up and does not find
    kResults,     // what only makes results poorer
};

std::string Plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

// "A", "B" and 3 more.
std::string Names(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
        text += (i > 0 ? ", " : "") + Quote(names[i]);
    }
    if (names.size() > kNamesShown) {
        text += " and " + std::to_string(names.size() - kNamesShown) + " more";
    }
    return text;
}

const char* StopKindName(LoadReport::StopKind kind) {
    switch (kind) {
        case LoadReport::StopKind::NotRead:
            return "notRead";
        case LoadReport::StopKind::EndOfData:
            return "endOfData";
        case LoadReport::StopKind::Record:
            return "record";
        case LoadReport::StopKind::LoadError:
            return "loadError";
    }
    return "notRead";
}

// A record of one field with nothing after it is the filler that fills the
// last block, or a last blank line: the normal end of a data file.
bool IsNormalEnd(const LoadReport::Table& table) {
    return table.stop == LoadReport::StopKind::EndOfData ||
           (table.stop == LoadReport::StopKind::Record && table.stopFieldCount == 1 &&
            table.acceptedRecordsAfterStop == 0 && table.bytesLeftUnread == 0);
}

std::string StopText(const LoadReport::Table& table) {
    switch (table.stop) {
        case LoadReport::StopKind::NotRead:
            return table.attempted ? "not read" : "not read (loading had already ended)";
        case LoadReport::StopKind::EndOfData:
            return "reading stopped at the end of the data";
        case LoadReport::StopKind::Record: {
            std::string text = "reading stopped at line " + std::to_string(table.stopLine) +
                               ": a record of " + Plural(table.stopFieldCount, "field", "fields");
            if (IsNormalEnd(table)) {
                return text + " (the filler after the last line: the end of the data)";
            }
            return text + ", " +
                   Plural(static_cast<int64_t>(table.bytesLeftUnread), "byte", "bytes") +
                   " left unread";
        }
        case LoadReport::StopKind::LoadError:
            return "loading ended at line " + std::to_string(table.stopLine) +
                   " with the load error: " + table.loadError.value_or("");
    }
    return {};
}

// What decrypting a whole file shows of its text. A file of real size
// decrypted with the wrong key still splits into a few chance rows, but its
// text holds control characters, which data does not.
struct TextFacts {
    bool garbled = false;
    DataFileCrypt::SpreadsheetMarks marks;
};

TextFacts ReadTextFacts(const std::string& path, const std::string& key, size_t table) {
    TextFacts facts;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return facts;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whole blocks decrypt; a last partial one is reported on its own.
    bytes.resize(bytes.size() / kBlockSize * kBlockSize);
    if (bytes.empty()) {
        return facts;
    }
    const std::string plain = DataFileCrypt(key).Decrypt(bytes, path);
    facts.garbled = DataFileCrypt::HasControlBytes(plain);
    facts.marks =
        DataFileCrypt::FindSpreadsheetMarks(plain, table == LoadReport::kTriggerAndRulesToHrg);
    return facts;
}

// The fields a rule condition may read when the rules run: what either
// mode takes from a request, "DGVP", which the procedure hierarchy writes
// before the rules, and "ServiceLine", which grows as the group keys are
// tried.
const std::set<std::string>& SuppliedFields() {
    static const std::set<std::string> fields = [] {
        std::set<std::string> names = {"DGVP", "ServiceLine"};
        for (const char* name : ApcProcessor::InputEpisodeFieldNames()) {
            names.insert(name);
        }
        for (const char* name : NacProcessor::InputEpisodeFieldNames()) {
            names.insert(name);
        }
        return names;
    }();
    return fields;
}

// The kinds that read the field their condition names. The two DGVP kinds
// read "DGVP" whatever the condition names, and True reads nothing.
bool ReadsNamedField(ConditionKind kind) {
    return kind != ConditionKind::DGVPInList && kind != ConditionKind::NestedDGVPInList &&
           kind != ConditionKind::True;
}

}  // namespace

DataCheck DataCheck::Run(const std::string& directory, const std::string& key) {
    DataCheck check;
    check.directory_ = directory;
    ReferenceData data;
    data.SetDataFileKey(key);
    data.SetReport(&check.report_);
    try {
        check.loaded_ = data.LoadAll(directory);
    } catch (const LoadError& error) {
        check.loaded_ = false;
        check.loadError_ = error.what();
    }
    for (size_t i = 0; i < kDataFileNames.size(); ++i) {
        const std::string path = directory + std::string(kDataFileNames[i]);
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        check.fileSizes_.push_back(error ? 0 : static_cast<uint64_t>(size));
        const TextFacts facts = error ? TextFacts{} : ReadTextFacts(path, key, i);
        check.garbled_.push_back(facts.garbled);
        const LoadReport::Table& table = check.report_.tables[i];
        if (!facts.garbled && table.opened) {
            if (facts.marks.byteOrderMark && i != LoadReport::kTriggerAndRulesToHrg) {
                check.spreadsheetWarnings_.push_back(
                    table.fileName +
                    " starts with a UTF-8 byte-order mark, which the plug-in reads as part of "
                    "the first field of line 1; `korvel data encrypt` drops it from the plain "
                    "file");
            }
            if (facts.marks.carriageReturnLines > 0) {
                check.spreadsheetWarnings_.push_back(
                    table.fileName + " line " +
                    std::to_string(facts.marks.firstCarriageReturnLine) +
                    ": a carriage return inside a field (on " +
                    Plural(facts.marks.carriageReturnLines, "line", "lines") +
                    "), which the plug-in keeps as part of the field, so that a code or name "
                    "ending in it matches nothing; `korvel data encrypt` turns CR LF line ends "
                    "into LF");
            }
        }
        // The rows a cut leaves out, and the row that a load error stopped at.
        const bool cut = table.acceptedRecordsAfterStop > 0;
        if (!cut && !table.loadError) {
            continue;
        }
        const TableScan scan =
            TableScan::OfFile(path, key, i, table.loadError ? table.stopLine : 0);
        check.lostKeys_[i] = scan.lostKeys;
        const std::vector<std::string>& fields = scan.fieldsAtLine;
        if (i == LoadReport::kRuleDefs && table.loadError && fields.size() > 6) {
            check.loadErrorCauses_[i] = Cause{"the rule " + Quote(fields[0]) + " names the list " +
                                                  Quote(fields[6]) + ", which Lists does not hold",
                                              LoadReport::kLists, fields[6]};
        }
        if (i == LoadReport::kTriggerAndRulesToHrg && table.loadError && fields.size() > 6) {
            const bool outcome = data.FindRule(fields[3]) == nullptr;
            const std::string& rule = outcome ? fields[3] : fields[6];
            check.loadErrorCauses_[i] =
                Cause{"the row names the " + std::string(outcome ? "outcome" : "trigger") +
                          " rule " + Quote(rule) + ", which RuleDefs does not hold",
                      LoadReport::kRuleDefs, rule};
        }
    }
    check.FindEmptyTables();
    if (check.loaded_) {
        check.CheckModes(data);
        check.CheckUse(data);
    }
    check.Judge();
    return check;
}

void DataCheck::CheckModes(const ReferenceData& data) {
    for (const ModeRequirements& requirement : Requirements()) {
        ModeNeeds needs{requirement.mode, {}, {}};
        for (const char* list : requirement.lists) {
            if (data.FindList(list) == nullptr) {
                needs.missing.push_back("the list " + Quote(list) + " in Lists" +
                                        Because(LoadReport::kLists, list));
            }
        }
        const auto scope = data.triggerAndRulesToHrg().find(requirement.mode);
        if (scope == data.triggerAndRulesToHrg().end()) {
            needs.missing.push_back("the scope " + Quote(requirement.mode) +
                                    " in TriggerAndRulesToHrg" +
                                    Because(LoadReport::kTriggerAndRulesToHrg, requirement.mode));
        } else if (data.FindGroupKeys(requirement.mode, kVariant) == nullptr) {
            needs.missing.push_back("the variant " + Quote(kVariant) + " of the scope " +
                                    Quote(requirement.mode) + " in TriggerAndRulesToHrg" +
                                    Because(LoadReport::kTriggerAndRulesToHrg, requirement.mode));
        }
        for (const char* list : requirement.validationLists) {
            if (data.FindValidationList(list) == nullptr) {
                needs.missingValidationLists.push_back(list);
            }
        }
        modes_.push_back(std::move(needs));
    }
}

void DataCheck::CheckUse(const ReferenceData& data) {
    // The service lines each mode's trigger rows give, and what the mode
    // maps and ranks them with.
    for (const ModeRequirements& requirement : Requirements()) {
        const GroupKeyMap* groupKeys = data.FindGroupKeys(requirement.mode, kVariant);
        if (groupKeys == nullptr) {
            continue;
        }
        std::set<std::string> serviceLines;
        for (const auto& [groupKey, groups] : *groupKeys) {
            for (const TriggerGroup& group : groups) {
                for (const TriggerOutcome& outcome : group.outcomes) {
                    serviceLines.insert(outcome.serviceLine);
                }
            }
        }
        const bool admitted = std::string_view(requirement.mode) == "APC";
        // The non-admitted mode reports its service line under "NCB" and
        // the line; it ranks nothing.
        const std::string prefix = admitted ? "" : "NCB";
        std::vector<std::string> noOutputCode, noProgramme, noEpisodeRank, noSpellRank;
        const auto ranked = [&data](const char* listName, const std::string& serviceLine) {
            const ValueList* list = data.FindList(listName);
            if (list == nullptr) {
                return true;  // reported as a missing list
            }
            const auto found = list->find(serviceLine);
            return found != list->end() && found->second >= 0;
        };
        for (const std::string& serviceLine : serviceLines) {
            if (!data.serviceLineToOutputCode().contains(prefix + serviceLine)) {
                noOutputCode.push_back(prefix + serviceLine);
            }
            if (!data.serviceLineToNPoC().contains(serviceLine)) {
                noProgramme.push_back(serviceLine);
            }
            if (admitted && !ranked("PS_dom", serviceLine)) {
                noEpisodeRank.push_back(serviceLine);
            }
            if (admitted && !ranked("PS_dom_sp", serviceLine)) {
                noSpellRank.push_back(serviceLine);
            }
        }
        const std::string lead = "mode " + std::string(requirement.mode) + ": ";
        const auto lines = [](const std::vector<std::string>& names) {
            return Plural(static_cast<int64_t>(names.size()), "service line", "service lines") +
                   " that its trigger rows give " + (names.size() == 1 ? "has" : "have");
        };
        if (!noOutputCode.empty()) {
            useWarnings_.push_back(
                lead + lines(noOutputCode) + " no output code in ServiceLineToOutputCode" +
                (admitted ? "" : " under \"NCB\" and the service line") +
                ", so the response shows the code itself: " + Names(noOutputCode) +
                BecauseAny(LoadReport::kServiceLineToOutputCode, noOutputCode));
        }
        if (!noProgramme.empty()) {
            useWarnings_.push_back(lead + lines(noProgramme) +
                                   " no programme of care in ServiceLineToNPoC, so "
                                   "\"DominantNpoc\" stays unset when one dominates: " +
                                   Names(noProgramme) +
                                   BecauseAny(LoadReport::kServiceLineToNPoC, noProgramme));
        }
        if (!noEpisodeRank.empty()) {
            useWarnings_.push_back(lead + lines(noEpisodeRank) +
                                   " no dominance rank of 0 or more in the list \"PS_dom\" of "
                                   "Lists, so none is ever an episode's dominant service line: " +
                                   Names(noEpisodeRank) +
                                   BecauseAny(LoadReport::kLists, {"PS_dom"}));
        }
        if (!noSpellRank.empty()) {
            useWarnings_.push_back(lead + lines(noSpellRank) +
                                   " no dominance rank of 0 or more in the list \"PS_dom_sp\" of "
                                   "Lists, so none is ever a spell's dominant service line: " +
                                   Names(noSpellRank) +
                                   BecauseAny(LoadReport::kLists, {"PS_dom_sp"}));
        }
    }

    // What nothing uses: lists that no rule names and no mode looks up,
    // rules that no trigger row names, validation lists no mode checks with.
    std::set<const ValueList*> namedLists;
    std::vector<std::string> wrongFields;
    std::vector<std::string> ruleNames;
    for (const auto& [name, rule] : data.ruleDefs()) {
        ruleNames.push_back(name);
    }
    std::sort(ruleNames.begin(), ruleNames.end());
    for (const std::string& name : ruleNames) {
        for (const Condition& condition : data.FindRule(name)->conditions) {
            namedLists.insert(condition.list);
            if (ReadsNamedField(condition.kind) && !SuppliedFields().contains(condition.dataItem)) {
                wrongFields.push_back(name + "\" reads \"" + condition.dataItem);
            }
        }
    }
    std::set<std::string> lookedUp, checkedWith;
    for (const ModeRequirements& requirement : Requirements()) {
        lookedUp.insert(requirement.lists.begin(), requirement.lists.end());
        checkedWith.insert(requirement.validationLists.begin(), requirement.validationLists.end());
    }
    std::vector<std::string> unusedLists, unusedValidationLists, unusedRules;
    for (const auto& [name, list] : data.lists()) {
        if (!namedLists.contains(&list) && !lookedUp.contains(name)) {
            unusedLists.push_back(name);
        }
    }
    for (const auto& [name, codes] : data.validationLists()) {
        if (!checkedWith.contains(name)) {
            unusedValidationLists.push_back(name);
        }
    }
    std::set<const Rule*> namedRules;
    for (const auto& [scope, variants] : data.triggerAndRulesToHrg()) {
        for (const auto& [variant, groupKeys] : variants) {
            for (const auto& [groupKey, groups] : groupKeys) {
                for (const TriggerGroup& group : groups) {
                    namedRules.insert(group.trigger);
                    for (const TriggerOutcome& outcome : group.outcomes) {
                        namedRules.insert(outcome.rule);
                    }
                }
            }
        }
    }
    for (const std::string& name : ruleNames) {
        if (!namedRules.contains(data.FindRule(name))) {
            unusedRules.push_back(name);
        }
    }
    std::sort(unusedLists.begin(), unusedLists.end());
    std::sort(unusedValidationLists.begin(), unusedValidationLists.end());
    if (!unusedLists.empty()) {
        useWarnings_.push_back(Plural(static_cast<int64_t>(unusedLists.size()), "list", "lists") +
                               " of Lists, named by no rule and looked up by no mode, " +
                               (unusedLists.size() == 1 ? "is" : "are") +
                               " used by nothing: " + Names(unusedLists));
    }
    if (!unusedRules.empty()) {
        useWarnings_.push_back(Plural(static_cast<int64_t>(unusedRules.size()), "rule", "rules") +
                               " of RuleDefs, named by no trigger row, " +
                               (unusedRules.size() == 1 ? "is" : "are") +
                               " used by nothing: " + Names(unusedRules) +
                               BecauseAny(LoadReport::kTriggerAndRulesToHrg, {}));
    }
    if (!unusedValidationLists.empty()) {
        useWarnings_.push_back(Plural(static_cast<int64_t>(unusedValidationLists.size()),
                                      "validation list", "validation lists") +
                               " of ValidationLists " +
                               (unusedValidationLists.size() == 1 ? "is" : "are") +
                               " used by no mode: " + Names(unusedValidationLists));
    }
    if (!wrongFields.empty()) {
        useWarnings_.push_back(
            Plural(static_cast<int64_t>(wrongFields.size()), "rule condition", "rule conditions") +
            (wrongFields.size() == 1
                 ? " reads a field that no mode supplies, so it never holds: "
                 : " read a field that no mode supplies, so they never hold: ") +
            Names(wrongFields));
    }
}

std::string DataCheck::Because(size_t table, const std::string& name) const {
    const LoadReport::Table& entry = report_.tables[table];
    if (entry.attempted && !entry.opened) {
        return "; this follows from " + entry.fileName + " not being readable";
    }
    if (noRows_[table]) {
        return "; this follows from " + entry.fileName + " giving no rows";
    }
    if (lostKeys_[table].contains(name)) {
        return "; this follows from line " + std::to_string(entry.stopLine) + " of " +
               entry.fileName + ", which ends that table early (" + Quote(name) +
               " is in the rows after it, which were not loaded)";
    }
    return {};
}

std::string DataCheck::BecauseAny(size_t table, const std::vector<std::string>& names) const {
    const LoadReport::Table& entry = report_.tables[table];
    const bool some = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return lostKeys_[table].contains(name);
    });
    if (some || (names.empty() && entry.acceptedRecordsAfterStop > 0)) {
        return " (perhaps because line " + std::to_string(entry.stopLine) + " of " +
               entry.fileName + " ends that table early)";
    }
    return {};
}

size_t DataCheck::Count(Severity severity) const {
    return static_cast<size_t>(
        std::count_if(findings_.begin(), findings_.end(),
                      [severity](const Finding& finding) { return finding.severity == severity; }));
}

void DataCheck::Add(Severity severity, int rank, std::string text) {
    findings_.push_back({severity, rank, std::move(text)});
}

bool DataCheck::HoldsData(size_t table) const {
    // A file of one block can hold only filler, and a trigger table may hold
    // only its header line.
    const bool headerOnly =
        table == LoadReport::kTriggerAndRulesToHrg && IsNormalEnd(report_.tables[table]);
    return fileSizes_[table] > kBlockSize && !headerOnly;
}

void DataCheck::FindEmptyTables() {
    // A file that holds data but gives no row decrypted to something other
    // than rows.
    noRows_.assign(report_.tables.size(), false);
    for (size_t i = 0; i < report_.tables.size(); ++i) {
        const LoadReport::Table& table = report_.tables[i];
        // A load error on the first row also leaves a table without rows.
        const bool stoppedEarly = table.stop == LoadReport::StopKind::LoadError;
        noRows_[i] = table.opened &&
                     ((HoldsData(i) && table.rowsLoaded == 0 && !stoppedEarly) || garbled_[i]);
    }
}

void DataCheck::Judge() {
    size_t openedWithData = 0;
    size_t emptyAfterDecryption = 0;
    for (size_t i = 0; i < report_.tables.size(); ++i) {
        const LoadReport::Table& table = report_.tables[i];
        const std::string& file = table.fileName;
        if (table.attempted && !table.opened) {
            std::string problem = directory_ + file + " cannot be read: " + table.openError;
            std::error_code error;
            const std::string plain = file.substr(0, file.size() - 4);
            if (std::filesystem::exists(directory_ + plain, error)) {
                problem += " (" + plain + " is there: encrypt it with `korvel data encrypt`)";
            }
            Add(Severity::Problem, kUnreadable, problem);
            continue;
        }
        if (!table.opened) {
            continue;
        }
        if (fileSizes_[i] % kBlockSize != 0) {
            Add(Severity::LostRows, kDamaged,
                file + " is " + std::to_string(fileSizes_[i]) +
                    " bytes long, not a whole number of 8-byte blocks, so its last block does "
                    "not decrypt and the row in it is lost or damaged: the file is damaged, or "
                    "was not made by `korvel data encrypt`");
        }
        if (HoldsData(i) || garbled_[i]) {
            ++openedWithData;
        }
        if (noRows_[i]) {
            ++emptyAfterDecryption;
        }
        if (HoldsData(i) && table.rowsLoaded == 0 &&
            table.stop != LoadReport::StopKind::LoadError) {
            Add(Severity::Warning, kDamaged,
                file + " holds " + std::to_string(fileSizes_[i]) + " bytes but gave no rows");
        }
        if (garbled_[i]) {
            Add(Severity::Warning, kDamaged,
                file + " decrypts to control characters, which text data does not hold");
        }
        // The chance rows of a file that decrypts to control characters say
        // nothing about rows lost.
        if (table.acceptedRecordsAfterStop > 0 && !garbled_[i]) {
            Add(Severity::LostRows, kDamaged,
                file + ": reading stopped at line " + std::to_string(table.stopLine) +
                    " (a record of " + Plural(table.stopFieldCount, "field", "fields") + "), but " +
                    Plural(table.acceptedRecordsAfterStop, "real row follows", "real rows follow") +
                    ", from line " + std::to_string(table.firstAcceptedLineAfterStop) +
                    (table.acceptedRecordsAfterStop == 1 ? "; it was" : "; they were") +
                    " not loaded: mend or remove line " + std::to_string(table.stopLine) +
                    " in the plain file and encrypt it again");
        }
        if (table.loadError) {
            const std::optional<Cause>& cause = loadErrorCauses_[i];
            Add(Severity::Problem, kLoadErrors,
                file + " line " + std::to_string(table.stopLine) + ": load error: " +
                    (cause ? cause->text + Because(cause->table, cause->name) : *table.loadError));
        }
    }
    if (loadError_ && std::none_of(report_.tables.begin(), report_.tables.end(),
                                   [](const auto& table) { return table.loadError.has_value(); })) {
        Add(Severity::Problem, kLoadErrors, "load error: " + *loadError_);
    }
    wrongKey_ = emptyAfterDecryption > 0 && emptyAfterDecryption == openedWithData;
    if (wrongKey_) {
        Add(Severity::Problem, kUnreadable,
            "no data file decrypted to usable rows: the key is probably wrong (or the files are "
            "not encrypted with it)");
    } else if (emptyAfterDecryption > 0) {
        Add(Severity::Warning, kDamaged,
            "a file that holds data gave no rows or decrypts to control characters: wrong key "
            "for that file, or a damaged file?");
    }
    for (const std::string& warning : spreadsheetWarnings_) {
        Add(Severity::Warning, kResults, warning);
    }
    for (const ModeNeeds& needs : modes_) {
        for (const std::string& missing : needs.missing) {
            Add(Severity::Problem, kModeNeeds, "mode " + needs.mode + " lacks " + missing);
        }
        for (const std::string& list : needs.missingValidationLists) {
            Add(Severity::Warning, kResults,
                "mode " + needs.mode + " has no validation list " + Quote(list) +
                    " in ValidationLists: that field will not be validated");
        }
    }
    for (const std::string& warning : useWarnings_) {
        Add(Severity::Warning, kResults, warning);
    }
    if (!loaded_ && Count(Severity::Problem) == 0) {
        Add(Severity::Problem, kLoadErrors, "the data files did not load");
    }
    if (wrongKey_) {
        for (Finding& finding : findings_) {
            if (finding.rank > kUnreadable && finding.severity == Severity::Problem &&
                finding.text.find("; this follows from") == std::string::npos) {
                finding.text += " (this follows from the wrong key)";
            }
        }
    }
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.rank < b.rank; });
}

std::vector<std::string> DataCheck::Texts(Severity severity) const {
    std::vector<std::string> texts;
    for (const Finding& finding : findings_) {
        if (finding.severity == severity) {
            texts.push_back(finding.text);
        }
    }
    return texts;
}

std::vector<std::string> DataCheck::Causes() const {
    // Under the wrong key everything else follows from it.
    const int last = wrongKey_ ? kUnreadable : kModeNeeds;
    std::vector<std::string> texts;
    for (const Finding& finding : findings_) {
        if (finding.rank <= last) {
            texts.push_back(finding.text);
        }
    }
    return texts;
}

std::vector<std::string> DataCheck::Notices() const {
    std::vector<std::string> texts;
    for (const Finding& finding : findings_) {
        if (finding.severity != Severity::Problem) {
            texts.push_back(finding.text);
        }
    }
    return texts;
}

std::string DataCheck::Text() const {
    std::string text = "Data directory " + directory_ + "\n";
    for (const LoadReport::Table& table : report_.tables) {
        text += "  " + table.fileName + ": ";
        if (!table.opened) {
            text += table.attempted ? "cannot be read: " + table.openError + "\n"
                                    : "not read (loading had already ended)\n";
            continue;
        }
        text += Plural(table.rowsLoaded, "row", "rows") + " loaded; " + StopText(table) + "\n";
        for (const auto& note : table.skippedRows) {
            text +=
                "    line " + std::to_string(note.line) + ": row skipped: " + note.reason + "\n";
        }
        for (const auto& note : table.conversionFailures) {
            text += "    line " + std::to_string(note.line) + ": " + note.reason + "\n";
        }
    }
    for (const ModeNeeds& needs : modes_) {
        text += "  mode " + needs.mode + ": ";
        if (needs.missing.empty()) {
            text += "has every list, scope and variant it needs";
        } else {
            text += "lacks ";
            for (size_t i = 0; i < needs.missing.size(); ++i) {
                text += (i > 0 ? "; " : "") + needs.missing[i];
            }
        }
        text += needs.missingValidationLists.empty()
                    ? ", and all its validation lists\n"
                    : ", but " +
                          Plural(static_cast<int64_t>(needs.missingValidationLists.size()),
                                 "validation list is", "validation lists are") +
                          " missing\n";
    }
    for (const Finding& finding : findings_) {
        text +=
            (finding.severity == Severity::Warning ? "warning: " : "error: ") + finding.text + "\n";
    }
    text += !wouldPrepare() ? "Preparation would fail.\n"
            : losesRows()   ? "Preparation would succeed, but rows would be lost.\n"
                            : "Preparation would succeed.\n";
    return text;
}

std::string DataCheck::Json() const {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    const auto string = [&writer](const std::string& text) {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    };
    const auto strings = [&](const char* key, const std::vector<std::string>& texts) {
        writer.Key(key);
        writer.StartArray();
        for (const std::string& text : texts) {
            string(text);
        }
        writer.EndArray();
    };
    const auto notes = [&](const char* key, const std::vector<LoadReport::RowNote>& rows) {
        writer.Key(key);
        writer.StartArray();
        for (const auto& note : rows) {
            writer.StartObject();
            writer.Key("line");
            writer.Int64(note.line);
            writer.Key("reason");
            string(note.reason);
            writer.EndObject();
        }
        writer.EndArray();
    };

    writer.StartObject();
    writer.Key("directory");
    string(directory_);
    writer.Key("wouldPrepare");
    writer.Bool(wouldPrepare());
    writer.Key("tables");
    writer.StartArray();
    for (size_t i = 0; i < report_.tables.size(); ++i) {
        const LoadReport::Table& table = report_.tables[i];
        writer.StartObject();
        writer.Key("file");
        string(table.fileName);
        writer.Key("read");
        writer.Bool(table.attempted);
        writer.Key("opened");
        writer.Bool(table.opened);
        if (table.attempted && !table.opened) {
            writer.Key("openError");
            string(table.openError);
        }
        writer.Key("bytes");
        writer.Uint64(fileSizes_[i]);
        writer.Key("rowsLoaded");
        writer.Int64(table.rowsLoaded);
        writer.Key("stop");
        writer.StartObject();
        writer.Key("kind");
        writer.String(StopKindName(table.stop));
        writer.Key("endOfData");
        writer.Bool(IsNormalEnd(table));
        if (table.stop == LoadReport::StopKind::Record ||
            table.stop == LoadReport::StopKind::LoadError) {
            writer.Key("line");
            writer.Int64(table.stopLine);
            writer.Key("bytesLeftUnread");
            writer.Uint64(table.bytesLeftUnread);
        }
        if (table.stop == LoadReport::StopKind::Record) {
            writer.Key("fieldCount");
            writer.Int(table.stopFieldCount);
            writer.Key("rowsAfter");
            writer.Int64(table.acceptedRecordsAfterStop);
            if (table.acceptedRecordsAfterStop > 0) {
                writer.Key("firstRowAfterLine");
                writer.Int64(table.firstAcceptedLineAfterStop);
            }
        }
        writer.EndObject();
        notes("skippedRows", table.skippedRows);
        notes("conversionFailures", table.conversionFailures);
        if (table.loadError) {
            writer.Key("loadError");
            string(*table.loadError);
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("modes");
    writer.StartArray();
    for (const ModeNeeds& needs : modes_) {
        writer.StartObject();
        writer.Key("name");
        string(needs.mode);
        writer.Key("ready");
        writer.Bool(needs.missing.empty());
        strings("missing", needs.missing);
        strings("missingValidationLists", needs.missingValidationLists);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("losesRows");
    writer.Bool(losesRows());
    strings("lostRows", Texts(Severity::LostRows));
    strings("warnings", Texts(Severity::Warning));
    strings("problems", Texts(Severity::Problem));
    writer.EndObject();
    std::string json(buffer.GetString(), buffer.GetSize());
    json += '\n';
    return json;
}

}  // namespace korvel::cli
