// Load test of `korvel serve`: spells per second and latency percentiles of
// POST /group at 1 and 8 connections, against `korvel group` on the same
// spells with as many jobs, timed in the same run; then the same load while
// the data is reloaded every few hundred milliseconds, counting every
// request that failed or whose answer changed.
//
//   korvel_serve_load --data DIR --key-file F --requests FILE
//       [--korvel build/korvel] [--connections "1 8"] [--seconds 5] [--rounds 3]
//
// Each client is one thread with one kept-alive connection, sending one spell
// per request and waiting for its answer (a closed loop), starting at its own
// place in the file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

extern char** environ;

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The argument vector of posix_spawn, pointing into arguments.
std::vector<char*> Argv(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Runs a command to its end; its standard output and error go to /dev/null.
double TimeCommand(const std::vector<std::string>& arguments) {
    std::vector<char*> argv = Argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// korvel serve on a free port; its standard error is read for the port.
class Server {
  public:
    Server(const std::string& korvel, const std::string& data, const std::string& key,
           unsigned threads) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const std::vector<std::string> arguments = {
            korvel,     "serve",       "--data",  data,        "--key-file",           key,
            "--listen", "127.0.0.1:0", "--quiet", "--threads", std::to_string(threads)};
        std::vector<char*> argv = Argv(arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + korvel);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        log_ = fdopen(pipeFds[0], "r");
        char line[4096];
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        while (std::fgets(line, sizeof(line), log_) != nullptr) {
            std::cmatch match;
            if (std::regex_search(line, match, listening)) {
                port_ = std::stoi(match[1]);
                break;
            }
        }
        if (port_ == 0) {
            throw std::runtime_error("korvel serve did not start");
        }
        // The rest of its standard error is drained, so it never blocks.
        drain_ = std::thread([this] {
            char rest[4096];
            while (std::fgets(rest, sizeof(rest), log_) != nullptr) {
            }
        });
    }
    ~Server() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        drain_.join();
        std::fclose(log_);
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
    std::FILE* log_ = nullptr;
    std::thread drain_;
};

struct Connection {
    explicit Connection(int port) {
        socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        socket.set_option(tcp::no_delay(true));
    }
    // The answer's status (0 when the connection failed) and body.
    int Post(const std::string& target, const std::string& body, std::string& answer) {
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/json");
        request.body() = body;
        request.prepare_payload();
        boost::system::error_code error;
        http::write(socket, request, error);
        if (error) {
            return 0;
        }
        http::response<http::string_body> response;
        http::read(socket, buffer, response, error);
        if (error) {
            return 0;
        }
        answer = std::move(response.body());
        return static_cast<int>(response.result_int());
    }

    net::io_context context;
    tcp::socket socket{context};
    boost::beast::flat_buffer buffer;
};

struct LoadResult {
    uint64_t requests = 0;
    uint64_t failed = 0;   // no answer, or not 200
    uint64_t changed = 0;  // an answer other than the first one to the same spell
    double seconds = 0;
    std::vector<double> latencies;  // seconds, sorted
    double Percentile(double p) const {
        if (latencies.empty()) {
            return 0;
        }
        const size_t at =
            std::min(latencies.size() - 1, static_cast<size_t>(p / 100.0 * latencies.size()));
        return latencies[at];
    }
};

// `connections` clients for `seconds`; answers are compared with expected
// when it is not empty.
LoadResult Load(int port, const std::vector<std::string>& requests, unsigned connections,
                double seconds, const std::vector<std::string>& expected) {
    std::atomic<bool> stop{false};
    std::vector<LoadResult> results(connections);
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (unsigned client = 0; client < connections; ++client) {
        clients.emplace_back([&, client] {
            LoadResult& result = results[client];
            Connection connection(port);
            std::string answer;
            size_t index = client * requests.size() / connections;
            while (!stop.load(std::memory_order_relaxed)) {
                const auto sent = Clock::now();
                const int status = connection.Post("/group", requests[index], answer);
                result.latencies.push_back(
                    std::chrono::duration<double>(Clock::now() - sent).count());
                ++result.requests;
                if (status != 200) {
                    ++result.failed;
                    if (status == 0) {
                        return;
                    }
                } else if (!expected.empty() && answer != expected[index]) {
                    ++result.changed;
                }
                index = (index + 1) % requests.size();
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread& client : clients) {
        client.join();
    }
    LoadResult total;
    total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (LoadResult& result : results) {
        total.requests += result.requests;
        total.failed += result.failed;
        total.changed += result.changed;
        total.latencies.insert(total.latencies.end(), result.latencies.begin(),
                               result.latencies.end());
    }
    std::sort(total.latencies.begin(), total.latencies.end());
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Load test of korvel serve against korvel group on the same spells"};
    std::string korvel = "build/korvel", data, key, requestsFile, connectionsList = "1 8";
    double seconds = 5;
    unsigned rounds = 3;
    unsigned reloadEveryMs = 200;
    app.add_option("--korvel", korvel, "The command")->capture_default_str();
    app.add_option("--data", data, "Data directory")->required();
    app.add_option("--key-file", key, "Key file of the data")->required();
    app.add_option("--requests", requestsFile, "JSON Lines file of requests")->required();
    app.add_option("--connections", connectionsList, "Numbers of clients")->capture_default_str();
    app.add_option("--seconds", seconds, "Time of each load run")->capture_default_str();
    app.add_option("--rounds", rounds, "Rounds of every run")->capture_default_str();
    app.add_option("--reload-every-ms", reloadEveryMs, "Reload interval in the reload run")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    if (data.back() != '/') {
        data += '/';
    }
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> requests = ReadLines(requestsFile);
    std::vector<unsigned> connections;
    std::istringstream list(connectionsList);
    for (unsigned count; list >> count;) {
        connections.push_back(count);
    }
    // An empty input times what korvel group does besides grouping.
    const std::string empty = "/tmp/korvel-serve-load-empty.jsonl";
    std::ofstream(empty).close();

    std::printf("%zu distinct spells; %u rounds of %.1f s; best round counts\n", requests.size(),
                rounds, seconds);
    std::printf("%-5s %14s %14s %7s %9s %9s %9s %9s %9s\n", "conns", "serve spells/s",
                "group spells/s", "ratio", "p50 ms", "p90 ms", "p99 ms", "p99.9 ms", "max ms");
    // Spells a second of korvel group with that many jobs: its time on the
    // requests less its time on no input.
    const auto groupRate = [&](unsigned jobs) {
        std::vector<std::string> group = {
            korvel, "group",    "-q", "--data", data, "--key-file", key, "-j", std::to_string(jobs),
            "-o",   "/dev/null"};
        std::vector<std::string> withEmpty = group;
        withEmpty.push_back(empty);
        group.push_back(requestsFile);
        const double full = TimeCommand(group);
        const double setUp = TimeCommand(withEmpty);
        return static_cast<double>(requests.size()) / (full - setUp);
    };
    for (const unsigned count : connections) {
        double bestServe = 0, bestGroup = 0;
        LoadResult bestLoad;
        for (unsigned round = 0; round < rounds; ++round) {
            // The baseline and the service in turn, so a change of load on
            // the machine touches both alike.
            bestGroup = std::max(bestGroup, groupRate(count));

            const Server server(korvel, data, key, count);
            Load(server.port(), requests, count, 0.5, {});  // warm-up
            LoadResult load = Load(server.port(), requests, count, seconds, {});
            const double rate = static_cast<double>(load.requests) / load.seconds;
            if (rate > bestServe) {
                bestServe = rate;
                bestLoad = std::move(load);
            }
        }
        std::printf("%-5u %14.0f %14.0f %7.2f %9.3f %9.3f %9.3f %9.3f %9.3f\n", count, bestServe,
                    bestGroup, bestServe / bestGroup, bestLoad.Percentile(50) * 1e3,
                    bestLoad.Percentile(90) * 1e3, bestLoad.Percentile(99) * 1e3,
                    bestLoad.Percentile(99.9) * 1e3, bestLoad.latencies.back() * 1e3);
        if (bestLoad.failed != 0) {
            std::printf("      %llu requests failed\n",
                        static_cast<unsigned long long>(bestLoad.failed));
        }
    }

    // The whole file as one JSON Lines request, sent by curl (which reads the
    // streamed answer while it sends), against korvel group with one job:
    // the service groups one request's lines in one thread.
    {
        double bestServe = 0, bestGroup = 0;
        for (unsigned round = 0; round < rounds; ++round) {
            bestGroup = std::max(bestGroup, groupRate(1));
            const Server server(korvel, data, key, 1);
            const double sent = TimeCommand(
                {"/usr/bin/curl", "--silent", "--fail", "--data-binary", "@" + requestsFile, "-H",
                 "Content-Type: application/x-ndjson", "-o", "/dev/null",
                 "http://127.0.0.1:" + std::to_string(server.port()) + "/group"});
            bestServe = std::max(bestServe, static_cast<double>(requests.size()) / sent);
        }
        std::printf(
            "one JSON Lines request of all spells (curl): %.0f spells/s; korvel group -j 1: "
            "%.0f spells/s; ratio %.2f\n",
            bestServe, bestGroup, bestServe / bestGroup);
    }

    // Reloads under load: every answer must be the one given before.
    const unsigned count = connections.back();
    const Server server(korvel, data, key, count);
    std::vector<std::string> expected;
    {
        Connection connection(server.port());
        for (const std::string& request : requests) {
            std::string answer;
            connection.Post("/group", request, answer);
            expected.push_back(answer);
        }
    }
    std::atomic<bool> stop{false};
    unsigned reloads = 0, failedReloads = 0;
    std::thread reloader([&] {
        Connection connection(server.port());
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reloadEveryMs));
            std::string answer;
            ++reloads;
            if (connection.Post("/reload", {}, answer) != 200) {
                ++failedReloads;
            }
        }
    });
    const LoadResult load = Load(server.port(), requests, count, seconds, expected);
    stop.store(true);
    reloader.join();
    std::printf(
        "reloads under load (%u conns, one every %u ms): %u reloads (%u failed); %llu requests "
        "at %.0f spells/s, %llu failed, %llu answers changed; p99 %.3f ms, max %.3f ms\n",
        count, reloadEveryMs, reloads, failedReloads,
        static_cast<unsigned long long>(load.requests),
        static_cast<double>(load.requests) / load.seconds,
        static_cast<unsigned long long>(load.failed), static_cast<unsigned long long>(load.changed),
        load.Percentile(99) * 1e3, load.latencies.empty() ? 0.0 : load.latencies.back() * 1e3);
    return load.failed == 0 && load.changed == 0 && failedReloads == 0 ? 0 : 1;
}
