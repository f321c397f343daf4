#include "cli/service_metrics.h"

#include <cstdio>

namespace korvel::cli {

namespace {

constexpr const char* kErrorNames[] = {
    "bad_request", "unauthorized", "body_too_large", "header_too_large",
    "timeout",     "overloaded",   "not_a_request",  "unanswered",
};
static_assert(std::size(kErrorNames) == static_cast<size_t>(ServiceMetrics::Error::kCount));

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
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
    text +=
        "# HELP korvel_http_requests_total HTTP requests answered, by path and status.\n"
        "# TYPE korvel_http_requests_total counter\n";
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [key, count] : requests_) {
            text += "korvel_http_requests_total{path=\"" + key.first + "\",status=\"" +
                    std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
        }
    }
    text +=
        "# HELP korvel_spells_total Spells grouped.\n"
        "# TYPE korvel_spells_total counter\n"
        "korvel_spells_total " +
        std::to_string(spells_.load(std::memory_order_relaxed)) + "\n";
    text +=
        "# HELP korvel_errors_total Errors, by kind.\n"
        "# TYPE korvel_errors_total counter\n";
    for (size_t kind = 0; kind < errors_.size(); ++kind) {
        text += std::string("korvel_errors_total{kind=\"") + kErrorNames[kind] + "\"} " +
                std::to_string(errors_[kind].load(std::memory_order_relaxed)) + "\n";
    }
    text +=
        "# HELP korvel_group_request_duration_seconds Time of POST /group requests.\n"
        "# TYPE korvel_group_request_duration_seconds histogram\n";
    uint64_t cumulative = 0;
    for (size_t bucket = 0; bucket <= kBuckets.size(); ++bucket) {
        cumulative += latency_[bucket].load(std::memory_order_relaxed);
        const std::string bound = bucket < kBuckets.size() ? Number(kBuckets[bucket]) : "+Inf";
        text += "korvel_group_request_duration_seconds_bucket{le=\"" + bound + "\"} " +
                std::to_string(cumulative) + "\n";
    }
    text += "korvel_group_request_duration_seconds_sum " +
            Number(static_cast<double>(latencyNanoseconds_.load(std::memory_order_relaxed)) / 1e9) +
            "\n";
    text += "korvel_group_request_duration_seconds_count " + std::to_string(cumulative) + "\n";
    text +=
        "# HELP korvel_open_connections Connections open now.\n"
        "# TYPE korvel_open_connections gauge\n"
        "korvel_open_connections " +
        std::to_string(connections_.load(std::memory_order_relaxed)) + "\n";
    text +=
        "# HELP korvel_data_set_generation The data set in service: 1 for the first, one more "
        "per successful reload.\n"
        "# TYPE korvel_data_set_generation gauge\n"
        "korvel_data_set_generation " +
        std::to_string(data.generation) + "\n";
    text +=
        "# HELP korvel_data_set_loaded_timestamp_seconds When the data set in service was "
        "loaded (Unix time).\n"
        "# TYPE korvel_data_set_loaded_timestamp_seconds gauge\n"
        "korvel_data_set_loaded_timestamp_seconds " +
        Number(data.loadedAt) + "\n";
    text +=
        "# HELP korvel_reloads_total Reloads, by result.\n"
        "# TYPE korvel_reloads_total counter\n"
        "korvel_reloads_total{result=\"ok\"} " +
        std::to_string(data.reloads - data.failedReloads) +
        "\n"
        "korvel_reloads_total{result=\"failed\"} " +
        std::to_string(data.failedReloads) + "\n";
    return text;
}

}  // namespace korvel::cli
