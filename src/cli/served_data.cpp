#include "cli/served_data.h"

#include <ctime>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cli/data_directory.h"
#include "cli/exit_status.h"
#include "cli/key_source.h"

namespace korvel::cli {

std::string UtcText(std::chrono::system_clock::time_point instant) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof(text) - length, ".%03dZ", static_cast<int>(millis % 1000));
    return text;
}

ServedData::ServedData(PluginOptions options)
    : options_(std::move(options)), pluginPath_(PluginPath(options_)) {
    // The directory and the key are checked before the library is loaded.
    DataDirectory(options_.dataDirectory);
    KeySource(options_.keyFile).Load();
    current_ = Load(1);
}

ServedData::~ServedData() = default;

std::shared_ptr<DataSet> ServedData::Load(uint64_t generation) const {
    auto data = std::make_shared<DataSet>(pluginPath_);
    Prepare(data->copy.plugin(), options_);
    data->generation = generation;
    data->loadedAt = std::chrono::system_clock::now();
    return data;
}

std::shared_ptr<const DataSet> ServedData::Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

ServedData::Outcome ServedData::Reload() {
    const std::lock_guard<std::mutex> reloading(reloading_);
    Outcome outcome;
    std::shared_ptr<DataSet> next;
    try {
        next = Load(Current()->generation + 1);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    ++reloads_;
    if (next) {
        retired_.push_back(std::move(current_));
        current_ = std::move(next);
        lastError_.clear();
        outcome.reloaded = true;
    } else {
        ++failedReloads_;
        lastError_ = outcome.error;
        lastErrorAt_ = std::chrono::system_clock::now();
    }
    outcome.serving = current_;
    return outcome;
}

uint64_t ServedData::reloads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reloads_;
}

uint64_t ServedData::failedReloads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failedReloads_;
}

std::string ServedData::HealthJson() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("status");
    writer.String("ready");
    writer.Key("data");
    writer.StartObject();
    writer.Key("directory");
    writer.String(options_.dataDirectory.c_str());
    writer.Key("generation");
    writer.Uint64(current_->generation);
    writer.Key("loaded");
    writer.String(UtcText(current_->loadedAt).c_str());
    writer.EndObject();
    writer.Key("reloads");
    writer.Uint64(reloads_);
    writer.Key("failedReloads");
    writer.Uint64(failedReloads_);
    if (!lastError_.empty()) {
        writer.Key("lastReload");
        writer.StartObject();
        writer.Key("failed");
        writer.String(UtcText(lastErrorAt_).c_str());
        writer.Key("error");
        writer.String(lastError_.c_str());
        writer.Key("serving");
        writer.String("the data set loaded before it");
        writer.EndObject();
    }
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

void ServedData::ReleaseRetired(const std::function<bool(uint64_t)>& stillTouched) {
    std::vector<std::shared_ptr<const DataSet>> released;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto entry = retired_.begin(); entry != retired_.end();) {
            if (entry->use_count() == 1 && !stillTouched((*entry)->generation)) {
                released.push_back(std::move(*entry));
                entry = retired_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    // Unloaded outside the lock.
}

}  // namespace korvel::cli
