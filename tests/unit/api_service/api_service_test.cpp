// APIService against the fake service over real HTTPS on loopback.
#include "api_service/api_service.h"
#include "common/error.h"
#include "fake_service.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using fake::Fault;
using ::testing::HasSubstr;
using ::testing::Not;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* browser_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

// The error text of a call that is expected to throw.
std::string failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "the call did not throw";
    return {};
}

// A TCP port that accepts connections but never speaks: TLS set-up stalls there.
class SilentListener
{
public:
    SilentListener()
    {
        // The address is value-initialised, so `sin_port` is zero and bind asks the kernel for any
        // free loopback port. `getsockname` then reads back the port actually chosen.
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        // The calls run in order and stop at the first one that fails. `listen` lets the kernel
        // complete TCP handshakes for up to a backlog of 8, so a client connects, but nothing is
        // ever accepted or written, and its TLS greeting gets no reply.
        if (::bind(socket_, generic, length) != 0 || ::listen(socket_, 8) != 0 ||
            ::getsockname(socket_, generic, &length) != 0) {
            throw std::runtime_error("cannot open a silent listener");
        }
        // The port comes back in network byte order, so it is converted before tests build a URL
        // from it.
        port_ = ntohs(address.sin_port);
    }
    // Closing the socket on destruction frees the port, and any pending connection there is then
    // reset.
    ~SilentListener() { ::close(socket_); }
    // Copying is deleted so that exactly one object owns the descriptor and closes it once.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// Each test gets its own fake service on a fresh port, plus a client pointed at it by `SetUp`.
class ServiceClient : public ::testing::Test
{
protected:
    void SetUp() override { point_at(service.base_url()); }

    // Replaces the client with one built for `base_url`. `optional::emplace` destroys the previous
    // client before building the new one. The fourth field, 120 s here, is the upload's own
    // time-out, as the upload test that builds `ServiceLocation` with 2 s and 60 s shows.
    void point_at(const std::string& base_url, std::chrono::milliseconds timeout = 10s,
                  std::string ca_file = FakeService::ca_file())
    {
        api.emplace(ServiceLocation{base_url, std::move(ca_file), timeout, 120s});
    }

    // Gives the full URL of an endpoint, which the error texts below are expected to quote.
    std::string url(Endpoint endpoint) const
    {
        return service.base_url() + std::string(fake::endpoint_path(endpoint));
    }

    // This is the Host header the client is expected to send: the fake service's base URL is
    // addressed by `localhost`.
    std::string host() const { return "localhost:" + std::to_string(service.port()); }

    // `service` is declared before `api`, so members are destroyed in reverse order and the client
    // goes away before the server it talks to.
    FakeService service;
    std::optional<APIService> api;
};

// ---- What goes over the wire ------------------------------------------------------------

struct SentCase
{
    const char* name;
    // The call receives the account's token. The login and upload cases ignore it, and their
    // header lists carry no `Authorization`.
    std::function<void(const std::string& token)> call;
    const char* method;
    Endpoint endpoint;
    // Header order matters: the loop below puts `Host` first and appends `Content-Length` for
    // POST, then compares the whole list.
    Headers our_headers; // "TOKEN" stands for the account's token
    std::string body;
};

TEST_F(ServiceClient, SendsEachRequestWithExactlyItsMethodPathHeadersAndBody)
{
    const Json punch =
        Json::parse(R"({"user_id":"7","timestamp":"2024-05-01 08:00:00","status":1})");
    const std::vector<SentCase> cases{
        {"login",
         [this](const std::string&) { api->login("öps@example.com", "pa\"ss wörd"); },
         "POST",
         Endpoint::login,
         {{"Content-Type", "application/json"},
          {"Accept", "application/json"},
          {"User-Agent", "Velkora-App/1.0"}},
         R"({"email":"\u00f6ps@example.com","password":"pa\"ss w\u00f6rd"})"},
        {"settings",
         [this](const std::string& token) { api->get_settings(token); },
         "GET",
         Endpoint::settings,
         {{"Authorization", "Bearer TOKEN"},
          {"Accept", "application/json"},
          {"User-Agent", "Velkora-App/1.0"}},
         ""},
        {"logs",
         [this](const std::string& token) { api->get_logs(token); },
         "GET",
         Endpoint::logs,
         {{"Authorization", "Bearer TOKEN"},
          {"Accept", "application/json"},
          {"User-Agent", "Velkora-App/1.0"}},
         ""},
        {"store_log",
         [this](const std::string& token) {
             api->store_log(token, "Sync 10.0.0.7 (3 records)", "Status: 200 | Response: 日本");
         },
         "POST",
         Endpoint::store_log,
         {{"Authorization", "Bearer TOKEN"},
          {"Content-Type", "application/json"},
          {"Accept", "application/json"},
          {"User-Agent", "Velkora-App/1.0"}},
         R"x({"logs":"Sync 10.0.0.7 (3 records)","response":"Status: 200 | Response: \u65e5\u672c"})x"},
        {"upload",
         [this, &punch](const std::string&) { api->upload_attendance_logs(Json::array({punch})); },
         "POST",
         Endpoint::upload,
         {{"Content-Type", "application/json"},
          {"Accept", "application/json"},
          {"User-Agent", browser_agent}},
         R"({"logs":[{"user_id":"7","timestamp":"2024-05-01 08:00:00","status":1}]})"},
        {"empty upload",
         [this](const std::string&) { api->upload_attendance_logs(Json::array()); },
         "POST",
         Endpoint::upload,
         {{"Content-Type", "application/json"},
          {"Accept", "application/json"},
          {"User-Agent", browser_agent}},
         R"({"logs":[]})"},
    };

