#include "cli/http_service.h"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <condition_variable>
#include <cstdio>
#include <semaphore>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <korvel/korvel.h>

#include "cli/exit_status.h"
#include "cli/group_workers.h"
#include "cli/line_batch.h"
#include "cli/request_line.h"
#include "cli/request_source.h"
#include "cli/response_format.h"

namespace korvel::cli {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct HttpService::Shared {
    Shared(ServedData& data, ServiceOptions options)
        : data(data), options(std::move(options)), slots(std::max(1u, this->options.threads)) {}

    ServedData& data;
    const ServiceOptions options;
    // JSON Lines bodies are read and answered as korvel group reads and
    // writes JSON Lines: requests as they stand, answers as the plug-in
    // gives them.
    const RequestRules rules{RequestSettings{}};
    const std::unique_ptr<ResponseFormat> format = ResponseFormat::Make("jsonl", {}, {}, {});
    ServiceMetrics metrics;
    std::counting_semaphore<4096> slots;
    std::atomic<bool> stopping{false};
    std::mutex logMutex;
    // The connections' threads; finished ones are joined by the accepting
    // thread.
    std::mutex workersMutex;
    std::condition_variable workerFinished;
    std::list<Worker> workers;
    // The connections being served, not counting those turned away; under
    // workersMutex.
    unsigned connections = 0;

    void Start(tcp::socket socket, beast::flat_buffer buffer, bool overloaded);
};

namespace {

// A socket read and written through poll, so that no wait outlasts its
// deadline and an idle wait can end when the service stops. It serves
// Beast's synchronous reads and writes.
class DeadlineStream {
  public:
    explicit DeadlineStream(tcp::socket& socket) : socket_(socket) {}

    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t bytesWritten() const { return bytesWritten_; }
    void ResetCounts() { bytesRead_ = bytesWritten_ = 0; }

    template <typename Buffers>
    size_t read_some(const Buffers& buffers, beast::error_code& error) {
        for (;;) {
            const size_t read = socket_.read_some(buffers, error);
            if (error != net::error::would_block && error != net::error::try_again) {
                bytesRead_ += read;
                return read;
            }
            if (!Wait(POLLIN, error)) {
                return 0;
            }
        }
    }
    template <typename Buffers>
    size_t read_some(const Buffers& buffers) {
        beast::error_code error;
        const size_t read = read_some(buffers, error);
        if (error) {
            throw beast::system_error(error);
        }
        return read;
    }
    template <typename Buffers>
    size_t write_some(const Buffers& buffers, beast::error_code& error) {
        for (;;) {
            const size_t written = socket_.write_some(buffers, error);
            if (error != net::error::would_block && error != net::error::try_again) {
                bytesWritten_ += written;
                return written;
            }
            if (!Wait(POLLOUT, error)) {
                return 0;
            }
        }
    }
    template <typename Buffers>
    size_t write_some(const Buffers& buffers) {
        beast::error_code error;
        const size_t written = write_some(buffers, error);
        if (error) {
            throw beast::system_error(error);
        }
        return written;
    }

    // Waits until the socket can be read, the deadline passes (false), or
    // giveUp says to stop waiting (false); polled every slice.
    template <typename GiveUp>
    bool WaitReadable(GiveUp giveUp) {
        for (;;) {
            if (giveUp()) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd wait{socket_.native_handle(), POLLIN, 0};
            const int ready =
                poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), kSliceMs)));
            if (ready > 0) {
                return true;
            }
        }
    }

  private:
    static constexpr int64_t kSliceMs = 200;

    bool Wait(short events, beast::error_code& error) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            error = beast::error::timeout;
            return false;
        }
        pollfd wait{socket_.native_handle(), events, 0};
        const int ready = poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            error = beast::error_code(errno, beast::system_category());
            return false;
        }
        error = {};
        return true;
    }

    tcp::socket& socket_;
    Clock::time_point deadline_ = Clock::now();
    uint64_t bytesRead_ = 0;
    uint64_t bytesWritten_ = 0;
};

std::string ErrorJson(std::string_view message) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("error");
    writer.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

