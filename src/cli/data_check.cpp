#include "cli/data_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "cli/data_file_crypt.h"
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

std::string Plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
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

// A file of real size decrypted with the wrong key still splits into a few
// chance rows, but its text holds control characters, which data does not.
bool DecryptsToControlBytes(const std::string& path, const std::string& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % kBlockSize != 0) {
        return false;
    }
    return DataFileCrypt::HasControlBytes(DataFileCrypt(key).Decrypt(bytes, path));
}

}  // namespace

DataCheck DataCheck::Run(const std::string& directory, const std::string& key) {
    DataCheck check;
    check.directory_ = directory;
    ReferenceData data;
    data.setDataFileKey(key);
    data.setReport(&check.report_);
    try {
        check.loaded_ = data.loadAll(directory);
    } catch (const LoadError& error) {
        check.loaded_ = false;
        check.loadError_ = error.what();
    }
    for (const std::string_view name : kDataFileNames) {
        std::error_code error;
        const auto size = std::filesystem::file_size(directory + std::string(name), error);
        check.fileSizes_.push_back(error ? 0 : static_cast<uint64_t>(size));
        check.garbled_.push_back(!error &&
                                 DecryptsToControlBytes(directory + std::string(name), key));
    }
    if (check.loaded_) {
        check.CheckModes(data);
    }
    check.Judge();
    return check;
}

void DataCheck::CheckModes(const ReferenceData& data) {
    for (const ModeRequirements& requirement : Requirements()) {
        ModeNeeds needs{requirement.mode, {}, {}};
        for (const char* list : requirement.lists) {
            if (data.findList(list) == nullptr) {
                needs.missing.push_back("the list " + Quote(list) + " in Lists");
            }
        }
        const auto scope = data.triggerAndRulesToHrg().find(requirement.mode);
        if (scope == data.triggerAndRulesToHrg().end()) {
            needs.missing.push_back("the scope " + Quote(requirement.mode) +
                                    " in TriggerAndRulesToHrg");
        } else if (data.findGroupKeys(requirement.mode, kVariant) == nullptr) {
            needs.missing.push_back("the variant " + Quote(kVariant) + " of the scope " +
                                    Quote(requirement.mode) + " in TriggerAndRulesToHrg");
        }
        for (const char* list : requirement.validationLists) {
            if (data.findValidationList(list) == nullptr) {
                needs.missingValidationLists.push_back(list);
            }
        }
        modes_.push_back(std::move(needs));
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
            problems_.push_back(problem);
            continue;
        }
        if (!table.opened) {
            continue;
        }
        if (fileSizes_[i] % kBlockSize != 0) {
            warnings_.push_back(file + " is " + std::to_string(fileSizes_[i]) +
                                " bytes long, not a whole number of 8-byte blocks: damaged, or "
                                "not encrypted");
        }
        // A file of one block can hold only filler, and a trigger table may
        // hold only its header line; anything else that gives no row decrypted
        // to something other than rows.
        const bool headerOnly = i == LoadReport::kTriggerAndRulesToHrg && IsNormalEnd(table);
        const bool holdsData = fileSizes_[i] > kBlockSize && !headerOnly;
        const bool noRows = holdsData && table.rowsLoaded == 0;
        if (holdsData || garbled_[i]) {
            ++openedWithData;
        }
        if (noRows || garbled_[i]) {
            ++emptyAfterDecryption;
        }
        if (noRows) {
            warnings_.push_back(file + " holds " + std::to_string(fileSizes_[i]) +
                                " bytes but gave no rows");
        }
        if (garbled_[i]) {
            warnings_.push_back(file +
                                " decrypts to control characters, which text data does not hold");
        }
        if (table.acceptedRecordsAfterStop > 0) {
            warnings_.push_back(
                file + ": reading stopped at line " + std::to_string(table.stopLine) +
                " (a record of " + Plural(table.stopFieldCount, "field", "fields") + "), but " +
                Plural(table.acceptedRecordsAfterStop, "real row follows", "real rows follow") +
                ", from line " + std::to_string(table.firstAcceptedLineAfterStop) +
                "; they were not loaded");
        }
        if (table.loadError) {
            problems_.push_back(file + " line " + std::to_string(table.stopLine) +
                                ": load error: " + *table.loadError);
        }
    }
    if (loadError_ && std::none_of(report_.tables.begin(), report_.tables.end(),
                                   [](const auto& table) { return table.loadError.has_value(); })) {
        problems_.push_back("load error: " + *loadError_);
    }
    if (emptyAfterDecryption > 0 && emptyAfterDecryption == openedWithData) {
        problems_.push_back(
            "no data file decrypted to usable rows: the key is probably wrong (or the files are "
            "not encrypted with it)");
    } else if (emptyAfterDecryption > 0) {
        warnings_.push_back(
            "a file that holds data gave no rows or decrypts to control characters: wrong key "
            "for that file, or a damaged file?");
    }
    for (const ModeNeeds& needs : modes_) {
        for (const std::string& missing : needs.missing) {
            problems_.push_back("mode " + needs.mode + " lacks " + missing);
        }
        for (const std::string& list : needs.missingValidationLists) {
            warnings_.push_back("mode " + needs.mode + " has no validation list " + Quote(list) +
                                " in ValidationLists: that field will not be validated");
        }
    }
    if (!loaded_ && problems_.empty()) {
        problems_.push_back("the data files did not load");
    }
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
    for (const std::string& warning : warnings_) {
        text += "warning: " + warning + "\n";
    }
    for (const std::string& problem : problems_) {
        text += "error: " + problem + "\n";
    }
    text += wouldPrepare() ? "Preparation would succeed.\n" : "Preparation would fail.\n";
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
    strings("warnings", warnings_);
    strings("problems", problems_);
    writer.EndObject();
    std::string json(buffer.GetString(), buffer.GetSize());
    json += '\n';
    return json;
}

}  // namespace korvel::cli