    // Each case runs against the same service. `SCOPED_TRACE` names the case in any failure
    // message.
    for (const SentCase& sent : cases) {
        SCOPED_TRACE(sent.name);
        // Clearing the recorded requests first means each case inspects only the request its own
        // call made.
        service.clear_requests();
        sent.call(service.token());

        const auto requests = service.requests();
        // Exactly one request per call: no retry and no extra exchange happens before the real
        // request.
        ASSERT_EQ(requests.size(), 1U);
        // The expected list starts from `Host`, then takes the case's own headers in order.
        Headers expected{{"Host", host()}};
        for (auto [name, value] : sent.our_headers) {
            // The placeholder is replaced by the live token, e.g. "Bearer TOKEN" becomes "Bearer "
            // followed by `service.token()`.
            if (value == "Bearer TOKEN") {
                value = "Bearer " + service.token();
            }
            expected.emplace_back(name, value);
        }
        // Only POST requests get a `Content-Length`, equal to the body's byte count; the GET cases
        // send no body header at all.
        if (std::string(sent.method) == "POST") {
            expected.emplace_back("Content-Length", std::to_string(sent.body.size()));
        }
        EXPECT_EQ(requests[0].method, sent.method);
        EXPECT_EQ(requests[0].path, fake::endpoint_path(sent.endpoint));
        // Comparing the whole vector checks the order of the headers and rules out any header not
        // listed, such as `Expect`.
        EXPECT_EQ(requests[0].headers, expected);
        EXPECT_EQ(requests[0].body, sent.body);
    }
}

TEST_F(ServiceClient, LargeUploadGoesOutWholeWithoutWaitingForContinue)
{
    // libcurl would otherwise ask "Expect: 100-continue" for a body over 1 MiB and pause.
    const Json items = Json::array({std::string(3 * 512 * 1024, 'z')});
    EXPECT_EQ(api->upload_attendance_logs(items).status, 200);
    const auto requests = service.requests_to(Endpoint::upload);
    ASSERT_EQ(requests.size(), 1U);
    // The `Expect` header is expected to read as empty, so the client does not wait for a
    // 100-continue reply.
    EXPECT_EQ(requests[0].header("Expect"), "");
    // The body is the dumped array wrapped in `{"logs":` and `}`. That is 1,572,864 + 4 bytes for
    // `["` and `"]`, plus 9 bytes of wrapper, which gives 1,572,877.
    EXPECT_EQ(requests[0].body.size(), items.dump().size() + std::string(R"({"logs":})").size());
    ASSERT_EQ(service.uploads().size(), 1U);
    // The service must get the same item back after parsing, so nothing was cut or altered on the
    // way.
    EXPECT_EQ(service.uploads()[0]["logs"], items);
}

// ---- Answers ----------------------------------------------------------------------------