bool IsJsonLines(std::string_view contentType) {
    const std::string_view media = contentType.substr(0, contentType.find(';'));
    for (const std::string_view name : {"application/x-ndjson", "application/jsonl",
                                        "application/x-jsonlines", "application/json-lines"}) {
        if (beast::iequals(media, name)) {
            return true;
        }
    }
    return false;
}

// What one request came to, for the access log and the metrics.
struct Exchange {
    std::string method;
    std::string path;
    unsigned status = 0;
    uint64_t spells = 0;
    bool keepAlive = true;
};

enum class Next { kKeep, kClose, kHandOff };

// One client connection, served by its own thread, one request after the
// other.
class Connection {
  public:
    Connection(HttpService::Shared& shared, HttpService::Worker& worker, tcp::socket socket,
               beast::flat_buffer buffer)
        : shared_(shared),
          worker_(worker),
          limits_(shared.options.limits),
          socket_(std::move(socket)),
          stream_(socket_),
          buffer_(std::move(buffer)) {
        beast::error_code ignored;
        const tcp::endpoint remote = socket_.remote_endpoint(ignored);
        remote_ = remote.address().to_string() + ":" + std::to_string(remote.port());
    }

    void Serve() {
        for (;;) {
            const Next next = Once();
            if (next == Next::kHandOff && !shared_.stopping.load()) {
                // The old data set's per-thread state ends with this thread.
                shared_.Start(std::move(socket_), std::move(buffer_), false);
                return;
            }
            if (next != Next::kKeep) {
                break;
            }
        }
        CloseGently();
    }

    // Answers 503 to a connection over the limit.
    void Refuse() {
        stream_.SetDeadline(Clock::now() +
                            std::min(limits_.requestTimeout, std::chrono::milliseconds(2000)));
        http::request_parser<http::empty_body> head;
        head.header_limit(limits_.maxHeaderBytes);
        beast::error_code error;
        http::read_header(stream_, buffer_, head, error);
        Exchange exchange;
        exchange.keepAlive = false;
        unread_ = true;
        if (!error) {
            exchange.method = std::string(head.get().method_string());
            exchange.path = PathOf(head.get().target());
        }
        shared_.metrics.AddError(ServiceMetrics::Error::kOverloaded);
        Reply(exchange, http::status::service_unavailable,
              ErrorJson("too many connections; try again later"), "application/json",
              {{"Retry-After", "1"}});
        Log(exchange, Clock::now());
        CloseGently();
    }

  private:
    // Closes after the answer. When the client may still be sending (a body
    // that was refused, say), what comes is read and dropped for a moment
    // first, as closing with unread bytes would reset the connection and
    // could lose the answer.
    void CloseGently() {
        beast::error_code error;
        socket_.shutdown(tcp::socket::shutdown_send, error);
        stream_.SetDeadline(Clock::now() + std::chrono::milliseconds(500));
        char sink[16 * 1024];
        for (size_t dropped = 0; unread_ && !error && dropped < (1u << 20);) {
            dropped += stream_.read_some(net::buffer(sink), error);
        }
        socket_.close(error);
    }
    // Whether the query of the target asks for all=1 (or all=true, or all).
    static bool WantsAll(beast::string_view target) {
        const std::string_view text(target.data(), target.size());
        const size_t question = text.find('?');
        if (question == std::string_view::npos) {
            return false;
        }
        std::string_view query = text.substr(question + 1);
        while (!query.empty()) {
            const size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            if (pair == "all" || pair == "all=1" || pair == "all=true") {
                return true;
            }
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        }
        return false;
    }

    static std::string PathOf(beast::string_view target) {
        const std::string_view text(target.data(), target.size());
        return std::string(text.substr(0, text.find('?')));
    }

    // Whether a data set this thread called has been replaced since.
    bool CalledReplacedData() const {
        if (usedGeneration_ == 0) {
            return false;
        }
        return shared_.data.Current()->generation != usedGeneration_;
    }

