// The client of the cloud attendance service: five HTTPS requests with JSON bodies.
#pragma once

#include "common/json_values.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velkora {

/// What the service answered: the HTTP status and the body text, untouched.
struct ServiceAnswer
{
    long status = 0;
    std::string body;

    /// The body parsed as JSON. Throws Error on an empty or malformed body.
    [[nodiscard]] Json json() const;
};

/// Where the service lives and how long to wait for it.
struct ServiceLocation
{
    std::string base_url;                              ///< an https:// origin, no path
    std::string ca_file;                               ///< extra PEM authorities to trust, or empty
    std::chrono::milliseconds timeout{10'000};         ///< connect, and every wait for data
    std::chrono::milliseconds upload_timeout{120'000}; ///< the same for the attendance upload
};

/// One punch as the attendance upload carries it.
struct AttendanceItem
{
    std::string user_id;
    std::string timestamp; ///< YYYY-MM-DD HH:MM:SS
    int status = 0;
};

/// The service's operations. Stateless; safe to call from several threads at once.
/// Connection failures and time-outs are thrown as Error; any HTTP status is an answer.
class APIService
{
public:
    /// Sets where every later call goes. Throws Error for anything but an https:// URL.
    static void use_location(ServiceLocation location);
    /// The location in force (the build-time default until use_location is called).
    [[nodiscard]] static ServiceLocation location();

    static ServiceAnswer login(const std::string& email, const std::string& password);
    static ServiceAnswer get_settings(const std::string& token);
    static ServiceAnswer get_logs(const std::string& token);
    /// Never throws: a failure is written as "Log Error: {e}" and gives no answer.
    static std::optional<ServiceAnswer> store_log(const std::string& token, const std::string& logs,
                                                  const std::string& response);
    /// Posts {"logs": payload}. Carries no token.
    static ServiceAnswer upload_attendance_logs(const Json& payload);
    /// The same request for typed items, written straight to JSON text (a sync may carry
    /// hundreds of thousands of them).
    static ServiceAnswer upload_attendance_logs(const std::vector<AttendanceItem>& items);
};

} // namespace velkora