TEST_F(ServiceClient, TypedUploadItemsGoOutExactlyAsTheirJsonForm)
{
    // The ids mix quotes, backslashes, a tab, control bytes, an empty string, a long string and
    // byte sequences beyond ASCII, both well-formed and not. All of them must be encoded the same
    // way by each of the three upload forms.
    const std::vector<std::string> user_ids = {"1001",         "",
                                               "a\"b",         "back\\slash",
                                               "tab\there",    "Zo\xc3\xab",
                                               "\xff\xfe",     "x\x01y",
                                               "del\x7f",      "slash/",
                                               "\xc0\xaf",     "cut\xe2\x82",
                                               "\xe2\x80\xa8", "\xf0\x9f\x98\x80",
                                               "\xed\xa0\x80", "ABCDEFGHIJKLMNOPQRSTUVWX",
                                               "\xef\xbf\xbd"};
    const std::vector<std::string> timestamps = {"2024-02-29 23:59:59", "2023-12-31 23:59:59",
                                                 "2024-01-01 00:00:00", "2099-12-31 00:00:59"};
    // The statuses reach both ends of `int`, so the number encoding is exercised at its limits.
    const std::vector<int> statuses = {0, 1, -1, 255, INT_MAX, INT_MIN};
    std::vector<AttendanceItem> items;
    // The constructor's number does not set the item count: `items()` counts only added entries,
    // and `AttendanceBody(1000)` with nothing added still sends an empty list.
    AttendanceBody body(3);
    Json payload = Json::array();
    for (std::size_t i = 0; i < user_ids.size(); ++i) {
        // The shorter lists are reused in turn by index. With 17 ids, 4 timestamps and 6 statuses,
        // i = 6 gets `timestamps[2]` and `statuses[0]`.
        const std::string& timestamp = timestamps[i % timestamps.size()];
        const int status = statuses[i % statuses.size()];
        items.push_back({user_ids[i], timestamp, status});
        body.add(user_ids[i], timestamp, status);
        payload.push_back(
            Json{{"user_id", user_ids[i]}, {"timestamp", timestamp}, {"status", status}});
    }
    EXPECT_EQ(body.items(), user_ids.size());

    (void)api->upload_attendance_logs(payload);
    (void)api->upload_attendance_logs(items);
    (void)api->upload_attendance_logs(std::move(body));
    (void)api->upload_attendance_logs(Json::array());
    (void)api->upload_attendance_logs(AttendanceBody(1000));

    const auto requests = service.requests();
    // Five calls give five requests. Requests 0 to 2 are the same items as Json, as typed items
    // and as `AttendanceBody`; 3 and 4 are the two empty forms.
    ASSERT_EQ(requests.size(), 5U);
    // All three forms must give byte-identical bodies and headers to the Json form.
    for (std::size_t i : {1, 2}) {
        EXPECT_EQ(requests[i].body, requests[0].body) << i;
        EXPECT_EQ(requests[i].headers, requests[0].headers) << i;
    }
    // None of these three byte values appears in the body, so bytes like them in the inputs are
    // not copied through raw.
    EXPECT_EQ(requests[0].body.find_first_of("\x7f\x80\xff"), std::string::npos);
    EXPECT_EQ(requests[4].body, requests[3].body);
    // An empty Json array and an empty `AttendanceBody` both produce this body.
    EXPECT_EQ(requests[4].body, R"({"logs":[]})");
}

TEST_F(ServiceClient, SignInAnswerParsesWithItsKeysInOrder)
{
    // The login uses the fake account's real credentials, so the answer is a successful sign-in.
    const ServiceAnswer answer = api->login(service.account().email, service.account().password);
    ASSERT_EQ(answer.status, 200);
    const Json envelope = answer.json();
    // Dumping the parsed answer gives back the raw body only if parsing kept the keys in the order
    // they were sent.
    EXPECT_EQ(envelope.dump(), answer.body);
    EXPECT_EQ(envelope["data"]["token"], service.token());
}

struct AnswerCase
{
    const char* name;
    Fault fault;
    // The status is a `long`. The store_log test below narrows it to `int` to build a fault.
    long status;
    std::string body;
};

TEST_F(ServiceClient, HandsBackEveryStatusAndBodyUntouched)
{
    // The fault is built once so that the case can expect its exact body.
    const Fault html = Fault::html(503);
    const std::vector<AnswerCase> cases{
        {"server error", Fault::status(500, "oops"), 500, "oops"},
        {"rejected token",
         Fault::status(401, R"({"is_success":false,"message":"Unauthenticated."})"), 401,
         R"({"is_success":false,"message":"Unauthenticated."})"},
        {"redirect, not followed", Fault::status(302, "moved"), 302, "moved"},
        {"no content", Fault::status(204, ""), 204, ""},
        {"html page", html, 503, html.body},
        {"empty body", Fault::empty_body(200), 200, ""},
        {"bytes beyond ASCII", Fault::status(200, "ünïcode ✓"), 200, "ünïcode ✓"},
    };
    for (const AnswerCase& expected : cases) {
        SCOPED_TRACE(expected.name);
        // `fail_next` affects only the next request to settings, so each case gets its own fault
        // and later requests are served normally.
        service.fail_next(Endpoint::settings, expected.fault);
        const ServiceAnswer answer = api->get_settings(service.token());
        // Each status, including 401, 500 and a 302 that is not followed, comes back as an answer
        // rather than an exception.
        EXPECT_EQ(answer.status, expected.status);
        EXPECT_EQ(answer.body, expected.body);
    }
}

TEST_F(ServiceClient, WrongPasswordIsAnAnswerNotAFailure)
{
    const ServiceAnswer answer = api->login(service.account().email, "wrong");
    EXPECT_EQ(answer.status, 401);
    // The default of true makes the check fail when `is_success` is missing, not only when it is
    // true.
    EXPECT_FALSE(answer.json().value("is_success", true));
}

