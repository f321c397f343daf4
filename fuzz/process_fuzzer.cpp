// Any request text, against the plug-in prepared with the demo data: it must
// answer without crashing, a cut answer must be the prefix of the whole one,
// and the whole answer must be one JSON object.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "base_data.h"
#include "protocol/processor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!korvel::fuzzing::PrepareWith(korvel::fuzzing::BaseData::Demo)) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    korvel::Processor& processor = korvel::Processor::Instance();

    std::vector<char> small(256);
    const int32_t length = processor.Process(0, request.c_str(), small.data(), small.size());
    if (length < 2) {
        std::abort();
    }
    std::vector<char> whole(std::max<size_t>(static_cast<size_t>(length), small.size()));
    if (processor.Process(0, request.c_str(), whole.data(), whole.size()) != length) {
        std::abort();
    }
    const size_t answerSize = static_cast<size_t>(length);
    const size_t prefix = std::min(small.size(), answerSize);
    if (!std::equal(small.begin(), small.begin() + static_cast<long>(prefix), whole.begin())) {
        std::abort();
    }
    rapidjson::Document answer;
    answer.Parse<rapidjson::kParseIterativeFlag>(whole.data(), answerSize);
    if (answer.HasParseError() || !answer.IsObject()) {
        std::abort();
    }
    return 0;
}
