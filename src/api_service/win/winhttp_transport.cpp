// The HTTPS exchange through WinHTTP, in its synchronous mode.
//
// Time-outs: WinHttpSetTimeouts bounds name resolution, the TCP connect, every send and every
// receive; the wait for the answer's headers has a time-out of its own
// (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT), set as well, as some WinHTTP implementations do not
// apply the receive time-out there and would wait for ever. Each time-out bounds one wait, not
// the whole exchange; the request's deadline bounds the whole. Before every step (sending, the
// answer's headers, each piece of the body) the waits are set anew to the time-out or to what
// is left of the deadline, whichever is shorter, and the deadline is checked after each step, so
// a server that trickles its answer is cut once the deadline has passed.
//
// Trust: the server's certificate is verified against the Windows certificate store and
// nothing else, so a separate CA file is refused.
//
// Reuse: one session handle serves the whole process, and WinHTTP keeps its connections open
// for the next request to the same service, so a run's requests share one TLS handshake. The
// upload takes a session of its own that ends with it: a client may send a request again when
// a kept connection proves dead, and the upload must reach the service once.
#include "api_service/http_transport.h"
#include "common/error.h"
#include "platform/text_encoding.h"

#include <windows.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <string_view>
#include <winhttp.h>

namespace velkora::http {
namespace {

using Clock = std::chrono::steady_clock;

// How much of the answer one read asks for.
constexpr DWORD read_chunk = 64 * 1024;

// The end of the whole exchange.
class Deadline
{
public:
    explicit Deadline(const Request& request) : ends_(Clock::now() + request.deadline) {}

    [[nodiscard]] bool passed() const { return Clock::now() >= ends_; }

    // The longest the next wait may take: the request's time-out, or what is left of the
    // deadline when that is less (at least a millisecond).
    [[nodiscard]] int next_wait(const Request& request) const
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(ends_ - Clock::now());
        const long long wait = std::min<long long>(request.timeout.count(), left.count());
        return static_cast<int>(std::clamp<long long>(wait, 1, INT_MAX));
    }

    // Throws the deadline's failure once it has passed.
    void check(const Request& request, bool connected) const
    {
        if (passed()) {
            throw Error(describe_deadline(request, connected));
        }
    }

private:
    Clock::time_point ends_;
};

class InternetHandle
{
public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle()
    {
        if (handle_ != nullptr) {
            WinHttpCloseHandle(handle_);
        }
    }

    [[nodiscard]] HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

std::wstring to_wide(std::string_view text)
{
    std::optional<std::wstring> wide = platform::utf8_to_utf16(text);
    if (!wide) {
        throw Error("cannot send a request: the text is not valid UTF-8: " + std::string(text));
    }
    return std::move(*wide);
}

// "WinHTTP error 12029 (A connection with the server could not be established)"; the
// messages of the 12xxx codes live in winhttp.dll, the others in the system.
std::string error_text(DWORD code)
{
    std::string text = "WinHTTP error " + std::to_string(code);
    wchar_t buffer[512] = {};
    DWORD length = 0;
    if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"); winhttp != nullptr) {
        length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                winhttp, code, 0, buffer, 512, nullptr);
    }
    if (length == 0) {
        length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, 512, nullptr);
    }
    std::wstring_view message(buffer, length);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.remove_suffix(1);
    }
    if (!message.empty()) {
        text += " (" + platform::utf16_to_utf8(message) + ")";
    }
    return text;
}

bool is_time_out(DWORD code)
{
    // Windows reports ERROR_WINHTTP_TIMEOUT; wine passes the socket's WSAETIMEDOUT through.
    return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

bool is_untrusted_certificate(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return true;
    default:
        return false;
    }
}

// A failure before the service could answer: resolving, connecting, the TLS handshake, or
// sending the request.
std::string describe_send_failure(DWORD code, const Request& request)
{
    const std::string reach = "cannot reach " + request.url + ": ";
    const std::string detail = error_text(code);
    if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
        return reach + "host name not found (" + detail + ")";
    }
    if (code == ERROR_WINHTTP_CANNOT_CONNECT) {
        return reach + "connection refused (" + detail + ")";
    }
    if (is_time_out(code)) {
        return reach + "timed out after " + describe_duration(request.timeout) +
               " while connecting";
    }
    if (is_untrusted_certificate(code)) {
        return reach + "the server's certificate is not trusted (" + detail + ")";
    }
    if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
        return reach + "the secure connection failed (" + detail + ")";
    }
    return reach + detail;
}

// A failure while waiting for the answer or reading it.
std::string describe_receive_failure(DWORD code, const Request& request, bool have_headers)
{
    const std::string answer = "no answer from " + request.url + ": ";
    if (is_time_out(code)) {
        return answer + "timed out after " + describe_duration(request.timeout) +
               " waiting for the service";
    }
    if (!have_headers && code == ERROR_WINHTTP_CONNECTION_ERROR) {
        return answer + "the service closed the connection without answering";
    }
    if (!have_headers && code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
        // WinHTTP reports a connection closed before any byte of the answer this way too.
        return answer +
               "the service closed the connection without answering, or its answer is "
               "not HTTP (" +
               error_text(code) + ")";
    }
    return answer + error_text(code);
}

// The parts of an https:// URL that WinHTTP asks for one by one.
struct UrlParts
{
    std::wstring host;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
    std::wstring path; ///< the path with the query, "/" when the URL has none
};