// The answers are built directly from a status and a body, with no service involved. Only `json()`
// is under test.
TEST(ServiceAnswerJson, RefusesBodiesThatAreNotJson)
{
    // The expected texts show the body being quoted in the error, with the line break of the 502
    // page shown as a space. A value followed by extra text is refused. So is nesting 200,000
    // levels deep, which is reported as deeper than 64 levels.
    const std::vector<std::pair<ServiceAnswer, std::string>> cases{
        {{200, ""}, "the service sent an empty answer (status 200)"},
        {{200, R"({"is_success": true, "data": {"settings": [)"},
         "the service's answer is not JSON (status 200): {\"is_success\""},
        {{502, "<html>\n<body>Bad Gateway</body></html>"},
         "the service's answer is not JSON (status 502): <html> <body>Bad Gateway"},
        {{200, "null trailing"}, "not JSON"},
        {{200, R"({"data": )" + std::string(200'000, '[') + std::string(200'000, ']') + "}"},
         "the service's answer is not usable JSON (status 200): arrays or objects nested deeper "
         "than 64 levels"},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer.body);
        // The parsed result is discarded: only the error text matters.
        EXPECT_THAT(failure_of([&] { static_cast<void>(answer.json()); }), HasSubstr(expected));
    }
}

// Repeats `piece` until the text is `bytes` long, cutting the last repeat short.
std::string repeated(const std::string& piece, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes) {
        text += piece;
    }
    // The loop can overshoot by most of one piece; resizing trims the text to exactly `bytes`.
    text.resize(bytes);
    return text;
}

// `body_for_line` escapes CR and LF and keeps at most 2,000 characters. `body_for_entry` keeps
// line breaks and, on this ASCII page, cuts at 10,000 bytes. Both add a note giving the total size
// in bytes.
TEST(ServiceBodyQuotes, CutALongBodyAndKeepALineOnOneLine)
{
    const std::string page = repeated("<p>Internal error</p>\r\n", 3U * 1024 * 1024);
    // 3 × 1024 × 1024 = 3,145,728, the byte size of `page`.
    const std::string note = "… (3145728 bytes in all)";
    const std::string letters = repeated("é", 4000); // 2,000 characters of two bytes each
    const struct
    {
        const char* name;
        std::string body;
        std::string line;
        std::string entry;
    } cases[] = {
        {"short", "Server Error", "Server Error", "Server Error"},
        {"empty", "", "", ""},
        {"line breaks", "Error\r\nFake: entry\n", "Error\\r\\nFake: entry\\n",
         "Error\r\nFake: entry\n"},
        {"exactly 2,000 characters", std::string(2000, 'x'), std::string(2000, 'x'),
         std::string(2000, 'x')},
        {"2,001 characters", std::string(2001, 'x'),
         std::string(2000, 'x') + "… (2001 bytes in all)", std::string(2001, 'x')},
        {"2,000 letters beyond ASCII", letters, letters, letters},
        {"2,001 letters beyond ASCII", letters + "é", letters + "… (4002 bytes in all)",
         letters + "é"},
        // 86 whole lines of 23 bytes are 1,978 characters; the next 22 end in a carriage return.
        {"an error page of 3 MiB", page,
         repeated("<p>Internal error</p>\\r\\n", 86 * 25) + "<p>Internal error</p>\\r" + note,
         page.substr(0, 10000) + note},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_for_line(c.body), c.line);
        EXPECT_EQ(body_for_entry(c.body), c.entry);
    }
}

