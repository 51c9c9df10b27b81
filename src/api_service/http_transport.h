// One HTTPS exchange, independent of the operating system's HTTP library. Each OS has one
// implementation file (curl_transport.cpp on Linux), chosen when the project is configured.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velkora::http {

/// A header name and its value, sent in the order of the list.
using Header = std::pair<std::string, std::string>;

/// An answer larger than this is refused: every answer of the service is a small JSON document,
/// so a body this large means a broken server or a wrong URL, and holding it would only exhaust
/// memory.
inline constexpr std::size_t max_answer_bytes = std::size_t{64} * 1024 * 1024;

/// What to send.
struct Request
{
    std::string method;          ///< "GET" or "POST"
    std::string url;             ///< an https:// URL
    std::vector<Header> headers; ///< sent as given, in this order, and nothing else of ours
    std::string body;            ///< sent for POST, even when empty
    std::chrono::milliseconds timeout{10'000}; ///< for the connection set-up, and for every
                                               ///< wait for data once connected
    /// The longest the whole exchange may take, from the start of the connection to the last
    /// byte of the answer, however steadily the bytes come.
    std::chrono::milliseconds deadline{30'000};
    std::string ca_file; ///< PEM authorities trusted in addition to the system's, or empty
    /// Whether the request may go over a connection kept open from an earlier one. A client
    /// may send such a request again when that connection proves dead before any answer, so
    /// a request that must reach the service at most once says no.
    bool may_reuse_connection = true;
};

/// What came back: any HTTP status is an answer.
struct Response
{
    long status = 0;
    std::string body;
};

/// Sends one request and waits for the whole answer. Never follows redirects and always
/// verifies the server's certificate. Safe to call from several threads at once; requests of
/// one thread share open connections and TLS sessions.
/// Throws Error naming the URL and the cause when the exchange fails.
[[nodiscard]] Response send(const Request& request);

/// "10 s" for whole seconds, "500 ms" otherwise: how time-outs read in error texts.
[[nodiscard]] std::string describe_duration(std::chrono::milliseconds duration);

/// The text of an exchange cut at its deadline: "{url}: not complete after 30 s, the most a
/// request may take", after "no answer from " once connected and "cannot reach " before.
[[nodiscard]] std::string describe_deadline(const Request& request, bool connected);

} // namespace velkora::http