    Next Once() {
        // Between requests: wait for the next, but not past the idle time,
        // nor once the service stops or this thread should give way.
        stream_.SetDeadline(Clock::now() + limits_.requestTimeout);
        bool handOff = false;
        if (buffer_.size() == 0 && !stream_.WaitReadable([&] {
                handOff = CalledReplacedData();
                return handOff || shared_.stopping.load();
            })) {
            return handOff ? Next::kHandOff : Next::kClose;
        }
        if (CalledReplacedData()) {
            return Next::kHandOff;
        }
        const Clock::time_point start = Clock::now();
        stream_.SetDeadline(start + limits_.requestTimeout);
        stream_.ResetCounts();

        Exchange exchange;
        http::request_parser<http::empty_body> head;
        head.header_limit(limits_.maxHeaderBytes);
        head.body_limit(boost::none);
        beast::error_code error;
        http::read_header(stream_, buffer_, head, error);
        if (error) {
            exchange.keepAlive = false;
            unread_ = true;
            if (error == http::error::end_of_stream ||
                (stream_.bytesRead() == 0 && buffer_.size() == 0)) {
                return Next::kClose;
            }
            if (error == http::error::header_limit) {
                shared_.metrics.AddError(ServiceMetrics::Error::kHeaderTooLarge);
                Reply(exchange, http::status::request_header_fields_too_large,
                      ErrorJson("the request header is larger than " +
                                std::to_string(limits_.maxHeaderBytes) + " bytes"));
            } else if (error == beast::error::timeout) {
                shared_.metrics.AddError(ServiceMetrics::Error::kTimeout);
                Reply(exchange, http::status::request_timeout,
                      ErrorJson("the request header did not arrive within " +
                                std::to_string(limits_.requestTimeout.count()) + " ms"));
            } else {
                shared_.metrics.AddError(ServiceMetrics::Error::kBadRequest);
                Reply(exchange, http::status::bad_request,
                      ErrorJson("malformed HTTP request: " + error.message()));
            }
            Log(exchange, start);
            return Next::kClose;
        }

        const auto& request = head.get();
        exchange.method = std::string(request.method_string());
        exchange.path = PathOf(request.target());
        exchange.keepAlive = request.keep_alive() && !shared_.stopping.load();
        Handle(head, exchange, start);
        Log(exchange, start);
        if (!exchange.keepAlive) {
            return Next::kClose;
        }
        return CalledReplacedData() ? Next::kHandOff : Next::kKeep;
    }

    void Handle(http::request_parser<http::empty_body>& head, Exchange& exchange,
                Clock::time_point start) {
        const auto& request = head.get();
        // A body the route does not read leaves the connection out of step.
        const bool hasBody =
            request.chunked() || (head.content_length() && *head.content_length() > 0);
        const auto refuseBody = [&] {
            if (hasBody) {
                exchange.keepAlive = false;
                unread_ = true;
            }
        };
        if (shared_.options.token) {
            const auto authorization = request[http::field::authorization];
            if (!shared_.options.token->Accepts({authorization.data(), authorization.size()})) {
                refuseBody();
                shared_.metrics.AddError(ServiceMetrics::Error::kUnauthorized);
                Reply(exchange, http::status::unauthorized,
                      ErrorJson("this service needs the header Authorization: Bearer TOKEN"),
                      "application/json", {{"WWW-Authenticate", "Bearer"}});
                return;
            }
        }
        const auto route = [&](http::verb verb) {
            if (request.method() == verb) {
                return true;
            }
            refuseBody();
            Reply(exchange, http::status::method_not_allowed,
                  ErrorJson(exchange.path + " takes " + std::string(http::to_string(verb))),
                  "application/json", {{"Allow", std::string(http::to_string(verb))}});
            return false;
        };
        if (exchange.path == "/group") {
            if (route(http::verb::post)) {
                Group(head, exchange);
                shared_.metrics.AddGroupingLatency(
                    std::chrono::duration<double>(Clock::now() - start).count());
            }
        } else if (exchange.path == "/explain") {
            if (route(http::verb::post)) {
                ExplainOne(head, exchange, WantsAll(request.target()));
            }
        } else if (exchange.path == "/schema") {
            if (route(http::verb::get)) {
                refuseBody();
                const std::shared_ptr<const DataSet> data = Use();
                Reply(exchange, http::status::ok, data->copy.plugin().Schema());
            }
        } else if (exchange.path == "/health") {
            if (route(http::verb::get)) {
                refuseBody();
                if (shared_.stopping.load()) {
                    Reply(exchange, http::status::service_unavailable, "{\"status\":\"stopping\"}");
                } else {
                    Reply(exchange, http::status::ok, shared_.data.HealthJson());
                }
            }
        } else if (exchange.path == "/metrics") {
            if (route(http::verb::get)) {
                refuseBody();
                Reply(exchange, http::status::ok, Metrics(), "text/plain; version=0.0.4");
            }
        } else if (exchange.path == "/reload") {
            if (route(http::verb::post)) {
                refuseBody();
                Reload(exchange);
            }
        } else {
            refuseBody();
            Reply(exchange, http::status::not_found,
                  ErrorJson("no such endpoint: " + exchange.path +
                            " (POST /group, POST /explain, GET /schema, GET /health, "
                            "GET /metrics, POST /reload)"));
        }
    }