TEST(ServiceAnswerJson, QuotesOnlyTheStartOfALongBody)
{
    // A 10,000-byte body is quoted only in part: the error text stays under 200 characters and
    // shows "..." where the quote ends.
    const ServiceAnswer answer{500, std::string(10'000, 'x')};
    const std::string text = failure_of([&] { static_cast<void>(answer.json()); });
    EXPECT_LT(text.size(), 200U);
    EXPECT_THAT(text, HasSubstr("xxx..."));
}

// ---- Failures of the exchange -----------------------------------------------------------

TEST_F(ServiceClient, MalformedAndEmptyBodiesFromTheServiceFailOnlyWhenParsed)
{
    // Both faults are queued for the logs endpoint and used in order: the first request gets
    // malformed JSON, the second an empty body.
    service.fail_next(Endpoint::logs, Fault::malformed_json());
    service.fail_next(Endpoint::logs, Fault::empty_body());
    const ServiceAnswer malformed = api->get_logs(service.token());
    const ServiceAnswer empty = api->get_logs(service.token());
    // A malformed body still arrives with status 200. The failure shows only when `json()` is
    // called.
    EXPECT_EQ(malformed.status, 200);
    EXPECT_THAT(failure_of([&] { static_cast<void>(malformed.json()); }), HasSubstr("not JSON"));
    EXPECT_THAT(failure_of([&] { static_cast<void>(empty.json()); }), HasSubstr("empty answer"));
}

TEST_F(ServiceClient, RefusedConnectionNamesTheUrlAndTheCause)
{
    // The URL is taken before `stop` while the service still knows its port. Once stopped,
    // connecting is refused.
    const std::string gone_url = url(Endpoint::settings);
    service.stop();
    EXPECT_EQ(failure_of([&] { api->get_settings(service.token()); }),
              "cannot reach " + gone_url + ": connection refused");
}

TEST_F(ServiceClient, ConnectionDroppedWithoutAnAnswerIsAFailure)
{
    // With a connection already open from a first request: the upload is not sent again on
    // another connection when the service drops it.
    EXPECT_EQ(api->get_settings(service.token()).status, 200);
    // The service closes the upload connection without answering.
    service.fail_next(Endpoint::upload, Fault::close());
    EXPECT_THAT(failure_of([&] { api->upload_attendance_logs(Json::array()); }),
                HasSubstr("no answer from " + url(Endpoint::upload) + ": "));
    // Only one upload reached the service: after the drop, the client reports a failure instead of
    // sending it again.
    EXPECT_EQ(service.requests_to(Endpoint::upload).size(), 1U);
}

// ---- Connections ------------------------------------------------------------------------

TEST_F(ServiceClient, RequestsOfOneThreadShareOneConnectionAndTheUploadHasItsOwn)
{
    // A fresh thread has no connection of its own yet. In it, the two settings calls and the log
    // entry share one TLS connection. The upload opens a second one, and the next log entry goes
    // back to the first without a third.
    std::thread run([this] {
        EXPECT_EQ(api->get_settings(service.token()).status, 200);
        EXPECT_EQ(api->get_settings(service.token()).status, 200);
        EXPECT_TRUE(api->store_log(service.token(), "Sync 10.0.0.7 (1 records)", "x"));
        EXPECT_EQ(service.tls_connections(), 1U);
        EXPECT_EQ(api->upload_attendance_logs(Json::array()).status, 200);
        EXPECT_EQ(service.tls_connections(), 2U);
        EXPECT_TRUE(api->store_log(service.token(), "Sync 10.0.0.7 (1 records)", "x"));
        EXPECT_EQ(service.tls_connections(), 2U);
    });
    run.join();
    // All five requests arrived, the ones on the shared connection included.
    EXPECT_EQ(service.requests().size(), 5U);
}

TEST_F(ServiceClient, AReusedConnectionThatGoesSilentIsCutByTheInactivityTimeout)
{
    // The inactivity time-out is 500 ms.
    point_at(service.base_url(), 500ms);
    std::thread run([this] {
        // The first request opens the connection that the next one reuses.
        EXPECT_EQ(api->get_settings(service.token()).status, 200);
        service.fail_next(Endpoint::settings, Fault::hang(30s));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_of([&] { api->get_settings(service.token()); }),
                  "no answer from " + url(Endpoint::settings) +
                      ": timed out after 500 ms waiting for the service");
        // The 30 s hang is cut long before it ends.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // The timed-out request went over the reused connection, so the count stays at one.
        EXPECT_EQ(service.tls_connections(), 1U) << "the second request took a new connection";
    });
    run.join();
}

TEST_F(ServiceClient, AnswerBeyondTheSizeCapIsRefused)
{
    // 65 MiB is just above the 64 MiB cap named in the error.
    service.fail_next(Endpoint::settings, Fault::status(200, std::string(65 * 1024 * 1024, 'a')));
    EXPECT_EQ(failure_of([&] { api->get_settings(service.token()); }),
              "the answer from " + url(Endpoint::settings) + " is larger than 64 MiB");
}

// ---- Time-outs --------------------------------------------------------------------------

struct StallCase
{
    const char* name;
    Fault fault;
};

TEST_F(ServiceClient, ServerThatStopsSendingIsCutByTheInactivityTimeout)
{
    // The time-out bounds the TLS set-up as well: 2 s leaves a busy machine room for it.
    point_at(service.base_url(), 2s);
    const std::vector<StallCase> cases{
        {"no answer at all", Fault::hang(120s)},
        {"half a body", Fault::stall_body(120s)},
    };
    for (const StallCase& stall : cases) {
        SCOPED_TRACE(stall.name);
        service.fail_next(Endpoint::settings, stall.fault);
        const auto start = std::chrono::steady_clock::now();
        const std::string text = failure_of([&] { api->get_settings(service.token()); });
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(text, "no answer from " + url(Endpoint::settings) +
                            ": timed out after 2 s waiting for the service");
        // At least the time-out must pass, and far less than the 120 s stall.
        EXPECT_GE(waited, 2s);
        EXPECT_LT(waited, 60s) << "cut by the server, not by the client's time-out";
    }
}

TEST_F(ServiceClient, AnswerThatKeepsComingIsNotCutWhateverItsTotalLength)
{
    point_at(service.base_url(), 3s);
    // With a device set, the dripped settings answer has content the final check can find.
    service.set_devices(Json::parse(R"([{"id": 1, "device_name": "Front door"}])"));
    // Sixteen parts 250 ms apart: past the time-out in total, never silent for a twelfth of it.
    service.fail_next(Endpoint::settings, Fault::drip(250ms, 16));
    const ServiceAnswer answer = api->get_settings(service.token());
    EXPECT_EQ(answer.status, 200);
    // The parts put together form the normal settings answer.
    EXPECT_EQ(answer.json()["data"]["settings"][0]["device_name"], "Front door");
}

TEST_F(ServiceClient, UploadWaitsWithItsOwnLongerTimeout)
{
    // An upload answer that comes after twice the ordinary time-out, and well inside its own.
    api.emplace(ServiceLocation{service.base_url(), FakeService::ca_file(), 2s, 60s});
    // A 4 s wait is twice the ordinary time-out yet well inside the upload's.
    service.fail_next(Endpoint::upload, Fault::hang(4s));
    // The longer upload time-out does not carry over to settings, which is cut after 2 s.
    service.fail_next(Endpoint::settings, Fault::hang(60s));
    EXPECT_EQ(api->upload_attendance_logs(Json::array()).status, 200);
    EXPECT_THAT(failure_of([&] { api->get_settings(service.token()); }),
                HasSubstr("timed out after 2 s waiting for the service"));
}

// A server that keeps sending a byte now and then never trips the inactivity time-out; the
// request's deadline ends it all the same, the upload's as well as the others'.
TEST_F(ServiceClient, AnAnswerThatTricklesIsCutAtTheRequestsDeadline)
{
    // Parts 300 ms apart for 12 s: far inside the 10 s time-out between bytes, far beyond
    // the deadlines of 3 s (and 4 s for the upload).
    api.emplace(ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 10s, 3s, 4s});
    const struct
    {
        const char* name;
        Endpoint endpoint;
        std::function<void()> call;
        std::chrono::seconds deadline;
    } cases[] = {
        {"settings", Endpoint::settings, [&] { (void)api->get_settings(service.token()); }, 3s},
        {"logs", Endpoint::logs, [&] { (void)api->get_logs(service.token()); }, 3s},
        {"upload", Endpoint::upload, [&] { (void)api->upload_attendance_logs(Json::array()); }, 4s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 40 parts 300 ms apart take 12 s, so the whole answer would only arrive after the 11 s
        // bound checked below.
        service.fail_next(c.endpoint, Fault::drip(300ms, 40));
        const auto start = std::chrono::steady_clock::now();
        const std::string text = failure_of(c.call);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_THAT(text, HasSubstr(url(c.endpoint) + ": not complete after " +
                                    std::to_string(c.deadline.count()) +
                                    " s, the most a request may take"));
        EXPECT_GE(waited, c.deadline);
        EXPECT_LT(waited, 11s) << "the whole answer came: nothing cut it";
    }
    // The activity-log entry has the same deadline, and its failure is written, not thrown.
    service.fail_next(Endpoint::store_log, Fault::drip(300ms, 40));
    // `CapturedLines` collects the lines written while it exists, so the failure of store_log can
    // be checked.
    const testing_support::CapturedLines captured;
    // On failure `store_log` returns an empty optional instead of throwing.
    EXPECT_FALSE(api->store_log(service.token(), "a", "b").has_value());
    ASSERT_EQ(captured.lines().size(), 1U);
    EXPECT_THAT(captured.lines()[0], HasSubstr(": not complete after 3 s"));
}

TEST_F(ServiceClient, StalledSecureHandshakeIsCutByTheConnectTimeout)
{
    // The silent listener accepts TCP connections, so only the TLS set-up can stall.
    const SilentListener silent;
    const std::string base = "https://localhost:" + std::to_string(silent.port());
    point_at(base, 500ms);
    // The path of the settings endpoint appears in full. The text says "while connecting", unlike
    // the "waiting for the service" text of a stall after set-up.
    EXPECT_EQ(failure_of([&] { api->get_settings(service.token()); }),
              "cannot reach " + base +
                  "/api/get-machine-setting: timed out after 500 ms while "
                  "connecting");
}

// ---- Trust ------------------------------------------------------------------------------

TEST_F(ServiceClient, CertificateFromAnAuthorityNotTrustedIsRefused)
{
    // An empty CA file means the client relies on the system authorities alone, which do not
    // include the fake service's authority.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"another authority", fake::test_certificates().foreign_ca_file},
        {"system authorities only", ""},
    };
    for (const auto& [name, ca_file] : cases) {
        SCOPED_TRACE(name);
        // Each case rebuilds the client with its own CA file.
        point_at(service.base_url(), 10s, ca_file);
        EXPECT_THAT(failure_of([&] { api->get_settings(service.token()); }),
                    HasSubstr("cannot reach " + url(Endpoint::settings) +
                              ": the server's certificate is not trusted"));
    }
    // The TLS check refused the connection before any HTTP request reached the service.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceClient, CertificateNamesBothLocalhostAndItsAddress)
{
    point_at("https://127.0.0.1:" + std::to_string(service.port()));
    EXPECT_EQ(api->get_settings(service.token()).status, 200);
}

TEST_F(ServiceClient, LocationMustBeHttpsAndARefusedOneLeavesOtherClientsAlone)
{
    // Plain HTTP in either case, another scheme, no scheme, an empty string and a scheme with no
    // host are all refused when the client is built.
    for (const std::string refused : {"http://localhost:1", "HTTP://localhost", "ftp://localhost",
                                      "localhost", "", "https://"}) {
        SCOPED_TRACE(refused);
        EXPECT_THAT(failure_of([&] {
                        const APIService client(ServiceLocation{refused, "", 10s, 120s});
                    }),
                    HasSubstr("only HTTPS is allowed"));
    }
    // A CA file that cannot be read is refused at construction, not at the first request.
    EXPECT_THAT(failure_of([&] {
                    const APIService client(
                        ServiceLocation{service.base_url(), "/no/such/ca.pem", 10s, 120s});
                }),
                HasSubstr("cannot read the CA file /no/such/ca.pem"));
    // The refused constructions left the fixture's client with its location intact and still
    // working.
    EXPECT_EQ(api->location().base_url, service.base_url());
    EXPECT_EQ(api->location().ca_file, FakeService::ca_file());
    EXPECT_EQ(api->get_settings(service.token()).status, 200);
}

TEST_F(ServiceClient, LocationLosesTrailingSlashesAndAcceptsAnyCaseScheme)
{
    // Two trailing slashes are given and both are dropped. The upper-case scheme is kept as
    // written.
    point_at("HTTPS://localhost:" + std::to_string(service.port()) + "//");
    EXPECT_EQ(api->location().base_url, "HTTPS://localhost:" + std::to_string(service.port()));
    EXPECT_EQ(api->get_settings(service.token()).status, 200);
    // With the slashes gone, the joined path has no doubled slash.
    EXPECT_EQ(service.requests().at(0).path, "/api/get-machine-setting");
}

// ---- Diagnostics ------------------------------------------------------------------------

TEST_F(ServiceClient, StoreLogNeverThrowsAndWritesTheFailure)
{
    // The URL is taken before the service stops.
    const std::string gone_url = url(Endpoint::store_log);
    service.stop();
    const testing_support::CapturedLines captured;
    std::optional<ServiceAnswer> answer;
    // Even a refused connection must not throw out of `store_log`.
    EXPECT_NO_THROW(answer = api->store_log(service.token(), "Sync Error 10.0.0.7", "boom"));
    EXPECT_FALSE(answer.has_value());
    // The failure is written as one line, "Log Error: " followed by the same text an exception
    // would carry.
    EXPECT_EQ(captured.lines(), std::vector<std::string>{"Log Error: cannot reach " + gone_url +
                                                         ": connection refused"});
}

TEST_F(ServiceClient, StoreLogHandsBackAnyAnswerAndStoresTheEntry)
{
    // This overload of `fail_next` takes a status and a body directly.
    service.fail_next(Endpoint::store_log, 500, "oops");
    // A 500 answer comes back as an answer, body included, not as an empty result.
    EXPECT_EQ(api->store_log(service.token(), "a", "b")->body, "oops");
    const auto stored = api->store_log(service.token(), "Sync 10.0.0.7 (3 records)", "ok");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, 200);
    // Only the second entry was stored; the failed first one was not.
    ASSERT_EQ(service.stored_logs().size(), 1U);
    EXPECT_EQ(service.stored_logs()[0].logs, "Sync 10.0.0.7 (3 records)");
}

