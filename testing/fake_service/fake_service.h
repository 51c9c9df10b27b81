// A stand-in for the cloud attendance service: a real HTTPS server on 127.0.0.1 with a test
// certificate authority, an in-memory account, a log of every request it saw, and faults that a
// test can put on any endpoint. It stops by itself when the object goes away.
#pragma once

#include "common/json_values.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkora::fake {

/// The service's endpoints, for faults and for looking up paths.
enum class Endpoint
{
    login,     ///< POST /api/login/attendance
    settings,  ///< GET /api/get-machine-setting
    logs,      ///< GET /api/get-logs
    store_log, ///< POST /api/store-log
    upload,    ///< POST /api/attandance/zkt/dorvex
};

/// The path of an endpoint, such as "/api/get-logs".
[[nodiscard]] std::string_view endpoint_path(Endpoint endpoint);

/// Files of the test certificate authority, made when the project is built.
struct TestCertificates
{
    std::string ca_file;            ///< the authority that signed the server's certificate
    std::string server_certificate; ///< for localhost and 127.0.0.1
    std::string server_key;
    std::string foreign_ca_file; ///< a second authority that signed nothing of ours
};
[[nodiscard]] const TestCertificates& test_certificates();

/// What a request gets instead of the normal answer.
struct Fault
{
    enum class Kind
    {
        status,         ///< the given status and body
        empty_body,     ///< the given status and no body
        html,           ///< an HTML error page with the given status
        malformed_json, ///< a JSON document cut off in the middle, status 200
        hang,           ///< nothing for `delay`, then the normal answer
        stall_body,     ///< status, headers and half the normal body; the rest after `delay`
        drip,           ///< the normal answer in `pieces` parts, `delay` apart
        close,          ///< the connection is dropped without any answer
    };

    Kind kind = Kind::status;
    int code = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    int pieces = 1;

    static Fault status(int code, std::string body);
    static Fault empty_body(int code = 200);
    static Fault html(int code = 200);
    static Fault malformed_json();
    /// A hang ends early, without an answer, when the service stops, and early with the normal
    /// answer on release_hangs().
    static Fault hang(std::chrono::milliseconds delay = std::chrono::seconds(60));
    static Fault stall_body(std::chrono::milliseconds delay = std::chrono::seconds(60));
    static Fault drip(std::chrono::milliseconds interval, int pieces);
    static Fault close();
};

/// The account the service knows; sign-in with these e-mail and password gives this token.
struct Account
{
    std::string email = "operator@example.com";
    std::string password = "correct horse battery";
    std::string token = "fake-token-7c1d29e4";
    std::string name = "Test Operator";
};

/// An entry of the service's activity log.
struct LogEntry
{
    std::string created_at; ///< such as 2024-05-01T10:20:30.000000Z
    std::string logs;
    std::string response;
};

/// A request as the service saw it.
struct RecordedRequest
{
    std::string method;
    std::string path; ///< the request target, query included
    std::vector<std::pair<std::string, std::string>> headers; ///< in the order sent
    std::string body;

    /// The value of the first header of that name (any case), or empty text.
    [[nodiscard]] std::string header(std::string_view name) const;
};

class FakeService
{
public:
    /// Starts serving on 127.0.0.1 on a free port (or on `port` when it is not 0).
    /// Throws Error when the server cannot start.
    explicit FakeService(Account account = {}, int port = 0);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    [[nodiscard]] int port() const;
    /// "https://localhost:PORT": the name the certificate carries on every platform.
    [[nodiscard]] std::string base_url() const;
    /// The authority to trust for this service.
    [[nodiscard]] static std::string ca_file();
    [[nodiscard]] const Account& account() const;
    [[nodiscard]] std::string token() const;

    /// The device records that the settings request answers with (a JSON array).
    void set_devices(Json devices);
    /// Replaces the activity log, oldest entry first; get-logs answers newest first.
    void set_logs(std::vector<LogEntry> entries);

    /// The next request to `endpoint` gets `fault`; several calls queue up in order.
    void fail_next(Endpoint endpoint, Fault fault);
    void fail_next(Endpoint endpoint, int code, std::string body);
    /// Every request to `endpoint` gets `fault` until clear_faults(); queued ones go first.
    void fail_always(Endpoint endpoint, Fault fault);
    void clear_faults();
    /// Ends every hang waiting now: each of those requests gets its normal answer at once.
    void release_hangs();
    /// How many requests are waiting in a hang now.
    [[nodiscard]] std::size_t hanging() const;

    /// The body of each upload received, parsed, in arrival order.
    [[nodiscard]] std::vector<Json> uploads() const;
    /// The entries added through store-log, in arrival order (seeded entries left out).
    [[nodiscard]] std::vector<LogEntry> stored_logs() const;
    /// The whole activity log, oldest first.
    [[nodiscard]] std::vector<LogEntry> activity_log() const;
    /// Every request received, in arrival order; recorded before it is answered.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    /// The requests received for one endpoint, in arrival order.
    [[nodiscard]] std::vector<RecordedRequest> requests_to(Endpoint endpoint) const;
    void clear_requests();
    /// How many connections clients have opened so far (one TLS handshake each).
    [[nodiscard]] std::size_t tls_connections() const;

    /// Writes each request to standard output as it arrives (for the command-line server).
    void print_requests(bool on);

    /// Stops serving: hanging requests end without an answer and open connections close.
    /// Called by the destructor; safe to call twice.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace velkora::fake