    std::string Metrics() const {
        const std::shared_ptr<const DataSet> data = shared_.data.Current();
        ServiceMetrics::DataSetFigures figures;
        figures.generation = data->generation;
        figures.loadedAt = std::chrono::duration<double>(data->loadedAt.time_since_epoch()).count();
        figures.reloads = shared_.data.reloads();
        figures.failedReloads = shared_.data.failedReloads();
        return shared_.metrics.Text(figures);
    }

    void Reload(Exchange& exchange) {
        const ServedData::Outcome outcome = shared_.data.Reload();
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("reloaded");
        writer.Bool(outcome.reloaded);
        if (!outcome.reloaded) {
            writer.Key("error");
            writer.String(outcome.error.c_str());
        }
        writer.Key("generation");
        writer.Uint64(outcome.serving->generation);
        writer.Key("loaded");
        writer.String(UtcText(outcome.serving->loadedAt).c_str());
        writer.EndObject();
        LogText(std::string("korvel serve: reload ") +
                (outcome.reloaded
                     ? "done, generation " + std::to_string(outcome.serving->generation)
                     : "failed, the data set loaded before stays in service: " + outcome.error));
        Reply(exchange, outcome.reloaded ? http::status::ok : http::status::internal_server_error,
              {buffer.GetString(), buffer.GetSize()});
    }

    // The data set in service, noted as called by this thread.
    std::shared_ptr<const DataSet> Use() {
        std::shared_ptr<const DataSet> data = shared_.data.Current();
        if (data->generation != usedGeneration_) {
            {
                const std::lock_guard<std::mutex> lock(shared_.workersMutex);
                worker_.touched.insert(data->generation);
            }
            usedGeneration_ = data->generation;
            caller_.emplace(data->copy.plugin());
            explainer_.reset();
        }
        return data;
    }

    // Whether more of the body is at hand without waiting. What the parser
    // leaves in its buffer may be only the framing of the next chunk, so a
    // few bytes there do not count: grouping the whole lines early is never
    // wrong, only a smaller batch.
    bool MoreWaiting() {
        if (buffer_.size() > 64) {
            return true;
        }
        pollfd wait{socket_.native_handle(), POLLIN, 0};
        return poll(&wait, 1, 0) > 0;
    }

    bool ExpectContinue(const http::request<http::empty_body>& request) {
        if (!beast::iequals(request[http::field::expect], "100-continue")) {
            return true;
        }
        http::response<http::empty_body> proceed{http::status::continue_, request.version()};
        beast::error_code error;
        http::write(stream_, proceed, error);
        return !error;
    }

    void Group(http::request_parser<http::empty_body>& head, Exchange& exchange) {
        const auto type = head.get()[http::field::content_type];
        if (IsJsonLines({type.data(), type.size()})) {
            GroupLines(head, exchange);
        } else {
            GroupOne(head, exchange);
        }
    }