TEST_F(ServiceClient, StoreLogTimeoutIsWrittenNotThrown)
{
    // The same time-out bounds the TLS set-up, which takes longer than 300 ms under the
    // address sanitizer on a busy machine.
    point_at(service.base_url(), 2s);
    // The hang far outlasts the 2 s time-out.
    service.fail_next(Endpoint::store_log, Fault::hang(30s));
    const testing_support::CapturedLines captured;
    EXPECT_FALSE(api->store_log(service.token(), "a", "b").has_value());
    EXPECT_EQ(captured.lines(),
              std::vector<std::string>{"Log Error: no answer from " + url(Endpoint::store_log) +
                                       ": timed out after 2 s waiting for the service"});
}

// An entry the service does not take is a failed entry, written like one that never arrived.
TEST_F(ServiceClient, StoreLogWritesEveryAnswerOutside2xxAsAFailure)
{
    // Statuses outside 2xx write a line naming only the status, not the body. The 2xx ones, 201
    // and 204 included, write nothing.
    const std::vector<std::pair<ServiceAnswer, std::vector<std::string>>> cases{
        {{401, R"({"message":"Unauthenticated."})"},
         {"Log Error: the service answered status 401"}},
        {{500, "oops"}, {"Log Error: the service answered status 500"}},
        {{302, "moved"}, {"Log Error: the service answered status 302"}},
        {{201, "created"}, {}},
        {{204, ""}, {}},
    };
    for (const auto& [given, written] : cases) {
        SCOPED_TRACE(given.status);
        // `Fault::status` is given the status narrowed to `int`, since the case holds it as
        // `long`.
        service.fail_next(Endpoint::store_log, Fault::status(int(given.status), given.body));
        // Capturing starts afresh in each case, so the lines checked belong to that case alone.
        const testing_support::CapturedLines captured;
        const auto answer = api->store_log(service.token(), "Sync 10.0.0.7 (3 records)", "ok");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, given.status);
        EXPECT_EQ(captured.lines(), written);
    }
}

