// Any text as one of the six data files (the first byte picks which), with
// the demo data for the others: preparation must answer, never crash, and a
// prepared plug-in must still answer a request.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_data_dir.h"
#include "protocol/processor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int file = data[0] % 6;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    korvel::fuzzing::PrepareWithDemoData(file, text);

    const char* request =
        R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","PROCODET":"XXX","Age":"40",)"
        R"("SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"100","TRETSPEF":"100",)"
        R"("Diagnosis":["K358"],"Procedure":["H011","Y751","Z941"]}]}})";
    std::vector<char> buffer(1 << 16);
    if (korvel::Processor::Instance().Process(0, request, buffer.data(), buffer.size()) < 2) {
        std::abort();
    }
    return 0;
}