    // Says what went wrong while a body was read; the connection closes.
    void BodyError(Exchange& exchange, const beast::error_code& error, const char* what) {
        exchange.keepAlive = false;
        unread_ = true;
        if (error == http::error::body_limit) {
            shared_.metrics.AddError(ServiceMetrics::Error::kBodyTooLarge);
            Reply(exchange, http::status::payload_too_large,
                  ErrorJson(std::string(what) + " is larger than " +
                            std::to_string(limits_.maxBodyBytes) + " bytes"));
        } else if (error == beast::error::timeout) {
            shared_.metrics.AddError(ServiceMetrics::Error::kTimeout);
            Reply(exchange, http::status::request_timeout,
                  ErrorJson("the request did not arrive within " +
                            std::to_string(limits_.requestTimeout.count()) + " ms"));
        } else {
            shared_.metrics.AddError(ServiceMetrics::Error::kBadRequest);
            Reply(exchange, http::status::bad_request,
                  ErrorJson("malformed HTTP request body: " + error.message()));
        }
    }

    // Reads a single request's body and judges it as korvel group judges a
    // line: what is not a request, or whose bytes are not UTF-8 text, is
    // refused with the reason. Empty when it was refused.
    std::optional<RequestLine> ReadOne(http::request_parser<http::empty_body>& head,
                                       Exchange& exchange) {
        if (head.content_length() && *head.content_length() > limits_.maxBodyBytes) {
            BodyError(exchange, http::error::body_limit, "the request");
            return std::nullopt;
        }
        if (!ExpectContinue(head.get())) {
            exchange.keepAlive = false;
            return std::nullopt;
        }
        http::request_parser<http::string_body> parser(std::move(head));
        parser.body_limit(limits_.maxBodyBytes);
        beast::error_code error;
        http::read(stream_, buffer_, parser, error);
        if (error) {
            BodyError(exchange, error, "the request");
            return std::nullopt;
        }
        RequestLine judged = RequestLine::Judge(parser.get().body(), {});
        if (!judged.isRequest()) {
            shared_.metrics.AddError(ServiceMetrics::Error::kBadRequest);
            Reply(exchange, http::status::bad_request,
                  ErrorJson("the body is not a grouping request: " + judged.problem));
            return std::nullopt;
        }
        return judged;
    }

    // Replies with the plug-in's answer, or says why there is none.
    void ReplyWith(Exchange& exchange, PluginCaller::Answer answer, std::string_view text) {
        if (answer != PluginCaller::Answer::kWhole) {
            shared_.metrics.AddError(ServiceMetrics::Error::kUnanswered);
            Reply(exchange, http::status::internal_server_error,
                  ErrorJson(answer == PluginCaller::Answer::kTooLong
                                ? "the answer is longer than the plug-in can report"
                                : "the plug-in gave no answer"));
            return;
        }
        exchange.spells = 1;
        shared_.metrics.AddSpells(1);
        Reply(exchange, http::status::ok, std::string(text));
    }

    void GroupOne(http::request_parser<http::empty_body>& head, Exchange& exchange) {
        const std::optional<RequestLine> judged = ReadOne(head, exchange);
        if (!judged) {
            return;
        }
        const std::shared_ptr<const DataSet> data = Use();
        std::string_view response;
        shared_.slots.acquire();
        const PluginCaller::Answer answer = caller_->Process(judged->request, response);
        shared_.slots.release();
        ReplyWith(exchange, answer, response);
    }

    // POST /explain: the plug-in's trace of one request; with ?all=1 also
    // the rules that did not hold.
    void ExplainOne(http::request_parser<http::empty_body>& head, Exchange& exchange, bool all) {
        const std::optional<RequestLine> judged = ReadOne(head, exchange);
        if (!judged) {
            return;
        }
        const std::shared_ptr<const DataSet> data = Use();
        if (!explainer_) {
            try {
                explainer_.emplace(data->copy.plugin());
            } catch (const SetupError& error) {
                Reply(exchange, http::status::not_implemented, ErrorJson(error.what()));
                return;
            }
        }
        std::string_view trace;
        shared_.slots.acquire();
        const PluginCaller::Answer answer =
            explainer_->Explain(judged->request, all ? KORVEL_EXPLAIN_ALL : 0, trace);
        shared_.slots.release();
        ReplyWith(exchange, answer, trace);
    }