TEST_F(ServiceClient, GetLogsAnnouncesTheCallAndTheTokenIsNeverWritten)
{
    service.set_logs({{"2024-05-01T10:20:30.000000Z", "Sync 10.0.0.7 (1 records)", "ok"},
                      {"2024-05-02T10:20:30.000000Z", "Sync 10.0.0.8 (2 records)", "ok"}});
    const testing_support::CapturedLines captured;
    const ServiceAnswer answer = api->get_logs(service.token());
    // Exactly two lines are written: the announcement and the URL.
    EXPECT_EQ(captured.lines(),
              (std::vector<std::string>{"📡 CALLING LOGS API...", "URL: " + url(Endpoint::logs)}));
    // The first entry in the answer is the later of the two stored entries.
    EXPECT_EQ(answer.json()["data"]["data"][0]["logs"], "Sync 10.0.0.8 (2 records)");

    // Failures of every kind, with the token in hand: neither a line nor an error text shows it.
    std::vector<std::string> texts;
    // Always: a request whose kept connection is dropped before any answer is sent again once.
    service.fail_always(Endpoint::logs, Fault::close());
    texts.push_back(failure_of([&] { api->get_logs(service.token()); }));
    // Faults are cleared so that the next part starts from a normal service.
    service.clear_faults();
    // The client is rebuilt with a 300 ms time-out so that the 30 s hang ends quickly.
    point_at(service.base_url(), 300ms);
    service.fail_next(Endpoint::settings, Fault::hang(30s));
    texts.push_back(failure_of([&] { api->get_settings(service.token()); }));
    // After `stop`, `store_log` fails and writes a line, which joins the texts checked for the
    // token.
    service.stop();
    api->store_log(service.token(), "a", "b");
    for (const std::string& line : captured.lines()) {
        texts.push_back(line);
    }
    for (const std::string& text : texts) {
        EXPECT_THAT(text, Not(HasSubstr(service.token())));
    }
}

