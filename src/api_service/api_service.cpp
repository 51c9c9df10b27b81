#include "api_service/api_service.h"

#include "api_service/http_transport.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "common/utf8.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <utility>

namespace velkora {
namespace {

constexpr const char* app_agent = "Velkora-App/1.0";
constexpr const char* browser_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";
constexpr const char* json_type = "application/json";

// How much of a body that is not JSON an error text quotes.
constexpr std::size_t quoted_body_length = 80;

bool starts_with_https(const std::string& url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) {
        return false;
    }
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

void check_location(const ServiceLocation& location)
{
    if (!starts_with_https(location.base_url)) {
        throw Error("the service URL \"" + location.base_url +
                    "\" is not an https:// address; only HTTPS is allowed");
    }
    if (location.timeout.count() <= 0 || location.upload_timeout.count() <= 0 ||
        location.deadline.count() <= 0 || location.upload_deadline.count() <= 0) {
        throw Error("the service time-outs must be longer than zero");
    }
    if (!location.ca_file.empty() && !std::ifstream(location.ca_file, std::ios::binary)) {
        throw Error("cannot read the CA file " + location.ca_file);
    }
}

http::Header bearer(const std::string& token)
{
    return {"Authorization", "Bearer " + token};
}

// The start of a body on one line, for an error text.
std::string quote_start(const std::string& body)
{
    std::string start = body.substr(0, quoted_body_length);
    std::replace_if(
        start.begin(), start.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; },
        ' ');
    return body.size() > quoted_body_length ? start + "..." : start;
}

// Where a cut of `body` at byte `at` must move to so that it splits no copy of `secret`: the
// start of a copy the cut would run through, else `at` itself. A split copy would keep its first
// part out of reach of the log's masking, which hides only whole copies.
std::size_t cut_outside_secret(std::string_view body, std::size_t at, std::string_view secret)
{
    if (secret.empty() || at >= body.size()) {
        return at;
    }
    const std::size_t first = at >= secret.size() ? at - secret.size() + 1 : 0;
    const std::size_t found = body.find(secret, first);
    return found < at ? found : at;
}

// The first `characters` characters of `body` (a byte that starts no UTF-8 sequence counts as
// one), then the note of its whole size when there is more.
std::string cut_body(std::string_view body, std::size_t characters, bool one_line)
{
    std::size_t at = 0;
    for (std::size_t counted = 0; at < body.size() && counted < characters; ++counted) {
        at += std::max<std::size_t>(1, utf8_sequence_length(body, at));
    }
    at = cut_outside_secret(body, at, current_log_secret());
    std::string kept = one_line ? on_one_line(body.substr(0, at)) : std::string(body.substr(0, at));
    if (at < body.size()) {
        kept += "… (" + std::to_string(body.size()) + " bytes in all)";
    }
    return kept;
}

// Appends `text` as a JSON string: printable ASCII goes straight in, anything else through
// the JSON library's escaping (\u escapes, invalid UTF-8 replaced).
void append_json_text(std::string& out, const std::string& text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += to_ascii_json(Json(text));
    }
}

} // namespace

std::string body_for_line(std::string_view body)
{
    return cut_body(body, body_characters_in_line, true);
}

std::string body_for_entry(std::string_view body)
{
    return cut_body(body, body_characters_in_entry, false);
}

Json ServiceAnswer::json() const
{
    const std::string where = " (status " + std::to_string(status) + ")";
    if (body.empty()) {
        throw Error("the service sent an empty answer" + where);
    }
    try {
        return read_json(body);
    } catch (const JsonTextError& e) {
        if (e.problem() == JsonProblem::too_deep) {
            throw Error("the service's answer is not usable JSON" + where + ": " + e.what());
        }
        throw Error("the service's answer is not JSON" + where + ": " + quote_start(body));
    }
}

