// A stand-in plug-in for the command's tests: it takes any key and data
// directory and answers every request with {"Short":true}, except a request
// that holds "TOO-LONG": that one it answers as the plug-in answers a request
// whose response is longer than a result can say, with the largest result
// and a buffer filled with the start of the response.
#include <cstdint>
#include <cstring>
#include <limits>

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED bool CS_SetDataFileKey(const char* /*key*/) {
    return true;
}

EXPORTED bool CS_Prepare(const char* /*directory*/) {
    return true;
}

EXPORTED int32_t CS_Process(int32_t /*unused*/, const char* request, char* buffer,
                            uint64_t capacity) {
    if (buffer == nullptr || capacity < 256) {
        return 0;
    }
    if (request != nullptr && std::strstr(request, "TOO-LONG") != nullptr) {
        constexpr char kStart[] = "{\"Success\":true,\"Id\":\"TOO-LONG\",\"Errors\":[";
        std::memset(buffer, ' ', capacity);
        std::memcpy(buffer, kStart, sizeof kStart - 1);
        return std::numeric_limits<int32_t>::max();
    }
    constexpr char kAnswer[] = "{\"Short\":true}";
    std::memcpy(buffer, kAnswer, sizeof kAnswer - 1);
    return static_cast<int32_t>(sizeof kAnswer - 1);
}

EXPORTED int32_t CS_GetSchema(char* buffer, uint64_t capacity) {
    return CS_Process(0, nullptr, buffer, capacity);
}
