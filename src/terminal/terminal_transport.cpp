#include "terminal/terminal_transport.h"

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>
#include <vector>

namespace velkora::terminal {

namespace {

using Clock = TransportClock;

// Bytes asked of the TCP socket per read: a whole chunk's frames usually fit in one or two reads.
constexpr std::size_t tcp_read_size = 64 * 1024;
// Room for the largest datagram there is, so that no datagram is ever cut.
constexpr std::size_t datagram_room = 64 * 1024;
// A UDP chunk arrives as a burst of datagrams; the default receive buffer of some systems holds
// only a few dozen of them, so ask for room for several chunks.
constexpr int udp_receive_buffer = 1 << 20;

// What an I/O error means to the user. Always throws; closes nothing (the caller does).
[[noreturn]] void throw_for(const asio::error_code& ec)
{
    // A close with unread data arrives as a reset, or as a broken pipe when writing; to the
    // user it is the same event.
    if (ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::connection_aborted || ec == asio::error::broken_pipe) {
        throw TerminalError("the terminal closed the connection");
    }
    if (ec == asio::error::connection_refused) {
        throw ConnectionRefused();
    }
    throw TerminalError("lost the connection to the terminal: " + ec.message());
}

// Runs the pending operation on `socket` until its handler sets `done` or the deadline passes.
// Past the deadline the operation is cancelled and its handler run, so on return `done` is
// always set; a cancelled operation's handler sees asio::error::operation_aborted.
template <class Socket>
void run_until(asio::io_context& io, Socket& socket, Clock::time_point deadline, const bool& done)
{
    io.restart();
    while (!done && Clock::now() < deadline && !io.stopped()) {
        io.run_one_until(deadline);
    }
    if (done) {
        return;
    }
    asio::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
}

// What both transports do with their socket: run one operation against a deadline, turn its
// errors into TerminalError, close.
template <class Socket> class SocketTransport : public Transport
{
public:
    explicit SocketTransport(asio::io_context& io) : io_(io), socket_(io) {}

    void close() noexcept override
    {
        asio::error_code ignored;
        socket_.close(ignored);
    }

    bool is_open() const override { return socket_.is_open(); }

protected:
    struct Outcome
    {
        asio::error_code error; ///< asio::error::operation_aborted when the deadline passed
        std::size_t bytes = 0;
    };

    // Starts an operation with `start(handler)` and runs it until it ends or the deadline passes.
    template <class Start> Outcome run(Start start, Clock::time_point deadline)
    {
        Outcome outcome;
        bool done = false;
        start([&](const asio::error_code& e, std::size_t n) {
            outcome.error = e;
            outcome.bytes = n;
            done = true;
        });
        run_until(io_, socket_, deadline, done);
        return outcome;
    }

    // A send that ran out of time may have sent part of the frame: nothing can follow it.
    bool sent(const Outcome& outcome)
    {
        if (outcome.error == asio::error::operation_aborted) {
            close();
            return false;
        }
        check(outcome.error);
        return true;
    }

    void check(const asio::error_code& ec)
    {
        if (ec) {
            close();
            throw_for(ec);
        }
    }

    asio::io_context& io_;
    Socket socket_;
};

class TcpTransport final : public SocketTransport<asio::ip::tcp::socket>
{
public:
    using SocketTransport::SocketTransport;

    // Empty on time-out.
    bool connect(const std::vector<asio::ip::tcp::endpoint>& endpoints,
                 std::chrono::milliseconds timeout)
    {
        asio::error_code ec =
            run(
                [&](auto handler) {
                    asio::async_connect(
                        socket_, endpoints,
                        [handler](const asio::error_code& e, const auto&) { handler(e, 0); });
                },
                Clock::now() + timeout)
                .error;
        if (ec == asio::error::operation_aborted) {
            close();
            return false;
        }
        if (ec == asio::error::connection_refused) {
            close();
            throw ConnectionRefused();
        }
        if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable) {
            close();
            throw TerminalNotAnswering("cannot connect to the terminal: " + ec.message());
        }
        if (ec) {
            close();
            throw TerminalError("cannot connect to the terminal: " + ec.message());
        }
        asio::ip::tcp::no_delay no_delay(true);
        socket_.set_option(no_delay, ec);
        return true;
    }

    bool send(std::span<const std::uint8_t> frame, Clock::time_point deadline) override
    {
        return sent(run(
            [&](auto handler) {
                asio::async_write(socket_, asio::buffer(frame.data(), frame.size()), handler);
            },
            deadline));
    }

    std::optional<PacketView> receive(Clock::time_point deadline) override
    {
        for (;;) {
            std::optional<PacketView> packet;
            try {
                packet = reader_.next();
            } catch (const MalformedFrame& e) {
                close();
                if (e.reason() == MalformedFrame::Reason::bad_magic &&
                    reader_.packets_read() == 0) {
                    throw TerminalError(
                        "unsupported protocol: the peer does not answer with terminal frames");
                }
                throw;
            }
            if (packet) {
                return packet;
            }
            if (Clock::now() >= deadline || !read_more(deadline)) {
                return std::nullopt;
            }
        }
    }

