// A stand-in plug-in for the command's tests: it takes any key and data
// directory and answers every request with "{}", as the plug-in answers a
// request it cannot read.
#include <cstdint>
#include <cstring>

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED bool CS_SetDataFileKey(const char* /*key*/) {
    return true;
}

EXPORTED bool CS_Prepare(const char* /*directory*/) {
    return true;
}

EXPORTED int32_t CS_Process(int32_t /*unused*/, const char* /*request*/, char* buffer,
                            uint64_t capacity) {
    constexpr char kAnswer[] = "{}";
    if (buffer != nullptr && capacity >= sizeof kAnswer) {
        std::memcpy(buffer, kAnswer, sizeof kAnswer);
    }
    return static_cast<int32_t>(sizeof kAnswer - 1);
}

EXPORTED int32_t CS_GetSchema(char* buffer, uint64_t capacity) {
    return CS_Process(0, nullptr, buffer, capacity);
}
