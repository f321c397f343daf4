// korvel serve, driven over HTTP by curl and by the test's own client.
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <korvel/korvel.h>

#include "cli/cli_fixture.h"
#include "cli/serve_client.h"
#include "support/demo_data.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sanitizers keep freed memory aside and add their own, so the server's
// peak memory says nothing about what it holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// The same spell's answer with the output codes of the small data set
// changed, so that answers tell which data set gave them.
DataFiles ChangedFiles() {
    DataFiles files = SmallDataFiles();
    files.serviceLineToOutputCode = "SL1,Q1\nSL2,Q2\nNCBSL1,M1\n";
    return files;
}

// What CS_Process answers with these data files.
std::vector<std::string> PluginAnswers(const DataFiles& files,
                                       const std::vector<std::string>& requests) {
    const DataDir data(files);
    const PluginLibrary plugin;
    EXPECT_TRUE(plugin.Prepare(data.path(), kTestKey));
    std::vector<std::string> answers;
    for (const std::string& request : requests) {
        answers.push_back(plugin.Process(request.c_str()));
    }
    return answers;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

class Serve : public ::testing::Test {
  protected:
    Serve() : data_(SmallDataFiles()) {
        keyFile_ = dir_.Write("key", std::string(kTestKey) + "\n");
    }

    std::vector<std::string> Arguments(const DataDir& data, std::vector<std::string> more = {}) {
        std::vector<std::string> all = {"--data", data.path(), "--key-file", keyFile_};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    std::vector<std::string> Arguments(std::vector<std::string> more = {}) {
        return Arguments(data_, std::move(more));
    }

    TempDir dir_;
    DataDir data_;
    std::string keyFile_;
};

TEST_F(Serve, AnswersTheDemoSpellsAsCsProcessDoes) {
    const DataDir demo(DemoFiles());
    const std::vector<std::string> requests = DemoRequests();
    const std::vector<std::string> expected = PluginAnswers(DemoFiles(), requests);
    ServeProcess server(Arguments(demo));
    ASSERT_NE(server.port(), 0) << server.Log();

    // One request per spell, all on one kept-alive connection.
    HttpClient client(server.port());
    for (size_t index = 0; index < requests.size(); ++index) {
        const HttpReply reply = client.Exchange(HttpRequest("POST", "/group", requests[index]));
        ASSERT_EQ(reply.status, 200) << requests[index];
        EXPECT_EQ(reply.headers.at("content-type"), "application/json");
        EXPECT_EQ(reply.body, expected[index]);
    }

    // All of them as one JSON Lines body, sent by curl.
    const std::string lines = dir_.Write("spells.jsonl", JoinLines(requests));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    int status = 0;
    const std::string streamed = Curl(
        {"--data-binary", "@" + lines, "-H", "Content-Type: application/x-ndjson", url + "/group"},
        status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(streamed, JoinLines(expected));
    // And one of them by curl as a single request.
    EXPECT_EQ(Curl({"--data-binary", requests[0], url + "/group"}, status), expected[0]);

    // The schema is the plug-in's.
    const DataDir schemaData(DemoFiles());
    const PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(schemaData.path(), kTestKey));
    EXPECT_EQ(Curl({url + "/schema"}, status), plugin.Schema());

    const std::string metrics = Curl({url + "/metrics"}, status);
    EXPECT_THAT(metrics,
                HasSubstr("korvel_spells_total " + std::to_string(2 * requests.size() + 1) + "\n"));
    EXPECT_THAT(metrics, HasSubstr("korvel_http_requests_total{path=\"/group\",status=\"200\"} " +
                                   std::to_string(requests.size() + 2) + "\n"));
    EXPECT_THAT(metrics, HasSubstr("korvel_data_set_generation 1\n"));
    EXPECT_THAT(metrics, HasSubstr("korvel_group_request_duration_seconds_count " +
                                   std::to_string(requests.size() + 2) + "\n"));
    EXPECT_EQ(server.Stop(SIGTERM).exitStatus, 0);
}

TEST_F(Serve, ExplainsARequestAsTheTraceExportDoes) {
    // A diagnosis that is valid but not in the rule's list: a rule that does
    // not hold, which only the trace of every rule tried shows.
    DataFiles files = SmallDataFiles();
    files.validationLists += "ICD,B001\n";
    const DataDir data(files);
    const PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(data.path(), kTestKey));
    const auto explain = reinterpret_cast<int32_t (*)(const char*, int32_t, char*, uint64_t)>(
        plugin.Symbol("KORVEL_Explain"));
    ASSERT_NE(explain, nullptr);
    const auto trace = [&](const std::string& request, int32_t options) {
        std::vector<char> buffer(1 << 20);
        const int32_t length = explain(request.c_str(), options, buffer.data(), buffer.size());
        EXPECT_GT(length, 0);
        EXPECT_LT(static_cast<size_t>(length), buffer.size());
        return std::string(buffer.data(), static_cast<size_t>(length));
    };
    ServeProcess server(Arguments(data));
    HttpClient client(server.port());
    struct Case {
        const char* target;
        int32_t options;
    };
    for (const Case c : {Case{"/explain", 0}, Case{"/explain?all=1", KORVEL_EXPLAIN_ALL}}) {
        SCOPED_TRACE(c.target);
        for (const std::string& request : {ApcRequest("S1", "B001"), NacRequest("N1")}) {
            const HttpReply reply = client.Exchange(HttpRequest("POST", c.target, request));
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, trace(request, c.options));
        }
    }
    EXPECT_NE(trace(ApcRequest("S1", "B001"), 0),
              trace(ApcRequest("S1", "B001"), KORVEL_EXPLAIN_ALL));
    const HttpReply refused = client.Exchange(HttpRequest("POST", "/explain", "[1]"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_THAT(refused.body, HasSubstr("not a grouping request"));
    EXPECT_EQ(server.Stop(SIGTERM).exitStatus, 0);
}

TEST_F(Serve, StreamsAJsonLinesBodyLineByLine) {
    // Each line's answer comes while the body is still being sent: the next
    // line is sent only once the answer of the one before has come.
    ServeProcess server(Arguments({"--max-body-bytes", "2000"}));
    HttpClient client(server.port());
    ASSERT_TRUE(
        client.Send("POST /group HTTP/1.1\r\nHost: x\r\nContent-Type: "
                    "application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const auto chunk = [](const std::string& text) {
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", text.size());
        return size + text + "\r\n";
    };
    for (int index = 0; index < 20; ++index) {
        const std::string id = "S" + std::to_string(index);
        ASSERT_TRUE(client.Send(chunk(ApcRequest(id) + "\n")));
        EXPECT_EQ(client.ReadLine(), ApcResponse(id));
    }
    // A line over the limit is answered with an error of its own and
    // skipped; the lines after it are grouped.
    client.Send(chunk("{\"Group\":\"APC\",\"Spell\":{\"Id\":\"" + std::string(3000, 'x') +
                      "\"}}\n" + NacRequest("N1") + "\nnot json\n"));
    client.Send("0\r\n\r\n");
    EXPECT_EQ(client.ReadLine(),
              "{\"error\":\"this line is longer than 2000 bytes and was not grouped\"}");
    EXPECT_EQ(client.ReadLine(), NacResponse("N1"));
    EXPECT_EQ(client.ReadLine(), "{}");
    EXPECT_EQ(client.ReadLine(), "");
}

TEST_F(Serve, StreamsALargeBodyInBoundedMemory) {
    // 200 000 spells (some 80 MB), each line far below the limit while the
    // body is far above it; the server's peak memory stays far below the
    // body's size.
    constexpr int kSpells = 200000;
    std::string body;
    for (int index = 0; index < kSpells; ++index) {
        body += ApcRequest("S" + std::to_string(index)) + "\n";
    }
    const std::string file = dir_.Write("large.jsonl", body);
    ServeProcess server(Arguments({"--max-body-bytes", "4096", "--quiet"}));
    const auto peak = [&] {
        const std::string status = ReadFile("/proc/" + std::to_string(server.pid()) + "/status");
        const size_t at = status.find("VmHWM:");
        return std::stoull(status.substr(at + 6)) * 1024;
    };
    const uint64_t before = peak();
    int curlStatus = 0;
    const std::string out =
        Curl({"--data-binary", "@" + file, "-H", "Content-Type: application/x-ndjson",
              "http://127.0.0.1:" + std::to_string(server.port()) + "/group"},
             curlStatus);
    ASSERT_EQ(curlStatus, 0);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kSpells));
    EXPECT_EQ(lines.front(), ApcResponse("S0"));
    EXPECT_EQ(lines.back(), ApcResponse("S" + std::to_string(kSpells - 1)));
    if (kMemoryMeasurable) {
        EXPECT_LT(peak() - before, body.size() / 4) << "before " << before;
    }
    EXPECT_EQ(server.Stop(SIGTERM).exitStatus, 0);
}

TEST_F(Serve, EachLimitHasItsOwnAnswerAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* says;
    };
    const std::string big(5000, ' ');
    const Case cases[] = {
        {"a body over the limit", HttpRequest("POST", "/group", ApcRequest("S1") + big), 413,
         "larger than 4096 bytes"},
        {"a header over the limit",
         HttpRequest("GET", "/health", {}, {}, {"X-Filler: " + std::string(3000, 'x')}), 431,
         "header is larger than 2048"},
        {"not HTTP", "hello there\r\n\r\n", 400, "malformed"},
        {"a bad content length", "POST /group HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n",
         400, "malformed"},
        {"a body that is not a request", HttpRequest("POST", "/group", "{\"Spell\":{}}"), 400,
         "not a grouping request"},
        {"a body that is not JSON", HttpRequest("POST", "/group", "Group=APC"), 400,
         "not a grouping request"},
        {"an unknown path", HttpRequest("GET", "/nothing"), 404, "no such endpoint"},
        {"a wrong method", HttpRequest("GET", "/group"), 405, "takes POST"},
        {"a header that never ends", "GET /health HTTP/1.1\r\nHost: x\r\n", 408,
         "did not arrive within 500 ms"},
        {"a body that never comes",
         "POST /group HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{", 408,
         "did not arrive within 500 ms"},
    };
    ServeProcess server(Arguments(
        {"--max-body-bytes", "4096", "--max-header-bytes", "2048", "--request-timeout", "0.5"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(server.port());
        const HttpReply reply = client.Exchange(c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_THAT(reply.body, HasSubstr(c.says));
        // The server answers the next client as ever.
        HttpClient next(server.port());
        EXPECT_EQ(next.Exchange(HttpRequest("POST", "/group", ApcRequest("S2"))).body,
                  ApcResponse("S2"));
    }
    // Paths of the client's choosing share one label.
    int status = 0;
    EXPECT_THAT(Curl({"http://127.0.0.1:" + std::to_string(server.port()) + "/metrics"}, status),
                HasSubstr("korvel_http_requests_total{path=\"other\",status=\"404\"} 1\n"));
    const std::string log = server.Log();
    EXPECT_THAT(log, HasSubstr("\"path\":\"/group\",\"status\":413"));
    EXPECT_THAT(log, Not(HasSubstr("Group=APC")));  // no request bodies
    EXPECT_EQ(server.Stop(SIGTERM).exitStatus, 0);
}

TEST_F(Serve, ConnectionsOverTheLimitAreTurnedAway) {
    ServeProcess server(Arguments({"--max-connections", "2"}));
    HttpClient first(server.port());
    HttpClient second(server.port());
    EXPECT_EQ(first.Exchange(HttpRequest("GET", "/health")).status, 200);
    EXPECT_EQ(second.Exchange(HttpRequest("GET", "/health")).status, 200);
    {
        HttpClient third(server.port());
        const HttpReply reply = third.Exchange(HttpRequest("GET", "/health"));
        EXPECT_EQ(reply.status, 503);
        EXPECT_THAT(reply.body, HasSubstr("too many connections"));
    }
    // Once one closes, a new one is served.
    first.Send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(first.Read().status, 200);
    for (int attempt = 0; attempt < 50; ++attempt) {
        HttpClient again(server.port());
        if (again.Exchange(HttpRequest("GET", "/health")).status == 200) {
            SUCCEED();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no connection was served after one closed";
}

TEST_F(Serve, WithATokenEveryRequestNeedsIt) {
    const std::string token = "s3cret-Token_value";
    const std::string tokenFile = dir_.Write("token", token + "\n");
    ServeProcess server(Arguments({"--token-file", tokenFile}));
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int status;
    };
    const Case cases[] = {
        {"no header", {}, 401},
        {"a wrong token", {"Authorization: Bearer s3cret-Token_valuE"}, 401},
        {"a prefix of the token", {"Authorization: Bearer s3cret"}, 401},
        {"another scheme", {"Authorization: Basic " + token}, 401},
        {"the token", {"Authorization: Bearer " + token}, 200},
        {"the scheme in lower case", {"Authorization: bearer " + token}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string path : {"/group", "/health"}) {
            HttpClient client(server.port());
            const HttpReply reply =
                client.Exchange(HttpRequest(path == "/group" ? "POST" : "GET", path,
                                            ApcRequest("S1"), "application/json", c.headers));
            EXPECT_EQ(reply.status, c.status) << path;
            if (c.status == 401) {
                EXPECT_EQ(reply.headers.count("www-authenticate")
                              ? reply.headers.at("www-authenticate")
                              : "",
                          "Bearer");
            }
        }
    }
    int status = 0;
    EXPECT_EQ(Curl({"-H", "Authorization: Bearer " + token, "--data-binary", ApcRequest("S9"),
                    "http://127.0.0.1:" + std::to_string(server.port()) + "/group"},
                   status),
              ApcResponse("S9"));
    const CommandResult result = server.Stop(SIGTERM);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.err, Not(HasSubstr("s3cret")));
}

TEST_F(Serve, AReloadUnderLoadFailsNoRequestAndNeverMixesDataSets) {
    const std::vector<std::string> requests = {ApcRequest("S1"), NacRequest("N1")};
    const std::vector<std::string> before = PluginAnswers(SmallDataFiles(), requests);
    const std::vector<std::string> after = PluginAnswers(ChangedFiles(), requests);
    ASSERT_NE(before, after);
    // A directory whose files are swapped between the two data sets.
    const DataDir data(SmallDataFiles());
    ServeProcess server(Arguments(data, {"--quiet", "--threads", "4"}));

    std::atomic<bool> done{false};
    std::atomic<uint64_t> answered{0}, failed{0}, fromBefore{0}, fromAfter{0};
    std::vector<std::thread> clients;
    for (int thread = 0; thread < 4; ++thread) {
        clients.emplace_back([&, thread] {
            HttpClient client(server.port());
            for (uint64_t round = 0; !done.load(); ++round) {
                const size_t which = (round + thread) % requests.size();
                const HttpReply reply =
                    client.Exchange(HttpRequest("POST", "/group", requests[which]));
                if (reply.status != 200) {
                    ++failed;
                    return;
                }
                if (reply.body == before[which]) {
                    ++fromBefore;
                } else if (reply.body == after[which]) {
                    ++fromAfter;
                } else {
                    ++failed;
                    ADD_FAILURE() << "an answer from neither data set: " << reply.body;
                    return;
                }
                ++answered;
            }
        });
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/reload";
    for (int reload = 0; reload < 6; ++reload) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        data.Write("ServiceLineToOutputCode.csv.enc",
                   reload % 2 == 0 ? ChangedFiles().serviceLineToOutputCode
                                   : SmallDataFiles().serviceLineToOutputCode);
        int status = 0;
        EXPECT_THAT(Curl({"-X", "POST", url}, status), HasSubstr("\"reloaded\":true"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    done.store(true);
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_GT(fromBefore.load(), 0u);
    EXPECT_GT(fromAfter.load(), 0u);
    // The replaced copies of the plug-in are unloaded, not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string maps = ReadFile("/proc/" + std::to_string(server.pid()) + "/maps");
    std::set<std::string> copies;
    for (const std::string& line : Lines(maps)) {
        // address perms offset device inode name: one inode per copy.
        if (line.find("memfd:korvel-plugin") != std::string::npos) {
            std::istringstream fields(line);
            std::string address, perms, offset, device, inode;
            fields >> address >> perms >> offset >> device >> inode;
            copies.insert(inode);
        }
    }
    EXPECT_LE(copies.size(), 2u) << maps;
    EXPECT_EQ(server.Stop(SIGTERM).exitStatus, 0);
}

TEST_F(Serve, AFailedReloadKeepsTheOldDataInServiceAndSaysWhy) {
    const DataDir data(SmallDataFiles());
    ServeProcess server(Arguments(data));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    data.Remove("Lists.csv.enc");
    HttpClient client(server.port());
    const HttpReply reply = client.Exchange(HttpRequest("POST", "/reload"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(reply.body, HasSubstr("\"reloaded\":false"));
    EXPECT_THAT(reply.body, HasSubstr("Lists.csv.enc"));
    EXPECT_THAT(reply.body, HasSubstr("\"generation\":1"));
    int status = 0;
    const std::string health = Curl({url + "/health"}, status);
    EXPECT_THAT(health, HasSubstr("\"status\":\"ready\""));
    EXPECT_THAT(health, HasSubstr("\"failedReloads\":1"));
    EXPECT_THAT(health, HasSubstr("Lists.csv.enc"));
    EXPECT_EQ(client.Exchange(HttpRequest("POST", "/group", ApcRequest("S1"))).body,
              ApcResponse("S1"));

    // SIGHUP reloads too: failing while the file is missing, then in
    // service once it is back.
    server.Signal(SIGHUP);
    EXPECT_TRUE(server.WaitForLog("reload failed", 2));
    EXPECT_THAT(Curl({url + "/health"}, status), HasSubstr("\"failedReloads\":2"));
    data.Write("Lists.csv.enc", SmallDataFiles().lists);
    server.Signal(SIGHUP);
    EXPECT_TRUE(server.WaitForLog("reload done, generation 2"));
    const std::string healed = Curl({url + "/health"}, status);
    EXPECT_THAT(healed, HasSubstr("\"generation\":2"));
    EXPECT_THAT(healed, Not(HasSubstr("lastReload")));
    EXPECT_THAT(Curl({url + "/metrics"}, status),
                HasSubstr("korvel_reloads_total{result=\"failed\"} 2\n"));
    EXPECT_EQ(client.Exchange(HttpRequest("POST", "/group", ApcRequest("S1"))).body,
              ApcResponse("S1"));
    EXPECT_EQ(server.Stop(SIGTERM).exitStatus, 0);
}

TEST_F(Serve, AStopFinishesTheRequestInFlight) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ServeProcess server(Arguments());
        HttpClient idle(server.port());
        EXPECT_EQ(idle.Exchange(HttpRequest("GET", "/health")).status, 200);
        HttpClient busy(server.port());
        const std::string first = ApcRequest("S1") + "\n";
        const std::string second = ApcRequest("S2") + "\n";
        busy.Send(
            "POST /group HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-ndjson\r\n"
            "Content-Length: " +
            std::to_string(first.size() + second.size()) + "\r\n\r\n" + first);
        EXPECT_EQ(busy.ReadLine(), ApcResponse("S1"));
        server.Signal(signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // No new connection is taken; the one in flight is finished.
        HttpClient late(server.port());
        EXPECT_EQ(late.Exchange(HttpRequest("GET", "/health")).status, 0);
        busy.Send(second);
        EXPECT_EQ(busy.ReadLine(), ApcResponse("S2"));
        EXPECT_EQ(busy.ReadLine(), "");
        const CommandResult result = server.Stop(0);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_THAT(result.err, HasSubstr("korvel serve: stopped"));
    }
}

TEST_F(Serve, SetUpErrorsEndWithStatusTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {"a listen address without a port", Arguments({"--listen", "127.0.0.1"}), "HOST:PORT"},
        {"a host that is not an address", Arguments({"--listen", "localhost:80"}),
         "not an IP address"},
        {"a missing token file", Arguments({"--token-file", dir_.File("none")}),
         "cannot read the token file"},
        {"an empty token file", Arguments({"--token-file", dir_.Write("empty", "\n")}),
         "holds no token"},
        {"data that does not prepare",
         {"--data", dir_.path(), "--key-file", keyFile_},
         "could not be prepared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> all = {"serve"};
        all.insert(all.end(), c.arguments.begin(), c.arguments.end());
        const CommandResult result = KorvelCommand().Run(all);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, HasSubstr(c.says));
    }
}

}  // namespace
}  // namespace korvel::testing