    ByteBuffer take_packet_storage() override { return reader_.take_storage(); }
    void limit_packets(std::uint32_t max_packet) override { reader_.set_limit(max_packet); }
    bool is_datagram() const override { return false; }
    std::uint32_t chunk_size() const override { return max_chunk_size; }
    const char* name() const override { return "tcp"; }

private:
    // False on time-out; the stream stays in step, since a cancelled read takes no bytes.
    bool read_more(Clock::time_point deadline)
    {
        const auto room = reader_.prepare(std::max(tcp_read_size, reader_.missing()));
        const Outcome outcome = run(
            [&](auto handler) {
                socket_.async_read_some(asio::buffer(room.data(), room.size()), handler);
            },
            deadline);
        if (outcome.error == asio::error::operation_aborted) {
            return false;
        }
        check(outcome.error);
        reader_.commit(outcome.bytes);
        return true;
    }

    FrameReader reader_;
};

class UdpTransport final : public SocketTransport<asio::ip::udp::socket>
{
public:
    using SocketTransport::SocketTransport;

    void open(const asio::ip::udp::endpoint& peer)
    {
        asio::error_code ec;
        socket_.open(peer.protocol(), ec);
        if (!ec) {
            // A smaller buffer than asked for is no failure: the chunk retry covers the loss.
            asio::error_code ignored;
            socket_.set_option(asio::socket_base::receive_buffer_size(udp_receive_buffer), ignored);
            // A connected datagram socket takes datagrams from the peer's address and port only;
            // the system drops all others before they reach us.
            socket_.connect(peer, ec);
        }
        if (ec) {
            close();
            throw TerminalError("cannot open a UDP socket to the terminal: " + ec.message());
        }
    }

    bool send(std::span<const std::uint8_t> frame, Clock::time_point deadline) override
    {
        const auto packet = frame.subspan(prefix_size);
        return sent(run(
            [&](auto handler) {
                socket_.async_send(asio::buffer(packet.data(), packet.size()), handler);
            },
            deadline));
    }

    std::optional<PacketView> receive(Clock::time_point deadline) override
    {
        for (;;) {
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            const Outcome outcome =
                run([&](auto handler) { socket_.async_receive(asio::buffer(datagram_), handler); },
                    deadline);
            if (outcome.error == asio::error::operation_aborted) {
                return std::nullopt;
            }
            // Windows reports a datagram too large for the buffer as an error; none is.
            if (outcome.error == asio::error::message_size) {
                continue;
            }
            check(outcome.error);
            if (outcome.bytes >= header_size) {
                return parse_packet(Bytes(datagram_.data(), outcome.bytes));
            }
            // Shorter than a header: not a packet of this protocol.
        }
    }

    ByteBuffer take_packet_storage() override { return {}; }
    void limit_packets(std::uint32_t /*max_packet*/) override {}
    bool is_datagram() const override { return true; }
    std::uint32_t chunk_size() const override { return udp_chunk_size; }
    const char* name() const override { return "udp"; }

private:
    std::array<std::uint8_t, datagram_room> datagram_{};
};

} // namespace

std::vector<asio::ip::address> resolve_addresses(asio::io_context& io, const std::string& address,
                                                 int port)
{
    asio::error_code ec;
    asio::ip::tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(address, std::to_string(port),
                                            asio::ip::resolver_base::numeric_service, ec);
    if (ec) {
        throw TerminalError("cannot find the terminal's address " + address + ": " + ec.message());
    }
    std::vector<asio::ip::address> addresses;
    for (const auto& entry : endpoints) {
        const auto found = entry.endpoint().address();
        if (std::find(addresses.begin(), addresses.end(), found) == addresses.end()) {
            addresses.push_back(found);
        }
    }
    if (addresses.empty()) {
        throw TerminalError("cannot find the terminal's address " + address);
    }
    return addresses;
}

std::unique_ptr<Transport> connect_tcp(asio::io_context& io,
                                       const std::vector<asio::ip::address>& addresses, int port,
                                       std::chrono::milliseconds timeout)
{
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& address : addresses) {
        endpoints.emplace_back(address, static_cast<unsigned short>(port));
    }
    auto transport = std::make_unique<TcpTransport>(io);
    if (!transport->connect(endpoints, timeout)) {
        return nullptr;
    }
    return transport;
}

std::unique_ptr<Transport> open_udp(asio::io_context& io, const asio::ip::address& address,
                                    int port)
{
    auto transport = std::make_unique<UdpTransport>(io);
    transport->open(asio::ip::udp::endpoint(address, static_cast<unsigned short>(port)));
    return transport;
}

} // namespace velkora::terminal
