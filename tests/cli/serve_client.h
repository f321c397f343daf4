#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/korvel_command.h"

namespace korvel::testing {

// One HTTP response as the test's client read it.
struct HttpReply {
    int status = 0;                              // 0 when no response came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A connection to the service, made with Boost.Beast's client side; every
// read and write gives up after a few seconds, so no test can hang on it.
class HttpClient {
  public:
    explicit HttpClient(int port);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends bytes as they are.
    bool Send(const std::string& bytes);
    // Reads one response; status 0 when the connection ended or timed out.
    HttpReply Read();
    // One line of a streamed body, read without waiting for the rest; empty
    // when none came.
    std::string ReadLine();
    HttpReply Exchange(const std::string& bytes) {
        Send(bytes);
        return Read();
    }

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// An HTTP/1.1 request text.
std::string HttpRequest(const std::string& method, const std::string& path,
                        const std::string& body = {},
                        const std::string& contentType = "application/json",
                        const std::vector<std::string>& headers = {});

// `korvel serve` on a free loopback port, stopped when the object goes.
class ServeProcess {
  public:
    // arguments follow serve --listen 127.0.0.1:0; waits for "listening on".
    explicit ServeProcess(const std::vector<std::string>& arguments);
    ~ServeProcess();

    int port() const { return port_; }
    pid_t pid() const { return command_.pid(); }
    std::string Log() const { return command_.ErrorSoFar(); }
    void Signal(int signal) const { command_.Signal(signal); }
    // Sends the signal and waits (killing it after a while) for the end.
    CommandResult Stop(int signal);
    // Waits for the log to contain text so many times; false after a while.
    bool WaitForLog(const std::string& text, size_t times = 1) const;

  private:
    KorvelCommand command_;
    int port_ = 0;
    bool stopped_ = false;
};

// curl with the arguments (and a time limit); stdout, and the exit status
// in status.
std::string Curl(const std::vector<std::string>& arguments, int& status);

}  // namespace korvel::testing
