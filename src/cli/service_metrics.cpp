#include "cli/service_metrics.h"

#include <cstdio>

namespace korvel::cli {

namespace {

constexpr const char* kErrorNames[] = {
    "bad_request", "unauthorized", "body_too_large", "header_too_large",
    "timeout",     "overloaded",   "not_a_request",  "unanswered",
};
static_assert(std::size(kErrorNames) == static_cast<size_t>(ServiceMetrics::Error::kCount));

// A bucket bound or a sum: as few digits as say it.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

// A Unix time to the millisecond.
std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

}  // namespace

void ServiceMetrics::AddRequest(const std::string& path, unsigned status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++requests_[{path, status}];
}

void ServiceMetrics::AddError(Error kind, uint64_t count) {
    errors_[static_cast<size_t>(kind)].fetch_add(count, std::memory_order_relaxed);
}

void ServiceMetrics::AddGroupingLatency(double seconds) {
    size_t bucket = 0;
    while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) {
        ++bucket;
    }
    latency_[bucket].fetch_add(1, std::memory_order_relaxed);
    latencyNanoseconds_.fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed);
}

std::string ServiceMetrics::Text(const DataSetFigures& data) const {
    std::string text;
    // A metric family's help and type lines.
    const auto family = [&text](const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    const auto sample = [&text](const std::string& name, const std::string& value) {
        text += name + " " + value + "\n";
    };
    family("korvel_http_requests_total", "counter", "HTTP requests answered, by path and status.");
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [key, count] : requests_) {
            sample("korvel_http_requests_total{path=\"" + key.first + "\",status=\"" +
                       std::to_string(key.second) + "\"}",
                   std::to_string(count));
        }
    }
    family("korvel_spells_total", "counter", "Spells grouped.");
    sample("korvel_spells_total", std::to_string(spells_.load(std::memory_order_relaxed)));
    family("korvel_errors_total", "counter", "Errors, by kind.");
    for (size_t kind = 0; kind < errors_.size(); ++kind) {
        sample(std::string("korvel_errors_total{kind=\"") + kErrorNames[kind] + "\"}",
               std::to_string(errors_[kind].load(std::memory_order_relaxed)));
    }
    family("korvel_group_request_duration_seconds", "histogram", "Time of POST /group requests.");
    uint64_t cumulative = 0;
    for (size_t bucket = 0; bucket <= kBuckets.size(); ++bucket) {
        cumulative += latency_[bucket].load(std::memory_order_relaxed);
        const std::string bound = bucket < kBuckets.size() ? Number(kBuckets[bucket]) : "+Inf";
        sample("korvel_group_request_duration_seconds_bucket{le=\"" + bound + "\"}",
               std::to_string(cumulative));
    }
    sample("korvel_group_request_duration_seconds_sum",
           Number(static_cast<double>(latencyNanoseconds_.load(std::memory_order_relaxed)) / 1e9));
    sample("korvel_group_request_duration_seconds_count", std::to_string(cumulative));
    family("korvel_open_connections", "gauge", "Connections open now.");
    sample("korvel_open_connections", std::to_string(connections_.load(std::memory_order_relaxed)));
    family("korvel_data_set_generation", "gauge",
           "The data set in service: 1 for the first, one more per successful reload.");
    sample("korvel_data_set_generation", std::to_string(data.generation));
    family("korvel_data_set_loaded_timestamp_seconds", "gauge",
           "When the data set in service was loaded (Unix time).");
    sample("korvel_data_set_loaded_timestamp_seconds", Seconds(data.loadedAt));
    family("korvel_reloads_total", "counter", "Reloads, by result.");
    sample("korvel_reloads_total{result=\"ok\"}",
           std::to_string(data.reloads - data.failedReloads));
    sample("korvel_reloads_total{result=\"failed\"}", std::to_string(data.failedReloads));
    return text;
}

}  // namespace korvel::cli
