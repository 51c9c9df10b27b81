// The WinHTTP transport's failures that need no service: refused settings, a closed port and a
// server that never answers the TLS handshake. The exchange with the real (fake) service is
// tested end to end by headless_run_e2e.sh.
#include "api_service/http_transport.h"
#include "common/error.h"
#include "transport_failure.h"

#include <winsock2.h>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::http {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A TCP listener on 127.0.0.1 that accepts connections into its backlog and never reads or
// writes; closed, its port refuses connections.
class SilentListener
{
public:
    SilentListener()
    {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(socket_, 4) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw Error("cannot listen on 127.0.0.1: error " + std::to_string(WSAGetLastError()));
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        close();
        WSACleanup();
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    void close()
    {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }
    [[nodiscard]] std::string url(const std::string& path) const
    {
        return "https://localhost:" + std::to_string(port_) + path;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    unsigned short port_ = 0;
};

Request get(std::string url)
{
    Request request;
    request.method = "GET";
    request.url = std::move(url);
    // Refusals come at once; the wide time-out keeps a busy machine from turning them into
    // time-outs. Only the test of a stalled handshake waits for less.
    request.timeout = std::chrono::seconds(60);
    return request;
}

TEST(WinHttpTransport, RefusesWhatItCannotDoAsAsked)
{
    Request with_ca = get("https://localhost:1/api");
    with_ca.ca_file = R"(C:\certs\ca.pem)";
    EXPECT_EQ(failure_of(with_ca),
              R"(cannot use the CA file C:\certs\ca.pem: on Windows the service's certificate is )"
              "checked against the Windows certificate store only; install the authority there "
              "(Trusted Root Certification Authorities) and remove ca_file from the configuration");

    EXPECT_EQ(failure_of(get("http://localhost:1/api")),
              "cannot reach http://localhost:1/api: only https:// URLs are allowed");
    EXPECT_THAT(failure_of(get("https://")),
                StartsWith("cannot reach https://: the URL is malformed"));
    Request put = get("https://localhost:1/api");
    put.method = "PUT";
    EXPECT_EQ(failure_of(put), "cannot send https://localhost:1/api: unsupported method PUT");
}

TEST(WinHttpTransport, NamesARefusedConnection)
{
    SilentListener listener;
    listener.close();
    const std::string url = listener.url("/api/get-machine-setting");

    EXPECT_THAT(failure_of(get(url)),
                StartsWith("cannot reach " + url + ": connection refused (WinHTTP error 12029"));
}

TEST(WinHttpTransport, GivesUpOnAServerThatNeverAnswersTheHandshake)
{
    SilentListener listener;
    const std::string url = listener.url("/api/get-machine-setting");
    Request stalled = get(url);
    stalled.timeout = std::chrono::milliseconds(1000);

    const auto started = std::chrono::steady_clock::now();
    const std::string failure = failure_of(stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

    // Windows reports the time-out; wine's TLS layer reports the stalled handshake as a failed
    // secure channel (WinHTTP error 12157) once the same time-out has passed.
    EXPECT_THAT(failure, AnyOf("cannot reach " + url + ": timed out after 1 s while connecting",
                               StartsWith("cannot reach " + url +
                                          ": the secure connection failed (WinHTTP error 12157")));
}

} // namespace
} // namespace velkora::http