    // A JSON Lines body: read in blocks, grouped a block of whole lines at a
    // time and answered in the same order as a chunked JSON Lines response,
    // so memory stays within a block and the longest line whatever the
    // body's length. A line over the limit is skipped and answered with an
    // error object of its own.
    void GroupLines(http::request_parser<http::empty_body>& head, Exchange& exchange) {
        if (!ExpectContinue(head.get())) {
            exchange.keepAlive = false;
            return;
        }
        http::request_parser<http::buffer_body> parser(std::move(head));
        parser.body_limit(boost::none);
        constexpr size_t kBlock = LineBatchReader::kBatchBytes;
        constexpr size_t kRead = 16 * 1024;
        LineBatch batch;
        batch.buffer.resize(kBlock + kRead);
        bool skipping = false;  // inside a line over the limit
        bool started = false;   // the response header is out
        http::response<http::empty_body> response{http::status::ok, parser.get().version()};
        response.set(http::field::content_type, "application/x-ndjson");
        response.keep_alive(exchange.keepAlive);
        response.chunked(true);
        http::response_serializer<http::empty_body> serializer(response);
        const std::string tooLong =
            ErrorJson("this line is longer than " + std::to_string(limits_.maxBodyBytes) +
                      " bytes and was not grouped") +
            "\n";

        // Sends the answers of what is in batch.responses.
        const auto send = [&](const std::string& text) {
            beast::error_code error;
            if (!started) {
                started = true;
                http::write_header(stream_, serializer, error);
                if (error) {
                    return false;
                }
            }
            if (!text.empty()) {
                net::write(stream_, http::make_chunk(net::buffer(text)), error);
            }
            return !error;
        };
        // Groups the whole lines in the first `end` bytes and keeps the rest.
        const auto groupUpTo = [&](size_t end) {
            const size_t size = batch.size;
            batch.size = end;
            {
                const std::shared_ptr<const DataSet> data = Use();
                shared_.slots.acquire();
                GroupBatch(batch, *caller_, shared_.rules, *shared_.format);
                shared_.slots.release();
            }
            exchange.spells += batch.summary.spells();
            shared_.metrics.AddSpells(batch.summary.spells());
            shared_.metrics.AddError(ServiceMetrics::Error::kNotRequestLine,
                                     batch.summary.notRequests());
            std::memmove(batch.buffer.data(), batch.buffer.data() + end, size - end);
            batch.size = size - end;
            return send(batch.responses);
        };

        while (!parser.is_done()) {
            if (batch.buffer.size() - batch.size < kRead) {
                batch.buffer.resize(batch.size + kRead);
            }
            auto& body = parser.get().body();
            body.data = batch.buffer.data() + batch.size;
            body.size = batch.buffer.size() - batch.size;
            const size_t room = body.size;
            beast::error_code error;
            // Each read may wait up to the time limit; the body as a whole
            // may take as long as it needs.
            stream_.SetDeadline(Clock::now() + limits_.requestTimeout);
            http::read_some(stream_, buffer_, parser, error);
            if (error == http::error::need_buffer) {
                error = {};
            }
            if (error) {
                if (!started) {
                    BodyError(exchange, error, "a line");
                } else {
                    // The answer is half sent: the client sees it cut off.
                    exchange.status = 200;
                    exchange.keepAlive = false;
                }
                return;
            }
            const size_t fresh = room - parser.get().body().size;
            size_t from = batch.size;
            batch.size += fresh;
            if (skipping) {
                const std::string_view text(batch.buffer.data() + from, batch.size - from);
                const size_t feed = text.find('\n');
                const size_t drop = feed == std::string_view::npos ? text.size() : feed + 1;
                std::memmove(batch.buffer.data() + from, batch.buffer.data() + from + drop,
                             batch.size - from - drop);
                batch.size -= drop;
                if (feed == std::string_view::npos) {
                    continue;
                }
                skipping = false;
                if (!send(tooLong)) {
                    exchange.keepAlive = false;
                    return;
                }
            }
            const std::string_view text(batch.buffer.data(), batch.size);
            const size_t lastFeed = text.rfind('\n');
            const size_t whole = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
            const bool last = parser.is_done();
            if (batch.size - whole > limits_.maxBodyBytes) {
                // A line over the limit: the lines before it are answered,
                // it is dropped up to its end.
                if (whole > 0 && !groupUpTo(whole)) {
                    exchange.keepAlive = false;
                    return;
                }
                batch.size = 0;
                if (last) {
                    if (!send(tooLong)) {
                        exchange.keepAlive = false;
                        return;
                    }
                } else {
                    skipping = true;
                }
                continue;
            }
            // Whole lines are grouped once a block is full, and at once when
            // nothing more has come for now: a client that sends a line and
            // waits for its answer gets it.
            if (last ? batch.size > 0 : whole >= kBlock || (whole > 0 && !MoreWaiting())) {
                if (!groupUpTo(last ? batch.size : whole)) {
                    exchange.keepAlive = false;
                    return;
                }
            }
        }
        if (!send(skipping ? tooLong : std::string())) {
            exchange.keepAlive = false;
            return;
        }
        beast::error_code error;
        net::write(stream_, http::make_chunk_last(), error);
        exchange.status = 200;
        if (error) {
            exchange.keepAlive = false;
        }
    }

