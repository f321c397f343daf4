#include "cli/serve_client.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace korvel::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct HttpClient::State {
    net::io_context context;
    tcp::socket socket{context};
    boost::beast::flat_buffer buffer;
    // A streamed response being read line by line.
    std::unique_ptr<http::response_parser<http::buffer_body>> streaming;
    std::string pending;
};

HttpClient::HttpClient(int port) : state_(std::make_unique<State>()) {
    boost::system::error_code error;
    state_->socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                           error);
    timeval limit{10, 0};
    setsockopt(state_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(state_->socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

HttpClient::~HttpClient() = default;

bool HttpClient::Send(const std::string& bytes) {
    boost::system::error_code error;
    net::write(state_->socket, net::buffer(bytes), error);
    return !error;
}

HttpReply HttpClient::Read() {
    HttpReply reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code error;
    http::read(state_->socket, state_->buffer, parser, error);
    if (error) {
        return reply;
    }
    const auto& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        std::string name(field.name_string());
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        reply.headers[name] = std::string(field.value());
    }
    reply.body = response.body();
    return reply;
}

std::string HttpClient::ReadLine() {
    State& state = *state_;
    boost::system::error_code error;
    if (!state.streaming) {
        state.streaming = std::make_unique<http::response_parser<http::buffer_body>>();
        state.streaming->body_limit(boost::none);
        http::read_header(state.socket, state.buffer, *state.streaming, error);
        if (error) {
            return {};
        }
    }
    for (;;) {
        const size_t feed = state.pending.find('\n');
        if (feed != std::string::npos) {
            std::string line = state.pending.substr(0, feed);
            state.pending.erase(0, feed + 1);
            return line;
        }
        if (state.streaming->is_done()) {
            return {};
        }
        char chunk[4096];
        auto& body = state.streaming->get().body();
        body.data = chunk;
        body.size = sizeof(chunk);
        http::read_some(state.socket, state.buffer, *state.streaming, error);
        if (error && error != http::error::need_buffer) {
            return {};
        }
        state.pending.append(chunk, sizeof(chunk) - state.streaming->get().body().size);
    }
}

std::string HttpRequest(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& contentType, const std::vector<std::string>& headers) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const std::string& header : headers) {
        text += header + "\r\n";
    }
    if (method == "POST") {
        text += "Content-Type: " + contentType +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

ServeProcess::ServeProcess(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"serve", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    signal(SIGPIPE, SIG_IGN);
    command_.Start(all);
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::smatch match;
        const std::string log = command_.ErrorSoFar();
        if (std::regex_search(log, match, listening)) {
            port_ = std::stoi(match[1]);
            return;
        }
        if (ReadFile("/proc/" + std::to_string(command_.pid()) + "/stat").find(") Z ") !=
            std::string::npos) {
            break;  // ended: Stop tells how
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ServeProcess::~ServeProcess() {
    if (!stopped_) {
        Stop(SIGKILL);
    }
}

CommandResult ServeProcess::Stop(int signal) {
    stopped_ = true;
    command_.Signal(signal);
    // Killed if it has not ended in time, so that Wait returns.
    std::atomic<bool> ended{false};
    const pid_t pid = command_.pid();
    std::thread watchdog([&] {
        for (int waited = 0; waited < 300 && !ended.load(); ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ended.load()) {
            kill(pid, SIGKILL);
        }
    });
    CommandResult result = command_.Wait();
    ended.store(true);
    watchdog.join();
    return result;
}

bool ServeProcess::WaitForLog(const std::string& text, size_t times) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const std::string log = command_.ErrorSoFar();
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        if (found >= times) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string Curl(const std::vector<std::string>& arguments, int& status) {
    std::string command = "curl --silent --show-error --max-time 60";
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        out.append(chunk, n);
    }
    const int ended = pclose(pipe);
    status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return out;
}

}  // namespace korvel::testing
