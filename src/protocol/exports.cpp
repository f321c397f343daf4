// The plug-in's exported functions. Each forwards to the single processor and
// guards the boundary: no exception ever reaches the host.
#include <korvel/korvel.h>

#include "protocol/data_file_key.h"
#include "protocol/guarded.h"
#include "protocol/plugin_version.h"
#include "protocol/processor.h"

namespace {

using korvel::Guarded;

constexpr int32_t kInterfaceVersion = 11;
constexpr int32_t kVersionMajor = korvel::kPluginVersionMajor;
constexpr int32_t kVersionMinor = korvel::kPluginVersionMinor;
constexpr const char* kName = "KORVEL_1920";
constexpr const char* kPluginType = "Processor";
constexpr const char* kProtocolFormat = "JSON";
constexpr const char* kDescription = "Korvel 2019/20 Operational Tool";

}  // namespace

extern "C" {

KORVEL_API int32_t GetVersion(void) {
    return kInterfaceVersion;
}

KORVEL_API IProcessor* GetPlugin(void) {
    return Guarded<IProcessor*>(nullptr, [] { return &korvel::Processor::Instance(); });
}

KORVEL_API PluginInfo* Info(PluginInfo* info) {
    if (info != nullptr) {
        info->versionMajor = kVersionMajor;
        info->versionMinor = kVersionMinor;
        info->name = kName;
        info->pluginType = kPluginType;
        info->protocolFormat = kProtocolFormat;
        info->description = kDescription;
    }
    return info;
}

KORVEL_API const char* CS_PluginName(void) {
    return kName;
}
KORVEL_API const char* CS_ProtocolFormat(void) {
    return kProtocolFormat;
}
KORVEL_API const char* CS_Description(void) {
    return kDescription;
}
KORVEL_API int32_t CS_VersionMjr(void) {
    return kVersionMajor;
}
KORVEL_API int32_t CS_VersionMnr(void) {
    return kVersionMinor;
}

KORVEL_API bool CS_SetDataFileKey(const char* key) {
    return Guarded(false, [&] { return korvel::DataFileKey::Set(key); });
}

KORVEL_API bool CS_Prepare(const char* directory) {
    return Guarded(false, [&] { return korvel::Processor::Instance().Prepare(directory); });
}

KORVEL_API int32_t CS_Process(int32_t unused, const char* request, char* buffer,
                              uint64_t capacity) {
    return Guarded(0, [&] {
        return korvel::Processor::Instance().Process(unused, request, buffer, capacity);
    });
}

KORVEL_API int32_t CS_GetSchema(char* buffer, uint64_t capacity) {
    return Guarded(0, [&] { return korvel::Processor::Instance().GetSchema(buffer, capacity); });
}

KORVEL_API int32_t KORVEL_Explain(const char* request, int32_t options, char* buffer,
                                  uint64_t capacity) {
    return Guarded(0, [&] {
        return korvel::Processor::Instance().Explain(request, options, buffer, capacity);
    });
}

}  // extern "C"