    void Reply(Exchange& exchange, http::status status, std::string body,
               const char* contentType = "application/json",
               std::initializer_list<std::pair<const char*, std::string>> fields = {}) {
        http::response<http::string_body> response{status, 11};
        response.set(http::field::content_type, contentType);
        for (const auto& [name, value] : fields) {
            response.set(name, value);
        }
        response.keep_alive(exchange.keepAlive);
        response.body() = std::move(body);
        response.prepare_payload();
        exchange.status = static_cast<unsigned>(status);
        // The answer gets the time limit afresh, as a slow reader must not
        // hold the connection for ever either.
        stream_.SetDeadline(Clock::now() + limits_.requestTimeout);
        beast::error_code error;
        http::write(stream_, response, error);
        if (error) {
            exchange.keepAlive = false;
        }
    }

    void Log(const Exchange& exchange, Clock::time_point start) {
        // Only the service's own paths are labels of their own: a client
        // could otherwise make the metrics grow without end.
        static const std::set<std::string> kPaths = {"/group",  "/explain", "/schema",
                                                     "/health", "/metrics", "/reload"};
        shared_.metrics.AddRequest(kPaths.count(exchange.path) != 0 ? exchange.path : "other",
                                   exchange.status);
        if (!shared_.options.accessLog) {
            return;
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("time");
        writer.String(UtcText(std::chrono::system_clock::now()).c_str());
        writer.Key("remote");
        writer.String(remote_.c_str());
        writer.Key("method");
        writer.String(exchange.method.c_str());
        writer.Key("path");
        writer.String(exchange.path.c_str());
        writer.Key("status");
        writer.Uint(exchange.status);
        writer.Key("bytesIn");
        writer.Uint64(stream_.bytesRead());
        writer.Key("bytesOut");
        writer.Uint64(stream_.bytesWritten());
        writer.Key("spells");
        writer.Uint64(exchange.spells);
        writer.Key("ms");
        writer.Double(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        writer.EndObject();
        LogText({buffer.GetString(), buffer.GetSize()});
    }

    void LogText(const std::string& line) {
        const std::lock_guard<std::mutex> lock(shared_.logMutex);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

    HttpService::Shared& shared_;
    HttpService::Worker& worker_;
    const ServiceLimits& limits_;
    tcp::socket socket_;
    DeadlineStream stream_;
    beast::flat_buffer buffer_;
    std::string remote_;
    uint64_t usedGeneration_ = 0;
    std::optional<PluginCaller> caller_;
    std::optional<ExplainCaller> explainer_;  // made at the first POST /explain
    // The connection closes with input from the client perhaps unread.
    bool unread_ = false;
};

tcp::endpoint ParseListen(const std::string& listen) {
    // HOST:PORT, with an IPv6 host in brackets.
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon + 1 == listen.size()) {
        throw SetupError("--listen " + listen + ": give HOST:PORT, e.g. 127.0.0.1:8080");
    }
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    const std::string portText = listen.substr(colon + 1);
    const auto [end, parsed] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (parsed != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        throw SetupError("--listen " + listen + ": the port must be a number from 0 to 65535");
    }
    beast::error_code error;
    const net::ip::address address = net::ip::make_address(host, error);
    if (error) {
        throw SetupError("--listen " + listen + ": " + host +
                         " is not an IP address (e.g. 127.0.0.1, 0.0.0.0 or [::1])");
    }
    return {address, static_cast<unsigned short>(port)};
}

}  // namespace

void HttpService::Shared::Start(tcp::socket socket, beast::flat_buffer buffer, bool overloaded) {
    const std::lock_guard<std::mutex> lock(workersMutex);
    Worker& worker = workers.emplace_back();
    worker.refusing = overloaded;
    connections += overloaded ? 0 : 1;
    worker.thread = std::thread(
        [this, &worker, overloaded](tcp::socket socket, beast::flat_buffer buffer) {
            metrics.ConnectionOpened();
            {
                Connection connection(*this, worker, std::move(socket), std::move(buffer));
                if (overloaded) {
                    connection.Refuse();
                } else {
                    connection.Serve();
                }
            }
            metrics.ConnectionClosed();
            const std::lock_guard<std::mutex> lock(workersMutex);
            worker.finished = true;
            workerFinished.notify_all();
        },
        std::move(socket), std::move(buffer));
}

HttpService::HttpService(ServedData& data, ServiceOptions options)
    : acceptor_(context_), shared_(std::make_unique<Shared>(data, std::move(options))) {
    const tcp::endpoint endpoint = ParseListen(shared_->options.listen);
    beast::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
        acceptor_.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor_.bind(endpoint, error);
    }
    if (!error) {
        acceptor_.listen(net::socket_base::max_listen_connections, error);
    }
    if (!error) {
        acceptor_.non_blocking(true, error);
    }
    if (error) {
        throw SetupError("cannot listen on " + shared_->options.listen + ": " + error.message());
    }
}

