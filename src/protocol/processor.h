#pragma once

#include <cstdint>

#include <korvel/korvel.h>

#include "modes/apc_processor.h"
#include "modes/mode_processor.h"
#include "modes/nac_processor.h"
#include "refdata/reference_data.h"

namespace korvel {

// The single object behind the exports: the reference data, the mode
// registry and the mode processors. Made on first use, destroyed when the
// library is unloaded.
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

  private:
    Processor() = default;

    // The operations themselves; the public ones run them under a guard.
    int32_t Respond(const char* request, char* buffer, uint64_t capacity);
    int32_t Describe(char* buffer, uint64_t capacity) const;
    bool Load(const char* directory);

    ReferenceData referenceData;
    ModeRegistry modes;
    NacProcessor nacProcessor;
    ApcProcessor apcProcessor;
};

}  // namespace korvel
