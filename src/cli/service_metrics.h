#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace korvel::cli {

// What the service has done, for GET /metrics in the Prometheus text format:
// requests by path and status, spells, errors by kind and the latency of
// grouping requests. Any thread may add to it.
class ServiceMetrics {
  public:
    // The kinds of errors counted.
    enum class Error {
        kBadRequest,      // malformed HTTP, or a body that is not a request
        kUnauthorized,    // missing or wrong token
        kBodyTooLarge,    // a body or a JSON Lines line over the limit
        kHeaderTooLarge,  // the request header over the limit
        kTimeout,         // the request did not arrive in time
        kOverloaded,      // too many connections
        kNotRequestLine,  // a JSON Lines line that is not a request
        kUnanswered,      // the plug-in gave no answer
        kCount
    };

    void AddRequest(const std::string& path, unsigned status);
    void AddError(Error kind, uint64_t count = 1);
    void AddSpells(uint64_t count) { spells_.fetch_add(count, std::memory_order_relaxed); }
    // The time a grouping request took, from its first byte to its last.
    void AddGroupingLatency(double seconds);
    void ConnectionOpened() { connections_.fetch_add(1, std::memory_order_relaxed); }
    void ConnectionClosed() { connections_.fetch_sub(1, std::memory_order_relaxed); }
    int64_t openConnections() const { return connections_.load(std::memory_order_relaxed); }

    // The data set part is given by the caller: generation, load time (Unix
    // seconds) and the reload counts.
    struct DataSetFigures {
        uint64_t generation = 0;
        double loadedAt = 0;
        uint64_t reloads = 0;
        uint64_t failedReloads = 0;
    };
    std::string Text(const DataSetFigures& data) const;

    // Upper bounds of the latency histogram's buckets, in seconds.
    static constexpr std::array<double, 14> kBuckets = {
        0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5, 30};

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, unsigned>, uint64_t> requests_;
    std::array<std::atomic<uint64_t>, static_cast<size_t>(Error::kCount)> errors_{};
    std::atomic<uint64_t> spells_{0};
    std::array<std::atomic<uint64_t>, kBuckets.size() + 1> latency_{};
    std::atomic<uint64_t> latencyNanoseconds_{0};
    std::atomic<int64_t> connections_{0};
};

}  // namespace korvel::cli