HttpService::~HttpService() {
    Reap(true);
}

std::string HttpService::address() const {
    beast::error_code error;
    const tcp::endpoint endpoint = acceptor_.local_endpoint(error);
    const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                        : endpoint.address().to_string();
    return host + ":" + std::to_string(endpoint.port());
}

void HttpService::Reap(bool all) {
    std::unique_lock<std::mutex> lock(shared_->workersMutex);
    for (;;) {
        for (auto worker = shared_->workers.begin(); worker != shared_->workers.end();) {
            if (worker->finished) {
                // Joined: its per-thread state in the plug-in is gone.
                std::thread thread = std::move(worker->thread);
                shared_->connections -= worker->refusing ? 0 : 1;
                worker = shared_->workers.erase(worker);
                lock.unlock();
                thread.join();
                lock.lock();
            } else {
                ++worker;
            }
        }
        if (!all || shared_->workers.empty()) {
            break;
        }
        shared_->workerFinished.wait_for(lock, std::chrono::milliseconds(100));
    }
    std::set<uint64_t> touched;
    for (const Worker& worker : shared_->workers) {
        touched.insert(worker.touched.begin(), worker.touched.end());
    }
    lock.unlock();
    shared_->data.ReleaseRetired(
        [&touched](uint64_t generation) { return touched.count(generation) != 0; });
}

void HttpService::Run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd wait{acceptor_.native_handle(), POLLIN, 0};
        if (poll(&wait, 1, 100) > 0) {
            for (;;) {
                beast::error_code error;
                tcp::socket socket = acceptor_.accept(error);
                if (error) {
                    break;
                }
                socket.non_blocking(true, error);
                socket.set_option(tcp::no_delay(true), error);
                unsigned open = 0;
                size_t threads = 0;
                {
                    const std::lock_guard<std::mutex> lock(shared_->workersMutex);
                    open = shared_->connections;
                    threads = shared_->workers.size();
                }
                const unsigned limit = shared_->options.limits.maxConnections;
                if (threads >= 2 * static_cast<size_t>(limit)) {
                    // Not even a thread to say so: the client sees the
                    // connection closed.
                    shared_->metrics.AddError(ServiceMetrics::Error::kOverloaded);
                    continue;
                }
                shared_->Start(std::move(socket), beast::flat_buffer(), open >= limit);
            }
        }
        Reap(false);
    }
    // Stop: no new connections; idle ones close, busy ones finish first.
    beast::error_code ignored;
    acceptor_.close(ignored);
    shared_->stopping.store(true);
    Reap(true);
}

}  // namespace korvel::cli
