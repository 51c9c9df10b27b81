#include "fake_service.h"

#include "common/error.h"
#include "recording_tls_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace velkora::fake {
namespace {

// The faults array is indexed by the Endpoint value, so every enumerator must stay below this
// count.
constexpr int endpoint_count = 5;
constexpr const char* json_type = "application/json";

// A cut-off document: it opens an object and an array and ends in the middle.
constexpr const char* malformed_document =
    R"({"is_success": true, "data": {"settings": [{"id": 1,)";

// Served as text/html by the html fault.
constexpr const char* html_page =
    "<!DOCTYPE html>\n<html><head><title>Service Unavailable</title></head>\n"
    "<body><h1>Service Unavailable</h1><p>The server is down for maintenance.</p></body>"
    "</html>\n";

struct Answer
{
    int status = 200;
    std::string body;
    std::string type = json_type;
};

// Queued faults are used one per request, in order. The standing fault is used only when the queue
// is empty and is never used up.
struct FaultQueue
{
    std::deque<Fault> next;
    std::optional<Fault> always;
};

Answer json_answer(int status, const Json& document)
{
    return Answer{status, document.dump(), json_type};
}

Answer refusal(int status, const std::string& message)
{
    // Every refusal has the shape {"is_success": false, "message": ...} with the given status.
    return json_answer(status, Json{{"is_success", false}, {"message", message}});
}

std::string utc_timestamp_now()
{
    // The microseconds are always written as zero. The result is 27 characters, which fits the
    // 40-byte buffer.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[40] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.000000Z", &parts);
    return text;
}

Json entry_to_json(const LogEntry& entry)
{
    return Json{
        {"created_at", entry.created_at}, {"logs", entry.logs}, {"response", entry.response}};
}

bool same_text_ignoring_case(std::string_view a, std::string_view b)
{
    // The four-iterator std::equal returns false when the lengths differ, so only whole names
    // match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<Json> parse_object(const std::string& body)
{
    // With exceptions turned off, bad text yields a discarded value instead of throwing. Arrays
    // and scalars are rejected as well.
    Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    return document;
}

const std::string& const_text(const Json& object, const char* key)
{
    static const std::string empty;
    const Json& value = member_or_null(object, key);
    // A member that is missing or not a string yields a reference to a static empty string, so
    // callers compare without copying.
    return value.is_string() ? value.get_ref<const std::string&>() : empty;
}

} // namespace

std::string_view endpoint_path(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::login:
        return "/api/login/attendance";
    case Endpoint::settings:
        return "/api/get-machine-setting";
    case Endpoint::logs:
        return "/api/get-logs";
    case Endpoint::store_log:
        return "/api/store-log";
    case Endpoint::upload:
        return "/api/attandance/zkt/dorvex";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

const TestCertificates& test_certificates()
{
    // Built once, on first use, from paths fixed at build time.
    static const TestCertificates files{VELKORA_TEST_CA_FILE, VELKORA_TEST_SERVER_CERT,
                                        VELKORA_TEST_SERVER_KEY, VELKORA_TEST_FOREIGN_CA_FILE};
    return files;
}

Fault Fault::status(int code, std::string body)
{
    // Every factory sets pieces to 1 except drip, which clamps to at least 1. close uses code 0
    // because no response is sent.
    return Fault{Kind::status, code, std::move(body), {}, 1};
}
Fault Fault::empty_body(int code)
{
    return Fault{Kind::empty_body, code, {}, {}, 1};
}
Fault Fault::html(int code)
{
    return Fault{Kind::html, code, html_page, {}, 1};
}
Fault Fault::malformed_json()
{
    return Fault{Kind::malformed_json, 200, malformed_document, {}, 1};
}
Fault Fault::hang(std::chrono::milliseconds delay)
{
    return Fault{Kind::hang, 200, {}, delay, 1};
}
Fault Fault::stall_body(std::chrono::milliseconds delay)
{
    return Fault{Kind::stall_body, 200, {}, delay, 1};
}
Fault Fault::drip(std::chrono::milliseconds interval, int pieces)
{
    return Fault{Kind::drip, 200, {}, interval, std::max(pieces, 1)};
}
Fault Fault::close()
{
    return Fault{Kind::close, 0, {}, {}, 1};
}

std::string RecordedRequest::header(std::string_view name) const
{
    // Returns the first match, ignoring case. An absent header and an empty one both give an empty
    // string.
    for (const auto& [key, value] : headers) {
        if (same_text_ignoring_case(key, name)) {
            return value;
        }
    }
    return {};
}

struct FakeService::State
{
    State(Account owner)
        : account(std::move(owner)),
          server(test_certificates().server_certificate, test_certificates().server_key)
    {
    }

    // Mutable so that const readers such as authorised() can lock it.
    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    // `stopped` makes stop() run only once; `stopping` is what waiting handlers check.
    bool stopping = false;
    bool stopped = false;
    std::size_t releases = 0; // release_hangs() calls so far
    // The number of handler threads currently inside a hang wait, reported by hanging().
    std::size_t hanging = 0;
    bool print = false;

    Account account;
    Json devices = Json::array();
    // `activity` holds the set_logs entries plus each stored log and is served by logs(); `stored`
    // holds only what store-log received.
    std::vector<LogEntry> activity;
    std::vector<LogEntry> stored;
    std::vector<Json> uploads;
    std::vector<RecordedRequest> requests;
    std::array<FaultQueue, endpoint_count> faults;

    RecordingTlsServer server;
    std::thread listener;
    int port = 0;

    void record(const httplib::Request& request);
    std::optional<Fault> take_fault(Endpoint endpoint);
    // Waits `delay`; true when the service began to stop meanwhile. A hang also ends early,
    // returning false, on release_hangs().
    bool wait_unless_stopping(std::chrono::milliseconds delay, bool hang = false);

    Answer answer(Endpoint endpoint, const httplib::Request& request);
    Answer login(const httplib::Request& request);
    Answer settings(const httplib::Request& request);
    Answer logs(const httplib::Request& request);
    Answer store_log(const httplib::Request& request);
    Answer upload(const httplib::Request& request);
    bool authorised(const httplib::Request& request) const;

    void serve(Endpoint endpoint, const httplib::Request& request, httplib::Response& response);
    void serve_fault(const Fault& fault, Endpoint endpoint, const httplib::Request& request,
                     httplib::Response& response);
    void send_slowly(const Fault& fault, Answer normal, httplib::Response& response);
    void route();
};

void FakeService::State::record(const httplib::Request& request)
{
    // The request is built outside the lock, and the lock is taken only to print and append.
    // Printing under the lock keeps the lines of concurrent requests from mixing.
    RecordedRequest seen{request.method, request.target, RecordingTlsServer::current_header_lines(),
                         request.body};
    const std::lock_guard lock(mutex);
    if (print) {
        std::cout << seen.method << ' ' << seen.path << '\n';
        for (const auto& [name, value] : seen.headers) {
            std::cout << "  " << name << ": " << value << '\n';
        }
        if (!seen.body.empty()) {
            std::cout << "  " << seen.body << '\n';
        }
        std::cout.flush();
    }
    requests.push_back(std::move(seen));
}

std::optional<Fault> FakeService::State::take_fault(Endpoint endpoint)
{
    const std::lock_guard lock(mutex);
    FaultQueue& queue = faults[static_cast<size_t>(endpoint)];
    if (!queue.next.empty()) {
        Fault fault = std::move(queue.next.front());
        queue.next.pop_front();
        return fault;
    }
    return queue.always;
}

bool FakeService::State::wait_unless_stopping(std::chrono::milliseconds delay, bool hang)
{
    std::unique_lock lock(mutex);
    // Only a release_hangs() call made after this snapshot ends this hang. The predicate guards
    // against spurious wakeups. A release or a timeout returns false, and only stopping returns
    // true.
    const std::size_t released = releases;
    hanging += hang ? 1 : 0;
    stopping_changed.wait_for(lock, delay,
                              [&] { return stopping || (hang && releases != released); });
    hanging -= hang ? 1 : 0;
    return stopping;
}

bool FakeService::State::authorised(const httplib::Request& request) const
{
    const std::lock_guard lock(mutex);
    // The header must equal "Bearer " followed by the token exactly. The account is read under the
    // mutex.
    return request.get_header_value("Authorization") == "Bearer " + account.token;
}

Answer FakeService::State::login(const httplib::Request& request)
{
    const auto body = parse_object(request.body);
    if (!body) {
        // A body that is not an object gets 422 before the credentials are checked. Missing fields
        // compare as empty text.
        return refusal(422, "The request body is not a JSON object.");
    }
    const std::lock_guard lock(mutex);
    if (const_text(*body, "email") != account.email ||
        const_text(*body, "password") != account.password) {
        return refusal(401, "Invalid email or password");
    }
    return json_answer(200, Json{{"is_success", true},
                                 {"message", "Login successful"},
                                 {"data", {{"token", account.token}, {"name", account.name}}}});
}

Answer FakeService::State::settings(const httplib::Request& request)
{
    // authorised() takes the mutex itself, so it must be called before this function locks;
    // std::mutex is not recursive.
    if (!authorised(request)) {
        return refusal(401, "Unauthenticated.");
    }
    const std::lock_guard lock(mutex);
    return json_answer(200, Json{{"is_success", true},
                                 {"message", "Machine settings"},
                                 {"data", {{"settings", devices}}}});
}

Answer FakeService::State::logs(const httplib::Request& request)
{
    if (!authorised(request)) {
        return refusal(401, "Unauthenticated.");
    }
    const std::lock_guard lock(mutex);
    Json entries = Json::array();
    // Entries are walked in reverse, so the newest is served first.
    for (auto entry = activity.rbegin(); entry != activity.rend(); ++entry) {
        entries.push_back(entry_to_json(*entry));
    }
    return json_answer(200, Json{{"is_success", true}, {"data", {{"data", entries}}}});
}

Answer FakeService::State::store_log(const httplib::Request& request)
{
    if (!authorised(request)) {
        return refusal(401, "Unauthenticated.");
    }
    const auto body = parse_object(request.body);
    if (!body) {
        return refusal(422, "The request body is not a JSON object.");
    }
    // The timestamp comes from the server. Entries go into both `activity` and `stored`, so a
    // later logs request returns them.
    LogEntry entry{utc_timestamp_now(), text_or(*body, "logs", ""), text_or(*body, "response", "")};
    const std::lock_guard lock(mutex);
    activity.push_back(entry);
    stored.push_back(std::move(entry));
    return json_answer(200, Json{{"is_success", true}, {"message", "Log stored successfully"}});
}

Answer FakeService::State::upload(const httplib::Request& request)
{
    auto body = parse_object(request.body);
    if (!body) {
        return refusal(422, "The request body is not a JSON object.");
    }
    const Json& items = member_or_null(*body, "logs");
    // The count is the length of the "logs" array, or 0 when that member is not an array. The
    // whole body is kept for uploads().
    const size_t count = items.is_array() ? items.size() : 0;
    const std::lock_guard lock(mutex);
    uploads.push_back(std::move(*body));
    return json_answer(200, Json{{"status", "success"},
                                 {"message", "Attendance logs synced successfully"},
                                 {"count", count}});
}

Answer FakeService::State::answer(Endpoint endpoint, const httplib::Request& request)
{
    switch (endpoint) {
    case Endpoint::login:
        return login(request);
    case Endpoint::settings:
        return settings(request);
    case Endpoint::logs:
        return logs(request);
    case Endpoint::store_log:
        return store_log(request);
    case Endpoint::upload:
        return upload(request);
    }
    // Reached only for a value outside the enumerators.
    return refusal(404, "Not Found");
}

void FakeService::State::serve(Endpoint endpoint, const httplib::Request& request,
                               httplib::Response& response)
{
    // Recording happens before any fault, so dropped and hung requests are recorded too.
    record(request);
    if (const auto fault = take_fault(endpoint)) {
        serve_fault(*fault, endpoint, request, response);
        return;
    }
    const Answer normal = answer(endpoint, request);
    response.status = normal.status;
    response.set_content(normal.body, normal.type);
}

void FakeService::State::serve_fault(const Fault& fault, Endpoint endpoint,
                                     const httplib::Request& request, httplib::Response& response)
{
    using Kind = Fault::Kind;
    // close sets status 0 and then drops the connection, so that status is never sent.
    response.status = fault.code;
    switch (fault.kind) {
    case Kind::status: {
        // The content type is JSON when the body parses, and text/plain otherwise.
        const bool is_json = !Json::parse(fault.body, nullptr, false).is_discarded();
        response.set_content(fault.body, is_json ? json_type : "text/plain");
        return;
    }
    case Kind::empty_body:
        return;
    case Kind::html:
        response.set_content(fault.body, "text/html; charset=utf-8");
        return;
    case Kind::malformed_json:
        response.set_content(fault.body, json_type);
        return;
    case Kind::close:
        RecordingTlsServer::drop_current_connection();
        return;
    case Kind::hang:
        // When the service stops during the wait, the connection is dropped. A release or a
        // timeout falls through to the normal answer below.
        if (wait_unless_stopping(fault.delay, true)) {
            RecordingTlsServer::drop_current_connection();
            return;
        }
        break;
    case Kind::stall_body:
    case Kind::drip:
        send_slowly(fault, answer(endpoint, request), response);
        return;
    }
    const Answer normal = answer(endpoint, request);
    response.status = normal.status;
    response.set_content(normal.body, normal.type);
}

// Sends the answer's body through a provider that pauses between parts: drip pauses before
// every part, a stalled body sends half and then pauses once.
void FakeService::State::send_slowly(const Fault& fault, Answer normal, httplib::Response& response)
{
    response.status = normal.status;
    // The shared pointer keeps the body alive for the provider after this function returns.
    const auto body = std::make_shared<std::string>(std::move(normal.body));
    const bool stall = fault.kind == Fault::Kind::stall_body;
    const size_t pieces = stall ? 2 : static_cast<size_t>(fault.pieces);
    // The piece size rounds up. For example, a 10-byte body dripped in 3 pieces goes out as 4, 4
    // and 2; a stalled body goes out as 5, a pause, then 5.
    const size_t piece = std::max<size_t>(1, (body->size() + pieces - 1) / pieces);
    const auto delay = fault.delay;
    response.set_content_provider(
        body->size(), normal.type,
        [this, body, piece, delay, stall](size_t offset, size_t, httplib::DataSink& sink) {
            // A drip pauses before every piece, the first included. A stall pauses only before the
            // second. Returning false ends the response once the service is stopping.
            if ((offset > 0 || !stall) && wait_unless_stopping(delay)) {
                return false;
            }
            const size_t count = std::min(piece, body->size() - offset);
            return sink.write(body->data() + offset, count);
        });
}

void FakeService::State::route()
{
    // Each endpoint gets its own handler that carries its Endpoint into serve().
    auto bind = [this](Endpoint endpoint) {
        return [this, endpoint](const httplib::Request& request, httplib::Response& response) {
            serve(endpoint, request, response);
        };
    };
    // Unknown paths are recorded but never given faults.
    auto unknown = [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        const Answer missing = refusal(404, "Not Found");
        response.status = missing.status;
        response.set_content(missing.body, missing.type);
    };
    server.Post(std::string(endpoint_path(Endpoint::login)), bind(Endpoint::login));
    server.Get(std::string(endpoint_path(Endpoint::settings)), bind(Endpoint::settings));
    server.Get(std::string(endpoint_path(Endpoint::logs)), bind(Endpoint::logs));
    server.Post(std::string(endpoint_path(Endpoint::store_log)), bind(Endpoint::store_log));
    server.Post(std::string(endpoint_path(Endpoint::upload)), bind(Endpoint::upload));
    // The catch-all routes are registered after the endpoint routes so that those match first.
    server.Get(".*", unknown);
    server.Post(".*", unknown);
    server.Put(".*", unknown);
    server.Delete(".*", unknown);
}

FakeService::FakeService(Account account, int port)
    : state_(std::make_unique<State>(std::move(account)))
{
    // A client that gives up while the server writes must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    State& state = *state_;
    state.route();
    const std::string host = "127.0.0.1";
    // Port 0 lets the server pick a free port. A fixed port that cannot be bound becomes -1, and
    // the check below then throws.
    state.port = port == 0 ? state.server.bind_to_any_port(host)
                           : (state.server.bind_to_port(host, port) ? port : -1);
    if (state.port <= 0) {
        throw Error("fake service: cannot listen on 127.0.0.1" +
                    (port == 0 ? std::string() : ":" + std::to_string(port)));
    }
    // The lambda holds a reference to State, whose address stays fixed inside the unique_ptr until
    // destruction.
    state.listener = std::thread([&state] { state.server.listen_after_bind(); });
    // Waits up to 10 s so that a test's first request does not arrive before the listener is
    // running; no error is raised if it times out.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.server.is_running() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeService::~FakeService()
{
    stop();
}

void FakeService::stop()
{
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->stopped) {
            return;
        }
        // Both flags are set under the lock, and waiters are notified after it is released. Waking
        // the hanging handlers first lets their threads finish before the server stops.
        state_->stopped = true;
        state_->stopping = true;
    }
    state_->stopping_changed.notify_all();
    state_->server.close_connections();
    state_->server.stop();
    if (state_->listener.joinable()) {
        state_->listener.join();
    }
}

void FakeService::release_hangs()
{
    {
        const std::lock_guard lock(state_->mutex);
        // Only waits already in progress end early; hangs that begin later wait their full delay.
        ++state_->releases;
    }
    state_->stopping_changed.notify_all();
}

std::size_t FakeService::hanging() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->hanging;
}