// ---- Threads ----------------------------------------------------------------------------

TEST_F(ServiceClient, ClientsOfTwoServicesWorkSideBySide)
{
    FakeService other;
    // The second client has its own service on another port and runs in another thread at the same
    // time.
    const APIService other_api{
        ServiceLocation{other.base_url(), FakeService::ca_file(), 10s, 120s}};
    constexpr int rounds = 3;
    std::thread beside([&] {
        for (int i = 0; i < rounds; ++i) {
            EXPECT_EQ(other_api.get_settings(other.token()).status, 200);
        }
    });
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(api->get_logs(service.token()).status, 200);
    }
    beside.join();
    const auto paths = [](const FakeService& fake) {
        std::vector<std::string> seen;
        for (const auto& request : fake.requests()) {
            seen.push_back(request.path);
        }
        return seen;
    };
    // Each service saw only its own client's requests, so nothing crossed between the two clients.
    EXPECT_EQ(paths(service), std::vector<std::string>(rounds, "/api/get-logs"));
    EXPECT_EQ(paths(other), std::vector<std::string>(rounds, "/api/get-machine-setting"));
}

TEST_F(ServiceClient, CallsFromSeveralThreadsAtOnceAllGetTheirAnswers)
{
    constexpr int threads = 4;
    constexpr int rounds = 5;
    const std::string token = service.token();
    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(r);
                // `&&` stops at the first failing call, so a failed round also makes fewer
                // requests than the total checked below.
                const bool ok =
                    api->get_settings(token).status == 200 && api->get_logs(token).status == 200 &&
                    api->store_log(token, tag, "ok").value_or(ServiceAnswer{}).status == 200 &&
                    api->upload_attendance_logs(Json::array({tag})).status == 200;
                // The counter is atomic because every worker adds to it.
                good += ok ? 1 : 0;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(good.load(), threads * rounds);
    // 4 threads × 5 rounds × 4 calls = 80 requests, with 20 stored entries and 20 uploads.
    EXPECT_EQ(service.requests().size(), static_cast<size_t>(threads * rounds * 4));
    EXPECT_EQ(service.stored_logs().size(), static_cast<size_t>(threads * rounds));
    EXPECT_EQ(service.uploads().size(), static_cast<size_t>(threads * rounds));
}

} // namespace
} // namespace velkora
