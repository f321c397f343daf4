#include "protocol/processor.h"

#include <limits>
#include <string>

#include "protocol/bounded_output.h"
#include "protocol/data_file_key.h"
#include "protocol/guarded.h"
#include "protocol/request_reader.h"
#include "protocol/response_writer.h"
#include "protocol/schema_writer.h"

namespace korvel {

namespace {

constexpr uint64_t kMinimumCapacity = 256;

// A length beyond the result's range still tells the host the answer was cut.
int32_t LengthOf(const BoundedOutput& output) {
    constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(output.Count() < kMax ? output.Count() : kMax);
}

}  // namespace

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

int32_t Processor::Respond(const char* request, char* buffer, uint64_t capacity) {
    if (buffer == nullptr || capacity < kMinimumCapacity) {
        return 0;
    }
    BoundedOutput output(buffer, capacity);
    ResponseWriter writer(output);

    SpellRecord spell;
    RequestReader reader;
    if (request == nullptr || !reader.Read(request, spell)) {
        writer.WriteEmpty();
        return LengthOf(output);
    }

    auto entry = modes.find(reader.Group());
    if (entry == modes.end()) {
        spell.AddError(
            ValidationError::FromMessage("PLUGIN", "Unknown grouping method, please use APC/NAC"));
        writer.Write(spell, nullptr);
        return LengthOf(output);
    }

    IModeProcessor& mode = *entry->second;
    const OutputFields fields{mode.OutputSpellFields(), mode.OutputEpisodeFields(),
                              reader.ExtraSpellItems(), reader.ExtraEpisodeItems()};
    const bool processed = mode.Process(spell);
    if (!processed) {
        spell.AddError(ValidationError::FromMessage("PLUGIN", "Internal grouping processor error"));
    }
    writer.Write(spell, processed ? &fields : nullptr);
    return LengthOf(output);
}

int32_t Processor::Describe(char* buffer, uint64_t capacity) const {
    BoundedOutput output(buffer, capacity);
    WriteSchema(modes, output);
    return LengthOf(output);
}

bool Processor::Load(const char* directory) {
    if (directory == nullptr) {
        return false;
    }
    const std::string path(directory);

    // Without a valid key no file is opened and no mode stays in service.
    const std::optional<std::string> key = DataFileKey::Current();
    if (!key) {
        modes.clear();
        return false;
    }
    referenceData.setDataFileKey(*key);

    bool loaded = false;
    try {
        loaded = referenceData.loadAll(path);
    } catch (...) {
        // A reference between files that does not resolve (or memory running
        // out mid-load) leaves the store half-loaded: treat it as a failure.
        loaded = false;
    }
    if (!loaded) {
        // No mode may keep using references taken before the failed load.
        modes.clear();
        return false;
    }

    // Registration never replaces: a second preparation keeps the entries.
    modes.emplace(nacProcessor.Name(), &nacProcessor);
    modes.emplace(apcProcessor.Name(), &apcProcessor);

    // Every mode is initialised, in name order, even after one has failed.
    bool ready = loaded;
    for (auto& [name, mode] : modes) {
        ready = mode->Init(referenceData) && ready;
    }
    return ready;
}

}  // namespace korvel