APIService::APIService(ServiceLocation location, Transport transport)
    : location_(std::move(location)), transport_(std::move(transport))
{
    while (location_.base_url.size() > 1 && location_.base_url.back() == '/') {
        location_.base_url.pop_back();
    }
    check_location(location_);
    if (!transport_) {
        throw Error("the service client has no transport");
    }
}

ServiceLocation APIService::default_location()
{
    ServiceLocation built_in;
    built_in.base_url = VELKORA_DEFAULT_SERVICE_URL;
    return built_in;
}

http::Request APIService::make_request(std::string method, const std::string& path,
                                       std::vector<http::Header> headers, std::string body,
                                       bool is_upload) const
{
    http::Request request;
    request.method = std::move(method);
    request.url = location_.base_url + path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = is_upload ? location_.upload_timeout : location_.timeout;
    request.deadline = is_upload ? location_.upload_deadline : location_.deadline;
    request.ca_file = location_.ca_file;
    // The upload must reach the service once; see http::Request.
    request.may_reuse_connection = !is_upload;
    return request;
}

ServiceAnswer APIService::exchange(const http::Request& request) const
{
    http::Response response = transport_(request);
    return ServiceAnswer{response.status, std::move(response.body)};
}

ServiceAnswer APIService::post_upload(std::string body) const
{
    return exchange(make_request(
        "POST", "/api/attandance/zkt/dorvex",
        {{"Content-Type", json_type}, {"Accept", json_type}, {"User-Agent", browser_agent}},
        std::move(body), true));
}

ServiceAnswer APIService::login(const std::string& email, const std::string& password) const
{
    const Json body = {{"email", email}, {"password", password}};
    return exchange(make_request(
        "POST", "/api/login/attendance",
        {{"Content-Type", json_type}, {"Accept", json_type}, {"User-Agent", app_agent}},
        to_ascii_json(body)));
}

ServiceAnswer APIService::get_settings(const std::string& token) const
{
    return exchange(
        make_request("GET", "/api/get-machine-setting",
                     {bearer(token), {"Accept", json_type}, {"User-Agent", app_agent}}));
}

ServiceAnswer APIService::get_logs(const std::string& token) const
{
    const http::Request request = make_request(
        "GET", "/api/get-logs", {bearer(token), {"Accept", json_type}, {"User-Agent", app_agent}});
    diagnostic_line("📡 CALLING LOGS API...");
    diagnostic_line("URL: " + request.url);
    return exchange(request);
}

std::optional<ServiceAnswer> APIService::store_log(const std::string& token,
                                                   const std::string& logs,
                                                   const std::string& response) const
{
    try {
        const Json body = {{"logs", logs}, {"response", response}};
        ServiceAnswer answer = exchange(make_request("POST", "/api/store-log",
                                                     {bearer(token),
                                                      {"Content-Type", json_type},
                                                      {"Accept", json_type},
                                                      {"User-Agent", app_agent}},
                                                     to_ascii_json(body)));
        if (!answer.accepted()) {
            diagnostic_line("Log Error: the service answered status " +
                            std::to_string(answer.status));
        }
        return answer;
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Log Error: ") + e.what());
    } catch (...) {
        diagnostic_line("Log Error: unknown failure");
    }
    return std::nullopt;
}

ServiceAnswer APIService::upload_attendance_logs(const Json& payload) const
{
    return post_upload("{\"logs\":" + to_ascii_json(payload) + "}");
}

ServiceAnswer APIService::upload_attendance_logs(const std::vector<AttendanceItem>& items) const
{
    // About 60 bytes of JSON per item; one allocation for the whole body.
    std::string body;
    body.reserve(16 + items.size() * 64);
    body += "{\"logs\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const AttendanceItem& item = items[i];
        body += i == 0 ? "{\"user_id\":" : ",{\"user_id\":";
        append_json_text(body, item.user_id);
        body += ",\"timestamp\":";
        append_json_text(body, item.timestamp);
        body += ",\"status\":";
        body += std::to_string(item.status);
        body += '}';
    }
    body += "]}";
    return post_upload(std::move(body));
}

} // namespace velkora
