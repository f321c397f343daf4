// Any text, against the plain parser that reads requests ahead of RapidJSON:
// whatever it accepts, RapidJSON's reader must accept with the same events,
// since the plug-in hands RapidJSON only what the plain parser gives up on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/reader.h>

#include "protocol/plain_json_parser.h"
#include "support/json_event_recorder.h"

namespace {

// The nesting the request reader allows the plain parser.
constexpr size_t kNesting = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both read up to the first NUL, as requests arrive.
    const std::string text(reinterpret_cast<const char*>(data), size);
    korvel::testing::JsonEventRecorder plain;
    if (!korvel::PlainJsonParser<korvel::testing::JsonEventRecorder>(text.c_str(), plain, kNesting)
             .Parse()) {
        return 0;
    }
    korvel::testing::JsonEventRecorder rapid;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    if (reader.Parse(stream, rapid).IsError() || rapid.Events() != plain.Events()) {
        std::abort();
    }
    return 0;
}