int FakeService::port() const
{
    return state_->port;
}

std::string FakeService::base_url() const
{
    // Uses the name localhost on the bound port.
    return "https://localhost:" + std::to_string(state_->port);
}

std::string FakeService::ca_file()
{
    return test_certificates().ca_file;
}

const Account& FakeService::account() const
{
    return state_->account;
}

std::string FakeService::token() const
{
    return state_->account.token;
}

void FakeService::set_devices(Json devices)
{
    const std::lock_guard lock(state_->mutex);
    state_->devices = std::move(devices);
}

void FakeService::set_logs(std::vector<LogEntry> entries)
{
    const std::lock_guard lock(state_->mutex);
    state_->activity = std::move(entries);
}

void FakeService::fail_next(Endpoint endpoint, Fault fault)
{
    const std::lock_guard lock(state_->mutex);
    // Faults queued for one endpoint are served in order, one per request.
    state_->faults[static_cast<size_t>(endpoint)].next.push_back(std::move(fault));
}

void FakeService::fail_next(Endpoint endpoint, int code, std::string body)
{
    fail_next(endpoint, Fault::status(code, std::move(body)));
}

void FakeService::fail_always(Endpoint endpoint, Fault fault)
{
    const std::lock_guard lock(state_->mutex);
    // Replaces any earlier standing fault for this endpoint.
    state_->faults[static_cast<size_t>(endpoint)].always = std::move(fault);
}

void FakeService::clear_faults()
{
    const std::lock_guard lock(state_->mutex);
    // Empties every queue and removes every standing fault.
    state_->faults = {};
}

std::vector<Json> FakeService::uploads() const
{
    const std::lock_guard lock(state_->mutex);
    // Returns a copy taken under the lock, so the caller gets a snapshot.
    return state_->uploads;
}

std::vector<LogEntry> FakeService::stored_logs() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->stored;
}

std::vector<LogEntry> FakeService::activity_log() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->activity;
}

std::vector<RecordedRequest> FakeService::requests() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<RecordedRequest> FakeService::requests_to(Endpoint endpoint) const
{
    std::vector<RecordedRequest> matching;
    for (RecordedRequest& request : requests()) {
        // The recorded path is the request target as sent, so a query string makes it differ from
        // the endpoint path.
        if (request.path == endpoint_path(endpoint)) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

void FakeService::clear_requests()
{
    const std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

std::size_t FakeService::tls_connections() const
{
    return state_->server.tls_connections();
}

void FakeService::print_requests(bool on)
{
    const std::lock_guard lock(state_->mutex);
    state_->print = on;
}

} // namespace velkora::fake
