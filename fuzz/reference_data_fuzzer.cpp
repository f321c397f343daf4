// Any text as one of the six data files, with a base data set for the others:
// preparation must answer, never crash, and a prepared plug-in must still
// answer a request. The first byte picks the file (its value modulo 6) and the
// base: the demo data, or, for odd values of byte / 6, the least data that
// brings both modes into service, so that the fuzzed file is most of what is
// loaded and inputs run faster.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base_data.h"
#include "protocol/processor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int file = data[0] % 6;
    const auto base = (data[0] / 6) % 2 == 0 ? korvel::fuzzing::BaseData::Demo
                                             : korvel::fuzzing::BaseData::Minimal;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    korvel::fuzzing::PrepareWith(base, file, text);

    const char* request =
        R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","PROCODET":"XXX","Age":"40",)"
        R"("SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"100","TRETSPEF":"100",)"
        R"("Diagnosis":["K358"],"Procedure":["H011","Y751","Z941"]}]}})";
    // Kept from input to input: clearing 64 KiB each time costs more than
    // some preparations.
    static std::vector<char> buffer(1 << 16);
    if (korvel::Processor::Instance().Process(0, request, buffer.data(), buffer.size()) < 2) {
        std::abort();
    }
    return 0;
}
