#include "api_service/api_service.h"

#include "api_service/http_transport.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "common/large_pages.h"
#include "common/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <initializer_list>
#include <string_view>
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

// Where the first `characters` characters of `body` end (a byte that starts no UTF-8 sequence
// counts as one character).
std::size_t end_of_characters(std::string_view body, std::size_t characters)
{
    std::size_t at = 0;
    for (std::size_t counted = 0; at < body.size() && counted < characters; ++counted) {
        at += std::max<std::size_t>(1, utf8_sequence_length(body, at));
    }
    return at;
}

// The start of a body on one line and in valid UTF-8, for an error text.
std::string quote_start(const std::string& body)
{
    const std::size_t at = end_of_characters(body, quoted_body_length);
    std::string start = valid_utf8(std::string_view(body).substr(0, at));
    std::replace_if(
        start.begin(), start.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; },
        ' ');
    return at < body.size() ? start + "..." : start;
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

// The first `characters` characters of `body` as valid UTF-8 (a byte that starts no UTF-8
// sequence counts as one), then the note of its whole size when there is more.
std::string cut_body(std::string_view body, std::size_t characters, bool one_line)
{
    std::size_t at = end_of_characters(body, characters);
    at = cut_outside_secret(body, at, current_log_secret());
    std::string kept = one_line ? on_one_line(body.substr(0, at)) : valid_utf8(body.substr(0, at));
    if (at < body.size()) {
        kept += "… (" + std::to_string(body.size()) + " bytes in all)";
    }
    return kept;
}

// The bytes that go into a JSON string as they are: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> plain_bytes = [] {
    std::array<bool, 256> plain{};
    for (std::size_t c = 0x20; c < 0x7f; ++c) {
        plain[c] = c != '"' && c != '\\';
    }
    return plain;
}();

bool is_plain(std::string_view text)
{
    bool plain = true;
    for (const char c : text) {
        plain &= plain_bytes[static_cast<unsigned char>(c)];
    }
    return plain;
}

// `text` as a JSON string, in pieces: between its quotes where it is plain, else as the JSON
// library writes it (\u escapes, invalid UTF-8 replaced), kept in `escaped`.
std::array<std::string_view, 3> json_string(std::string_view text, std::string& escaped)
{
    if (is_plain(text)) {
        return {"\"", text, "\""};
    }
    escaped = to_ascii_json(Json(std::string(text)));
    return {escaped, {}, {}};
}

// Appends the pieces with one check of the room and at most one growth.
void append_pieces(std::string& out, std::initializer_list<std::string_view> pieces)
{
    std::size_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    const std::size_t at = out.size();
    out.resize(at + size);
    char* to = out.data() + at;
    for (const std::string_view piece : pieces) {
        to = std::copy(piece.begin(), piece.end(), to);
    }
}

// The body's bytes for one punch beside its user id, its status and the comma before it:
// {"user_id":"","timestamp":"YYYY-MM-DD HH:MM:SS","status":}.
constexpr std::size_t item_frame_size = 59;
// The widest user id of a record, and an int in decimal with its sign.
constexpr std::size_t widest_user_id = 24;
constexpr std::size_t widest_status = 11;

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
    return upload_attendance_logs(AttendanceBody(items));
}

ServiceAnswer APIService::upload_attendance_logs(AttendanceBody body) const
{
    return post_upload(body.finish());
}

AttendanceBody::AttendanceBody(std::size_t expected)
{
    // Reserved room that is never written costs no memory, so the widest items are allowed for:
    // the body then never moves while it grows, unless user ids need escapes.
    text_.reserve(16 + expected * (item_frame_size + widest_user_id + widest_status));
    prefer_large_pages(text_.data(), text_.capacity());
    text_ = "{\"logs\":[";
}

AttendanceBody::AttendanceBody(const std::vector<AttendanceItem>& items)
    : AttendanceBody(items.size())
{
    for (const AttendanceItem& item : items) {
        add(item.user_id, item.timestamp, item.status);
    }
}

void AttendanceBody::add(std::string_view user_id, std::string_view timestamp, int status)
{
    using namespace std::string_view_literals;
    std::string id_escaped;
    std::string time_escaped;
    const auto id = json_string(user_id, id_escaped);
    const auto time = json_string(timestamp, time_escaped);
    char digits[widest_status];
    const auto digits_end = std::to_chars(digits, digits + sizeof digits, status).ptr;
    append_pieces(text_,
                  {items_ == 0 ? "{\"user_id\":"sv : ",{\"user_id\":"sv, id[0], id[1], id[2],
                   ",\"timestamp\":"sv, time[0], time[1], time[2], ",\"status\":"sv,
                   std::string_view(digits, static_cast<std::size_t>(digits_end - digits)), "}"sv});
    ++items_;
}

std::string AttendanceBody::finish()
{
    text_ += "]}";
    std::string body = std::move(text_);
    text_ = "{\"logs\":[";
    items_ = 0;
    return body;
}

} // namespace velkora
