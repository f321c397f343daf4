#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cli/bearer_token.h"
#include "cli/served_data.h"
#include "cli/service_metrics.h"

namespace korvel::cli {

// The limits of what one client may ask of the service.
struct ServiceLimits {
    // A single request's body; for a JSON Lines body, each line.
    uint64_t maxBodyBytes = 64ull << 20;
    uint32_t maxHeaderBytes = 16u << 10;
    unsigned maxConnections = 128;
    // Time for a request's header (and a single request's body) to arrive;
    // a JSON Lines body may take as long as it needs, as long as no read or
    // write waits longer than this. Also how long a connection may wait idle
    // for its next request.
    std::chrono::milliseconds requestTimeout{30000};
};

struct ServiceOptions {
    std::string listen = "127.0.0.1:8080";
    // At most this many requests (or batches of JSON Lines) grouped at once.
    unsigned threads = 0;  // 0: one per core
    ServiceLimits limits;
    std::optional<BearerToken> token;
    bool accessLog = true;
};

// Grouping over HTTP/1.1: POST /group and /explain, GET /schema, /health,
// /metrics and POST /reload. Each connection has a thread of its own, which calls the
// plug-in directly; a connection whose thread called a data set that has
// since been replaced moves to a fresh thread between requests, so that the
// old copy of the plug-in, whose per-thread state lives until its callers'
// threads end, can be unloaded.
class HttpService {
  public:
    // Binds the address; throws SetupError when it cannot.
    HttpService(ServedData& data, ServiceOptions options);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // The address bound, "HOST:PORT", with the port chosen when 0 was asked.
    std::string address() const;

    // Accepts and serves until stop is set; then stops accepting, lets each
    // connection finish the request it is on and returns.
    void Run(const std::atomic<bool>& stop);

    // What the connections share.
    struct Shared;
    // A connection's thread and the data sets it called.
    struct Worker {
        std::thread thread;
        std::set<uint64_t> touched;
        bool refusing = false;  // only answers 503 and closes
        bool finished = false;
    };

  private:
    void Start(boost::asio::ip::tcp::socket socket, bool overloaded);
    void Reap(bool all);

    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace korvel::cli
