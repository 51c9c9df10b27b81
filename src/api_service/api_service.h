// The client of the cloud attendance service: five HTTPS requests with JSON bodies.
#pragma once

#include "api_service/http_transport.h"
#include "common/json_values.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkora {

/// What the service answered: the HTTP status and the body text, untouched.
struct ServiceAnswer
{
    long status = 0;
    std::string body;

    /// The body parsed as JSON. Throws Error on an empty or malformed body.
    [[nodiscard]] Json json() const;
    /// Whether the service took the request: any status from 200 to 299.
    [[nodiscard]] bool accepted() const { return status >= 200 && status <= 299; }
};

/// How many characters of a service's body a diagnostic line (and so the log file) quotes.
inline constexpr std::size_t body_characters_in_line = 2'000;
/// How many characters of a service's body an activity-log entry's detail quotes.
inline constexpr std::size_t body_characters_in_entry = 10'000;

/// A body as a diagnostic line quotes it: its first 2,000 characters on one line, as valid UTF-8
/// with every control character written out (on_one_line: a line feed as the two characters
/// `\n`, ESC as `\x1B`); a longer body is
/// followed by "… (3145728 bytes in all)" with its whole size. A cut that would split a copy of
/// the calling thread's log secret (common/diagnostics.h) comes before that copy instead.
[[nodiscard]] std::string body_for_line(std::string_view body);
/// A body as an activity-log entry's detail quotes it: its first 10,000 characters as valid
/// UTF-8 (a byte that is not, U+FFFD), line breaks kept, with the same note when it is longer.
[[nodiscard]] std::string body_for_entry(std::string_view body);

/// Where the service lives and how long to wait for it.
struct ServiceLocation
{
    std::string base_url;                              ///< an https:// origin, no path
    std::string ca_file;                               ///< extra PEM authorities to trust, or empty
    std::chrono::milliseconds timeout{10'000};         ///< connect, and every wait for data
    std::chrono::milliseconds upload_timeout{120'000}; ///< the same for the attendance upload
    std::chrono::milliseconds deadline{30'000};        ///< the whole of any other exchange
    std::chrono::milliseconds upload_deadline{240'000}; ///< the whole of the attendance upload
};

/// One punch as the attendance upload carries it.
struct AttendanceItem
{
    std::string user_id;
    std::string timestamp; ///< YYYY-MM-DD HH:MM:SS
    int status = 0;
};

/// The body of an attendance upload, {"logs":[{"user_id":…,"timestamp":…,"status":…},…]},
/// written punch by punch into one buffer, so that a sync of many punches builds no list of
/// items first. Text that is not printable ASCII goes out as the JSON library writes it (\u
/// escapes, invalid UTF-8 replaced), so the body is the same as {"logs": items} written by it.
class AttendanceBody
{
public:
    /// Room for `expected` punches with user ids of up to 24 characters is taken at once.
    explicit AttendanceBody(std::size_t expected = 0);
    /// The body of `items`, in their order.
    explicit AttendanceBody(const std::vector<AttendanceItem>& items);

    /// Appends one punch; `timestamp` is its time as YYYY-MM-DD HH:MM:SS.
    void add(std::string_view user_id, std::string_view timestamp, int status);

    /// Punches added so far.
    [[nodiscard]] std::size_t items() const { return items_; }

    /// The finished body; the builder is left empty.
    [[nodiscard]] std::string finish();

private:
    std::string text_;
    std::size_t items_ = 0;
};

/// How requests travel to the service: sends one and waits for the whole answer, throwing
/// Error when the exchange fails. http::send, the operating system's HTTPS client, keeps each
/// thread's connections and TLS sessions open for the next request.
using Transport = std::function<http::Response(const http::Request&)>;

/// The client of one service: its location and the transport it sends through. The run
/// makes one (the headless run at its start, the window at each sign-in) and hands it to the
/// sync and the pages. Holds no session: the bearer token goes into each call that needs it.
/// Safe to call from several threads at once. Connection failures and time-outs are thrown
/// as Error; any HTTP status is an answer.
class APIService
{
public:
    /// Throws Error for anything but an https:// URL, a time-out or deadline of zero or less,
    /// or a CA file that cannot be read. Slashes at the end of the URL are dropped.
    explicit APIService(ServiceLocation location, Transport transport = http::send);

    /// The location built into the program, before config.json has its say.
    [[nodiscard]] static ServiceLocation default_location();
    /// Where this client's requests go.
    [[nodiscard]] const ServiceLocation& location() const { return location_; }

    ServiceAnswer login(const std::string& email, const std::string& password) const;
    ServiceAnswer get_settings(const std::string& token) const;
    ServiceAnswer get_logs(const std::string& token) const;
    /// Never throws: a failure is written as "Log Error: {e}" and gives no answer; an answer
    /// with a status other than 2xx is written as "Log Error: the service answered status
    /// {code}" and handed back.
    std::optional<ServiceAnswer> store_log(const std::string& token, const std::string& logs,
                                           const std::string& response) const;
    /// Posts {"logs": payload}. Carries no token.
    ServiceAnswer upload_attendance_logs(const Json& payload) const;
    /// The same request for typed items, written straight to JSON text (a sync may carry
    /// hundreds of thousands of them).
    ServiceAnswer upload_attendance_logs(const std::vector<AttendanceItem>& items) const;
    /// The same request for a body written punch by punch.
    ServiceAnswer upload_attendance_logs(AttendanceBody body) const;

private:
    [[nodiscard]] http::Request make_request(std::string method, const std::string& path,
                                             std::vector<http::Header> headers,
                                             std::string body = {}, bool is_upload = false) const;
    [[nodiscard]] ServiceAnswer exchange(const http::Request& request) const;
    [[nodiscard]] ServiceAnswer post_upload(std::string body) const;

    ServiceLocation location_;
    Transport transport_;
};

} // namespace velkora