UrlParts split_url(const Request& request)
{
    const std::wstring url = to_wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        throw Error("cannot reach " + request.url + ": the URL is malformed (" +
                    error_text(GetLastError()) + ")");
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
        throw Error("cannot reach " + request.url + ": only https:// URLs are allowed");
    }
    UrlParts result;
    result.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    result.port = parts.nPort;
    result.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    result.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (result.path.empty()) {
        result.path = L"/";
    }
    return result;
}

void check_request(const Request& request)
{
    if (!request.ca_file.empty()) {
        throw Error("cannot use the CA file " + request.ca_file +
                    ": on Windows the service's certificate is checked against the Windows "
                    "certificate store only; install the authority there (Trusted Root "
                    "Certification Authorities) and remove ca_file from the configuration");
    }
    if (request.method != "GET" && request.method != "POST") {
        throw Error("cannot send " + request.url + ": unsupported method " + request.method);
    }
    if (request.body.size() > ULONG_MAX - 1) {
        throw Error("cannot send " + request.url + ": the body is too large");
    }
}

// Every wait of the next step gets the request's time-out, or what is left of its deadline.
void set_time_outs(HINTERNET handle, const Request& request, const Deadline& deadline)
{
    const int wait = deadline.next_wait(request);
    auto each_wait = static_cast<DWORD>(wait);
    if (!WinHttpSetTimeouts(handle, wait, wait, wait, wait) ||
        !WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &each_wait,
                          sizeof each_wait)) {
        throw Error("cannot set up the HTTPS client: " + error_text(GetLastError()));
    }
}

void never_follow_redirects(HINTERNET handle)
{
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
        throw Error("cannot set up the HTTPS client: " + error_text(GetLastError()));
    }
}

// "Name: value\r\n" for each header, in the order given.
std::wstring header_block(const Request& request)
{
    std::string block;
    for (const auto& [name, value] : request.headers) {
        block += name + ": " + value + "\r\n";
    }
    return to_wide(block);
}

void send_request(HINTERNET handle, const Request& request, const Deadline& deadline)
{
    const std::wstring headers = header_block(request);
    const bool has_body = request.method == "POST";
    const auto length = has_body ? static_cast<DWORD>(request.body.size()) : 0;
    // The body goes with the request; WinHTTP writes its length as Content-Length.
    void* body = has_body && length > 0 ? const_cast<char*>(request.body.data()) : nullptr;
    if (!WinHttpSendRequest(handle,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), body, length, length, 0)) {
        const DWORD code = GetLastError();
        deadline.check(request, false);
        throw Error(describe_send_failure(code, request));
    }
    deadline.check(request, true);
}

void receive_headers(HINTERNET handle, const Request& request, const Deadline& deadline)
{
    set_time_outs(handle, request, deadline);
    if (!WinHttpReceiveResponse(handle, nullptr)) {
        const DWORD code = GetLastError();
        deadline.check(request, true);
        throw Error(describe_receive_failure(code, request, false));
    }
    deadline.check(request, true);
}

long read_status(HINTERNET handle, const Request& request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        throw Error("no answer from " + request.url + ": " + error_text(GetLastError()));
    }
    return static_cast<long>(status);
}

// Reads the body piece by piece as it arrives: WinHttpQueryDataAvailable waits for the next
// bytes, so the deadline is checked between pieces however slowly they come.
std::string read_body(HINTERNET handle, const Request& request, const Deadline& deadline)
{
    std::string body;
    std::string chunk(read_chunk, '\0');
    for (;;) {
        set_time_outs(handle, request, deadline);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(handle, &available)) {
            const DWORD code = GetLastError();
            deadline.check(request, true);
            throw Error(describe_receive_failure(code, request, true));
        }
        deadline.check(request, true);
        if (available == 0) {
            return body;
        }
        DWORD count = 0;
        if (!WinHttpReadData(handle, chunk.data(), std::min(available, read_chunk), &count)) {
            throw Error(describe_receive_failure(GetLastError(), request, true));
        }
        if (count == 0) {
            return body;
        }
        if (body.size() + count > max_answer_bytes) {
            throw Error("the answer from " + request.url + " is larger than " +
                        std::to_string(max_answer_bytes / (1024 * 1024)) + " MiB");
        }
        body.append(chunk.data(), count);
    }
}

HINTERNET open_session()
{
    // No agent name: like the Linux client, the request carries no User-Agent of ours.
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        throw Error("cannot set up the HTTPS client: " + error_text(GetLastError()));
    }
    return session;
}

// The session every request but the upload goes through; it lives as long as the process.
// WinHTTP's handles may be used from several threads at once.
HINTERNET shared_session()
{
    static const HINTERNET session = open_session();
    return session;
}

} // namespace

Response send(const Request& request)
{
    check_request(request);
    const UrlParts url = split_url(request);

    const Deadline deadline(request);
    const InternetHandle own_session(request.may_reuse_connection ? nullptr : open_session());
    const HINTERNET session = own_session ? own_session.get() : shared_session();
    const InternetHandle connection(WinHttpConnect(session, url.host.c_str(), url.port, 0));
    if (!connection) {
        throw Error(describe_send_failure(GetLastError(), request));
    }
    const std::wstring method = to_wide(request.method);
    const InternetHandle exchange(
        WinHttpOpenRequest(connection.get(), method.c_str(), url.path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!exchange) {
        throw Error("cannot set up the HTTPS client: " + error_text(GetLastError()));
    }
    set_time_outs(exchange.get(), request, deadline);
    never_follow_redirects(exchange.get());

    send_request(exchange.get(), request, deadline);
    receive_headers(exchange.get(), request, deadline);
    Response response;
    response.status = read_status(exchange.get(), request);
    response.body = read_body(exchange.get(), request, deadline);
    return response;
}

} // namespace velkora::http
