#include "recording_tls_server.h"

#include "common/error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkora::fake {
namespace {

// A client that connects and then says nothing must not hold a worker thread for long. Yet a
// client checking our certificate against the whole system bundle takes seconds when sixteen do
// it at once under a sanitizer on two cores, and a shorter wait cuts it off mid-handshake.
constexpr int socket_timeout_seconds = 30;
constexpr int wait_milliseconds = socket_timeout_seconds * 1000;
// How long a kept-open connection waits for its next request, and how many it serves. Each
// idle connection holds one worker, so the wait stays short.
constexpr int keep_alive_milliseconds = 2000;
constexpr int keep_alive_requests = 100;

struct Connection
{
    socket_t sock = -1;
    std::string head;
    bool head_complete = false;
    bool dropped = false;
};

thread_local Connection* current_connection = nullptr;

void describe_endpoint(socket_t sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    const int result =
        peer ? getpeername(sock, generic, &length) : getsockname(sock, generic, &length);
    if (result != 0 || address.ss_family != AF_INET) {
        return;
    }
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(ipv4->sin_port);
}

bool wait_for(socket_t sock, short events)
{
    pollfd entry{sock, events, 0};
    return poll(&entry, 1, wait_milliseconds) > 0;
}

// The TLS session as httplib's stream; it copies the request head as it is read.
class TlsStream : public httplib::Stream
{
public:
    TlsStream(SSL* ssl, Connection& connection) : ssl_(ssl), connection_(connection) {}

    bool is_readable() const override
    {
        return SSL_pending(ssl_) > 0 || wait_for(connection_.sock, POLLIN);
    }

    bool is_writable() const override
    {
        return !connection_.dropped && wait_for(connection_.sock, POLLOUT);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (connection_.dropped || !is_readable()) {
            return -1;
        }
        const int count = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        if (count <= 0) {
            return -1;
        }
        keep_head(ptr, static_cast<size_t>(count));
        return count;
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) {
            return -1;
        }
        const int count = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        return count > 0 ? count : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        describe_endpoint(connection_.sock, true, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        describe_endpoint(connection_.sock, false, ip, port);
    }

    socket_t socket() const override { return connection_.sock; }

private:
    void keep_head(const char* data, size_t size)
    {
        if (connection_.head_complete) {
            return;
        }
        connection_.head.append(data, size);
        const auto end = connection_.head.find("\r\n\r\n");
        if (end != std::string::npos) {
            connection_.head.resize(end + 2);
            connection_.head_complete = true;
        }
    }

    SSL* ssl_;
    Connection& connection_;
};

void tune_connection(socket_t sock)
{
    timeval limit{socket_timeout_seconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    // The head and the body of an answer go out in separate writes; without this the body
    // waits for the client's delayed acknowledgement of the head (about 40 ms a request).
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

std::string trim(std::string text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

RecordingTlsServer::RecordingTlsServer(const std::string& certificate_file,
                                       const std::string& key_file)
{
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr) {
        throw Error("fake service: cannot create a TLS context");
    }
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context_, certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context_) != 1) {
        SSL_CTX_free(context_);
        context_ = nullptr;
        throw Error("fake service: cannot load the certificate " + certificate_file +
                    " and its key " + key_file);
    }
    // Enough workers for the concurrency tests, the connections their clients keep open and a
    // few hanging requests at once.
    new_task_queue = [] { return new httplib::ThreadPool(48); };
}

RecordingTlsServer::~RecordingTlsServer()
{
    SSL_CTX_free(context_);
}

void RecordingTlsServer::close_connections()
{
    const std::lock_guard lock(sockets_mutex_);
    closing_ = true;
    for (const socket_t sock : open_sockets_) {
        shutdown(sock, SHUT_RDWR);
    }
}

bool RecordingTlsServer::track(socket_t sock)
{
    const std::lock_guard lock(sockets_mutex_);
    if (closing_) {
        return false;
    }
    open_sockets_.insert(sock);
    return true;
}

void RecordingTlsServer::untrack(socket_t sock)
{
    const std::lock_guard lock(sockets_mutex_);
    open_sockets_.erase(sock);
}

bool RecordingTlsServer::process_and_close_socket(socket_t sock)
{
    bool served = false;
    if (track(sock)) {
        tune_connection(sock);
        SSL* ssl = SSL_new(context_);
        if (ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
            ++handshakes_;
            Connection connection{sock, {}, false, false};
            TlsStream stream(ssl, connection);
            current_connection = &connection;
            // Requests on one connection until the client closes it or asks to, it stays idle,
            // or it has served its share; the last answer says "Connection: close".
            for (int count = 1;; ++count) {
                bool closed = false;
                connection.head.clear();
                connection.head_complete = false;
                served = process_request(stream, count == keep_alive_requests, closed,
                                         [ssl](httplib::Request& request) { request.ssl = ssl; });
                if (!served || closed || connection.dropped || count == keep_alive_requests) {
                    break;
                }
                pollfd next{sock, POLLIN, 0};
                if (SSL_pending(ssl) == 0 && poll(&next, 1, keep_alive_milliseconds) <= 0) {
                    break;
                }
            }
            current_connection = nullptr;
            if (!connection.dropped) {
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
        ERR_clear_error();
        untrack(sock);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}

std::size_t RecordingTlsServer::tls_connections() const
{
    return handshakes_;
}

std::vector<HeaderLine> RecordingTlsServer::current_header_lines()
{
    std::vector<HeaderLine> lines;
    if (current_connection == nullptr) {
        return lines;
    }
    const std::string& head = current_connection->head;
    // Skip the request line; each following line is "Name: value".
    size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
        start += 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            lines.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        start = end;
    }
    return lines;
}

void RecordingTlsServer::drop_current_connection()
{
    if (current_connection != nullptr) {
        current_connection->dropped = true;
        shutdown(current_connection->sock, SHUT_RDWR);
    }
}

} // namespace velkora::fake
