#include "protocol/processor.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "protocol/bounded_output.h"
#include "protocol/data_file_key.h"
#include "protocol/guarded.h"
#include "protocol/request_reader.h"
#include "protocol/response_writer.h"
#include "protocol/schema_writer.h"
#include "protocol/spell_trace.h"

namespace korvel {

namespace {

constexpr uint64_t kMinimumCapacity = 256;

// What one thread reuses from call to call, so that a warmed-up call does
// not allocate: the parser with its stack, the spell record with the
// capacity of its fields, and the writer with its level stack.
struct Workspace {
    BoundedOutput unused{nullptr, 0};
    ResponseWriter writer{unused};
    RequestReader reader;
    SpellRecord spell;
};

// A length beyond the result's range still tells the host the answer was cut.
int32_t LengthOf(const BoundedOutput& output) {
    constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(output.Count() < kMax ? output.Count() : kMax);
}

}  // namespace

Processor::Processor() : current_(std::make_shared<PreparedData>()) {}

Processor& Processor::Instance() {
    // Made on first use; its destructor runs when the library is unloaded.
    static Processor processor;
    return processor;
}

// A host may call the three operations through IProcessor instead of the
// exports, so they guard the boundary themselves.
int32_t Processor::Process(int32_t /*unused*/, const char* request, char* buffer,
                           uint64_t capacity) {
    return Guarded(0, [&] { return Respond(request, buffer, capacity); });
}

int32_t Processor::GetSchema(char* buffer, uint64_t capacity) {
    return Guarded(0, [&] { return Describe(buffer, capacity); });
}

bool Processor::Prepare(const char* directory) {
    return Guarded(false, [&] { return Load(directory); });
}

bool Processor::PrepareTables(const std::array<std::string_view, 6>& plainTexts) {
    return Guarded(false, [&] {
        return Load([&plainTexts](ReferenceData& data) { return data.LoadAll(plainTexts); });
    });
}

int32_t Processor::Respond(const char* request, char* buffer, uint64_t capacity) {
    if (buffer == nullptr || capacity < kMinimumCapacity) {
        return 0;
    }
    thread_local Workspace workspace;
    BoundedOutput output(buffer, capacity);
    ResponseWriter& writer = workspace.writer;
    writer.Reset(output);
    RequestReader& reader = workspace.reader;
    SpellRecord& spell = workspace.spell;
    // Cleared before use rather than after, so that a call cut short by an
    // exception leaves nothing behind for the next.
    spell.Clear();

    Respond(request, reader, spell, writer);
    if (reader.WasLarge()) {
        spell.Release();
    }
    return LengthOf(output);
}

void Processor::Respond(const char* request, RequestReader& reader, SpellRecord& spell,
                        ResponseWriter& writer) {
    if (request == nullptr || !reader.Read(request, spell)) {
        writer.WriteEmpty();
        return;
    }

    // The data set of this call, kept alive until it returns.
    const PreparedData& data = InService();
    WriteResponse(writer, reader, spell, data, Group(data, reader, spell, nullptr));
}

IModeProcessor* Processor::Group(const PreparedData& data, const RequestReader& reader,
                                 SpellRecord& spell, GroupingObserver* observer) {
    auto entry = data.modes.find(reader.Group());
    if (entry == data.modes.end()) {
        spell.AddMessage("PLUGIN", "Unknown grouping method, please use APC/NAC");
        return nullptr;
    }
    IModeProcessor& mode = *entry->second;
    const bool processed =
        observer == nullptr ? mode.Process(spell) : mode.Process(spell, *observer);
    if (!processed) {
        spell.AddMessage("PLUGIN", "Internal grouping processor error");
        return nullptr;
    }
    return &mode;
}

void Processor::WriteResponse(ResponseWriter& writer, const RequestReader& reader,
                              const SpellRecord& spell, const PreparedData& data,
                              const IModeProcessor* mode) {
    if (mode == nullptr) {
        writer.Write(spell, nullptr);
        return;
    }
    // A mode's field lists change only when it is prepared again, and with
    // them its written fields.
    const WrittenFields& written = data.writtenFields.at(mode);
    const OutputFields fields{written.spell, written.episode, reader.ExtraSpellItems(),
                              reader.ExtraEpisodeItems()};
    writer.Write(spell, &fields);
}

int32_t Processor::Explain(const char* request, int32_t options, char* buffer, uint64_t capacity) {
    return Guarded(0, [&] { return Trace(request, options, buffer, capacity); });
}

int32_t Processor::Trace(const char* request, int32_t options, char* buffer, uint64_t capacity) {
    if (buffer == nullptr || capacity < kMinimumCapacity) {
        return 0;
    }
    // A trace is for a person or a tool looking into one spell: it uses
    // nothing of the thread's workspace and keeps nothing.
    RequestReader reader;
    SpellRecord spell;
    SpellTrace trace((options & KORVEL_EXPLAIN_ALL) != 0);
    const PreparedData* data = nullptr;
    const IModeProcessor* mode = nullptr;
    const bool read = request != nullptr && reader.Read(request, spell);
    if (read) {
        data = &InService();
        mode = Group(*data, reader, spell, &trace);
    }

    // The response exactly as Process writes it: measured, then written.
    const auto respond = [&](BoundedOutput& out) {
        ResponseWriter writer(out);
        if (read) {
            WriteResponse(writer, reader, spell, *data, mode);
        } else {
            writer.WriteEmpty();
        }
    };
    BoundedOutput measure(nullptr, 0);
    respond(measure);
    std::string response(static_cast<size_t>(measure.Count()), '\0');
    BoundedOutput text(response.data(), response.size());
    respond(text);

    BoundedOutput output(buffer, capacity);
    rapidjson::Writer<BoundedOutput> writer(output);
    writer.StartObject();
    writer.Key("Response");
    writer.RawValue(response.data(), response.size(), rapidjson::kObjectType);
    if (data != nullptr) {
        const EpisodeValidator* validator = nullptr;
        if (mode == &data->apcProcessor) {
            validator = data->apcProcessor.Validator();
        } else if (mode == &data->nacProcessor) {
            validator = data->nacProcessor.Validator();
        }
        trace.Write(writer, spell, data->referenceData, validator);
    } else {
        writer.Key("Episodes");
        writer.StartArray();
        writer.EndArray();
    }
    writer.EndObject();
    return LengthOf(output);
}

int32_t Processor::Describe(char* buffer, uint64_t capacity) const {
    const PreparedData& data = InService();
    BoundedOutput output(buffer, capacity);
    WriteSchema(data.modes, output);
    return LengthOf(output);
}

std::shared_ptr<PreparedData> Processor::Current() const {
    const std::lock_guard<std::mutex> lock(serving_);
    return current_;
}

const PreparedData& Processor::InService() const {
    struct Held {
        const Processor* processor = nullptr;
        uint64_t generation = 0;
        std::shared_ptr<PreparedData> data;
    };
    thread_local Held held;
    if (held.processor != this || held.generation != generation_.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(serving_);
        held.data = current_;
        held.generation = generation_.load(std::memory_order_relaxed);
        held.processor = this;
    }
    return *held.data;
}

void Processor::Serve(std::shared_ptr<PreparedData> next) {
    {
        const std::lock_guard<std::mutex> lock(serving_);
        current_.swap(next);
        generation_.fetch_add(1, std::memory_order_release);
    }
    // `next` holds the previous data set now: released outside the lock, so
    // that calls starting meanwhile do not wait for its destruction.
    next.reset();
}

std::shared_ptr<PreparedData> Processor::Successor() const {
    const std::shared_ptr<PreparedData> previous = Current();
    auto next = std::make_shared<PreparedData>();
    // A mode whose initialisation fails keeps the field lists of its last
    // successful one, as a mode that lived on through the reload would.
    next->nacProcessor.AdoptFieldLists(previous->nacProcessor);
    next->apcProcessor.AdoptFieldLists(previous->apcProcessor);
    return next;
}

bool Processor::Load(const char* directory) {
    if (directory == nullptr) {
        return false;
    }
    const std::string path(directory);
    return Load([&path](ReferenceData& data) {
        // Without a valid key no file is opened and no mode stays in service.
        const std::optional<std::string> key = DataFileKey::Current();
        if (!key) {
            return false;
        }
        data.SetDataFileKey(*key);
        return data.LoadAll(path);
    });
}

bool Processor::Load(const std::function<bool(ReferenceData&)>& loadTables) {
    const std::lock_guard<std::mutex> lock(preparing_);
    std::shared_ptr<PreparedData> next = Successor();

    bool loaded = false;
    try {
        loaded = loadTables(next->referenceData);
    } catch (...) {
        // A reference between files that does not resolve (or memory running
        // out mid-load): a failed load.
        loaded = false;
    }
    if (!loaded) {
        // The data set that failed to load is never used; the modes go out of
        // service until a preparation succeeds.
        Serve(std::move(next));
        return false;
    }

    next->modes.emplace(next->nacProcessor.Name(), &next->nacProcessor);
    next->modes.emplace(next->apcProcessor.Name(), &next->apcProcessor);

    // Every mode is initialised, in name order, even after one has failed.
    bool ready = loaded;
    for (auto& [name, mode] : next->modes) {
        ready = mode->Init(next->referenceData) && ready;
        next->writtenFields.emplace(mode, WrittenFields::Of(*mode));
    }
    // Only a complete data set goes into service.
    Serve(std::move(next));
    return ready;
}

}  // namespace korvel
