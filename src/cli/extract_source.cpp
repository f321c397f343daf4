#include "cli/extract_source.h"

#include <cstring>
#include <functional>

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>

namespace korvel::cli {

namespace {

void WriteString(ExtractLayout::JsonWriter& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// What keeps a cell's text from going into a request unchanged: a NUL byte
// (the plug-in reads a text up to it) or bytes that are not UTF-8.
const char* TextProblem(std::string_view cell) {
    // Most cells are ASCII without NUL, which needs one look at each byte.
    size_t ascii = 0;
    while (ascii < cell.size() && static_cast<unsigned char>(cell[ascii] - 1) < 0x7F) {
        ++ascii;
    }
    if (ascii == cell.size()) {
        return nullptr;
    }
    if (std::memchr(cell.data() + ascii, '\0', cell.size() - ascii) != nullptr) {
        return "holds a NUL byte";
    }
    rapidjson::MemoryStream in(cell.data() + ascii, cell.size() - ascii);
    rapidjson::StringBuffer ignored;
    while (in.Tell() < cell.size() - ascii) {
        if (!rapidjson::UTF8<>::Validate(in, ignored)) {
            return "is not UTF-8";
        }
        ignored.Clear();
    }
    return nullptr;
}

}  // namespace

ExtractSource::ExtractSource(int fd, std::string name, const RequestRules& rules)
    : lines_(fd),
      name_(std::move(name)),
      rules_(rules),
      reader_([this](const CsvRecord& record) { OnRecord(record); }) {}

RequestSource::Result ExtractSource::Next(LineBatch& batch, const WaitForInput& waitForInput) {
    batch.size = 0;
    batch.firstLine = 1;
    batch.lineNumbers.clear();
    batch.notes.clear();
    batch.made.clear();
    batch.inputBytes = 0;
    batch.normalisedCodes = 0;
    batch_ = &batch;
    requests_ = 0;
    for (;;) {
        if (ended_ || error_ != 0) {
            if (requests_ > 0) {
                return Result::kBatch;
            }
            return error_ != 0 ? Result::kError : Result::kEnd;
        }
        const Result result = lines_.Next(read_, waitForInput);
        if (result == Result::kInterrupted) {
            return result;
        }
        if (result == Result::kError) {
            error_ = lines_.error();
            continue;
        }
        if (result == Result::kEnd) {
            reader_.Finish();
            if (inSpell_) {
                EndSpell();
            }
            ended_ = true;
            continue;
        }
        batch.inputBytes += read_.size;
        reader_.Feed(read_.text());
        if (requests_ > 0) {
            return Result::kBatch;
        }
    }
}

void ExtractSource::OnRecord(const CsvRecord& record) {
    if (!layout_) {
        layout_.emplace(record, name_, rules_.mapping(), rules_.lists(), rules_.settings().mode,
                        rules_.settings().normaliseCodes);
        return;
    }
    if (!inSpell_ || layout_->SpellId(record) != spellId_) {
        if (inSpell_) {
            EndSpell();
        }
        StartSpell(record);
    }
    AddRow(record);
}

void ExtractSource::StartSpell(const CsvRecord& row) {
    inSpell_ = true;
    spellId_ = layout_->SpellId(row);
    group_ = layout_->Group(row);
    spellLine_ = row.line;
    episodes_ = 0;
    problem_.clear();
    comesBack_.reset();
    const uint64_t hash = std::hash<std::string_view>()(spellId_);
    if (const auto [entry, added] = spellLines_.try_emplace(hash, row.line); !added) {
        comesBack_ = LineBatch::Note{
            0,
            "the rows of spell " + Quoted(spellId_) + " come back after another spell began; " +
                "its rows from line " + std::to_string(entry->second) +
                " and these are grouped as two spells (sort the extract by SpellId)",
            false};
    }
    json_.Clear();
    writer_.Reset(json_);
    writer_.StartObject();
    writer_.Key("Group");
    WriteString(writer_, group_);
    writer_.Key("Spell");
    writer_.StartObject();
    writer_.Key("Id");
    WriteString(writer_, spellId_);
    writer_.Key("Episodes");
    writer_.StartArray();
}

void ExtractSource::AddRow(const CsvRecord& row) {
    const auto fail = [this, &row](std::string reason) {
        if (problem_.empty()) {
            problem_ = std::move(reason);
        }
    };
    ++episodes_;
    if (!row.problem.empty()) {
        fail("line " + std::to_string(row.line) + " is not CSV: " + row.problem + "; the spell " +
             Quoted(spellId_) + " is not grouped");
    }
    if (row.size != layout_->columns()) {
        fail("line " + std::to_string(row.line) + " has " + std::to_string(row.size) +
             " cells, the header " + std::to_string(layout_->columns()) + "; the spell " +
             Quoted(spellId_) + " is not grouped");
        return;
    }
    for (size_t index = 0; index < row.size; ++index) {
        if (const char* problem = TextProblem(row[index])) {
            fail("cell " + std::to_string(index + 1) + " on line " + std::to_string(row.line) +
                 " " + problem + "; the spell " + Quoted(spellId_) + " is not grouped");
            break;
        }
    }
    if (layout_->Group(row) != group_) {
        fail("the rows of spell " + Quoted(spellId_) + " disagree on Group: " + Quoted(group_) +
             " on line " + std::to_string(spellLine_) + ", " + Quoted(layout_->Group(row)) +
             " on line " + std::to_string(row.line) + "; the spell is not grouped");
    }
    batch_->normalisedCodes += layout_->WriteEpisode(writer_, row, episodes_);
}

void ExtractSource::EndSpell() {
    writer_.EndArray();
    writer_.EndObject();
    writer_.EndObject();
    inSpell_ = false;
    if (comesBack_) {
        comesBack_->index = requests_;
        batch_->notes.push_back(std::move(*comesBack_));
    }
    if (!problem_.empty()) {
        batch_->notes.push_back({requests_, problem_, true});
    }
    batch_->lineNumbers.push_back(spellLine_);
    batch_->made.push_back({episodes_, group_, spellId_});
    Hand({json_.GetString(), json_.GetSize()});
}

void ExtractSource::Hand(std::string_view request) {
    std::vector<char>& buffer = batch_->buffer;
    const size_t needed = batch_->size + request.size() + 1;
    if (buffer.size() < needed) {
        buffer.resize(std::max(needed, buffer.size() * 2));
    }
    std::copy(request.begin(), request.end(), buffer.begin() + static_cast<long>(batch_->size));
    buffer[needed - 1] = '\n';
    batch_->size = needed;
    ++requests_;
}

}  // namespace korvel::cli
