// An HTTPS server on cpp-httplib's request handling that also sees each request's header lines
// exactly as sent. httplib keeps headers in a sorted map, so the order a client sends them in is
// lost there; this server runs the TLS session itself and keeps the raw request head.
#pragma once

#include <atomic>
#include <cstddef>
#include <httplib.h>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velkora::fake {

/// A header line as it arrived: name and value, in the order of the request.
using HeaderLine = std::pair<std::string, std::string>;

class RecordingTlsServer : public httplib::Server
{
public:
    /// Loads the server's certificate chain and key (PEM). Throws Error when they don't load.
    RecordingTlsServer(const std::string& certificate_file, const std::string& key_file);
    ~RecordingTlsServer() override;

    RecordingTlsServer(const RecordingTlsServer&) = delete;
    RecordingTlsServer& operator=(const RecordingTlsServer&) = delete;

    bool is_valid() const override { return context_ != nullptr; }

    /// Ends every open connection at once; new ones are refused. Call before stop().
    void close_connections();

    /// How many TLS sessions clients have set up so far (each connection makes one).
    [[nodiscard]] std::size_t tls_connections() const;

    /// Inside a handler: the header lines of the request being served, in arrival order.
    [[nodiscard]] static std::vector<HeaderLine> current_header_lines();

    /// Inside a handler: drops the connection of the request being served; the client gets no
    /// answer at all.
    static void drop_current_connection();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool track(socket_t sock);
    void untrack(socket_t sock);

    SSL_CTX* context_ = nullptr;
    std::mutex sockets_mutex_;
    std::set<socket_t> open_sockets_;
    bool closing_ = false;
    std::atomic<std::size_t> handshakes_{0};
};

} // namespace velkora::fake
