#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include <korvel/korvel.h>

#include "modes/apc_processor.h"
#include "modes/mode_processor.h"
#include "modes/nac_processor.h"
#include "protocol/request_reader.h"
#include "protocol/response_writer.h"
#include "refdata/reference_data.h"

namespace korvel {

// One data set in service: the reference tables, the mode processors built on
// them and the registry of the modes that requests may name. Made complete by
// a preparation, then only read, by any number of calls at once.
struct PreparedData {
    ReferenceData referenceData;
    NacProcessor nacProcessor;
    ApcProcessor apcProcessor;
    // Empty while the processor is unprepared; refers to the two modes above.
    ModeRegistry modes;
    // The output fields of each registered mode as the writer writes them.
    std::map<const IModeProcessor*, WrittenFields> writtenFields;
};

// The single object behind the exports. It holds the data set in service as
// an immutable snapshot: each call takes the snapshot once and works on it to
// the end, and a preparation builds a whole new one and then swaps it in, so
// that calls in flight finish on the data they started with. Made on first
// use, destroyed when the library is unloaded.
class Processor final : public IProcessor {
  public:
    // The one processor of this copy of the library.
    static Processor& Instance();

    // Groups one spell: reads the request, hands the spell to the mode it
    // names and writes the response into the host's buffer.
    int32_t Process(int32_t unused, const char* request, char* buffer, uint64_t capacity) override;
    // Writes the schema document of the registered modes.
    int32_t GetSchema(char* buffer, uint64_t capacity) override;
    // Loads the data files and brings the modes into service.
    bool Prepare(const char* directory) override;
    // Groups one spell as Process does and writes its answer together with
    // how it came about (see KORVEL_Explain).
    int32_t Explain(const char* request, int32_t options, char* buffer, uint64_t capacity);
    // Prepares as Prepare does, from the plaintexts of the six tables held in
    // memory (in the data files' load order) instead of a data directory; no
    // key is needed. For tests and fuzzing, which hold the texts already.
    bool PrepareTables(const std::array<std::string_view, 6>& plainTexts);

  private:
    Processor();

    // The operations themselves; the public ones run them under a guard.
    int32_t Respond(const char* request, char* buffer, uint64_t capacity);
    void Respond(const char* request, RequestReader& reader, SpellRecord& spell,
                 ResponseWriter& writer);
    int32_t Trace(const char* request, int32_t options, char* buffer, uint64_t capacity);
    // Hands the spell that the reader read to the mode it names, telling
    // the observer (when there is one) every decision; appends the
    // processor-level errors. The mode when it processed the spell, else null.
    static IModeProcessor* Group(const PreparedData& data, const RequestReader& reader,
                                 SpellRecord& spell, GroupingObserver* observer);
    // The response to a spell that Group handed to mode (null: not processed).
    static void WriteResponse(ResponseWriter& writer, const RequestReader& reader,
                              const SpellRecord& spell, const PreparedData& data,
                              const IModeProcessor* mode);
    int32_t Describe(char* buffer, uint64_t capacity) const;
    bool Load(const char* directory);
    // Builds a new data set with the given loading of its tables, brings the
    // modes into service on it and puts it in service.
    bool Load(const std::function<bool(ReferenceData&)>& loadTables);
    // A new data set that keeps what the modes kept from earlier
    // preparations, registering no mode yet.
    std::shared_ptr<PreparedData> Successor() const;
    // The data set in service, shared with the caller.
    std::shared_ptr<PreparedData> Current() const;
    // The data set in service as the calling thread holds it: the thread
    // keeps a reference of its own and takes a new one only after a
    // preparation has changed the data set, so that calls from many threads
    // share no lock and no reference count. Valid until the thread's next
    // call.
    const PreparedData& InService() const;
    // Puts the data set in service; the previous one goes once every thread
    // that holds it has let it go.
    void Serve(std::shared_ptr<PreparedData> next);

    // The data set in service. Guarded by a mutex held only to copy or swap
    // the pointer: GCC 12's std::atomic<std::shared_ptr> releases its internal
    // lock after a load without release ordering, so a load and a store of it
    // race.
    mutable std::mutex serving_;
    std::shared_ptr<PreparedData> current_;
    // Counts the data sets put in service; changed under serving_.
    std::atomic<uint64_t> generation_{1};
    // One preparation at a time.
    std::mutex preparing_;
};

}  // namespace korvel
