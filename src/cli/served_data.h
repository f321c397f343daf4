#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/plugin_loader.h"
#include "cli/prepared_plugin.h"

namespace korvel::cli {

// One prepared private copy of the plug-in and when it went into service.
struct DataSet {
    explicit DataSet(const std::string& pluginPath) : copy(pluginPath) {}

    PluginCopy copy;
    uint64_t generation = 0;
    std::chrono::system_clock::time_point loadedAt;
};

// The data set in service and its replacement by a reload: a new copy of the
// plug-in is prepared from the same directory while requests go on being
// answered by the old one, and goes into service only when preparation
// succeeded. A failed reload leaves the old data set in service and keeps
// the reason for the health report.
class ServedData {
  public:
    // Prepares the first data set; throws SetupError saying why it failed.
    explicit ServedData(PluginOptions options);
    ~ServedData();
    ServedData(const ServedData&) = delete;
    ServedData& operator=(const ServedData&) = delete;

    // The data set in service, held by the caller for as long as it uses it.
    std::shared_ptr<const DataSet> Current() const;

    struct Outcome {
        bool reloaded = false;
        std::string error;  // why it failed
        std::shared_ptr<const DataSet> serving;
    };
    // Reloads from the data directory; reloads run one at a time.
    Outcome Reload();

    // The health report as JSON: whether it serves, since when, and how the
    // last reload went.
    std::string HealthJson() const;

    uint64_t reloads() const;
    uint64_t failedReloads() const;

    // Releases the replaced data sets that no request holds any more and in
    // which no living thread may still keep per-thread state of the plug-in
    // (stillTouched says whether one may, by generation). A copy is unloaded
    // only after the threads that called it have ended.
    void ReleaseRetired(const std::function<bool(uint64_t)>& stillTouched);

  private:
    std::shared_ptr<DataSet> Load(uint64_t generation) const;

    const PluginOptions options_;
    const std::string pluginPath_;
    std::mutex reloading_;
    mutable std::mutex mutex_;
    std::shared_ptr<const DataSet> current_;
    std::vector<std::shared_ptr<const DataSet>> retired_;
    uint64_t reloads_ = 0;
    uint64_t failedReloads_ = 0;
    // The last reload that failed, while no later one succeeded.
    std::string lastError_;
    std::chrono::system_clock::time_point lastErrorAt_;
};

// An instant as an ISO 8601 UTC text with milliseconds.
std::string UtcText(std::chrono::system_clock::time_point instant);

}  // namespace korvel::cli
