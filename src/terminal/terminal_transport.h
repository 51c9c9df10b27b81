// The two ways packets reach a terminal: a TCP stream of prefixed frames, or one UDP datagram per
// packet. The session logic (terminal_client.cpp) sees only whole packets and deadlines.
#pragma once

#include "terminal/terminal_codec.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkora::terminal {

using TransportClock = std::chrono::steady_clock;

/// The terminal refused the connection: nothing listens on that TCP port.
class ConnectionRefused : public TerminalNotAnswering
{
public:
    ConnectionRefused() : TerminalNotAnswering("connection refused") {}
};

/// One open path to a terminal. Failures throw TerminalError after closing the transport;
/// a time-out is reported by the return value, and leaves a receiving transport usable.
class Transport
{
public:
    virtual ~Transport() = default;
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    /// Sends one request frame as append_request builds it (prefix, header, data); a datagram
    /// transport sends it without the prefix. False when the deadline passed first (the transport
    /// is then closed, since part of the frame may have gone out).
    [[nodiscard]] virtual bool send(std::span<const std::uint8_t> frame,
                                    TransportClock::time_point deadline) = 0;

    /// The next packet from the terminal, or nothing when the deadline passes first. The
    /// packet's data stays valid until the next call.
    [[nodiscard]] virtual std::optional<PacketView>
    receive(TransportClock::time_point deadline) = 0;

    /// Hands over the storage holding the data of the packets receive() returned, which stays
    /// where it is: a whole table in one long packet then needs no copy. Empty where the
    /// transport keeps reusing its storage (datagrams): copy the data then.
    [[nodiscard]] virtual ByteBuffer take_packet_storage() = 0;

    /// The longest packet (header + data) the next replies may have; a longer one is refused
    /// from its length, before its bytes are read (OversizedFrame). A datagram is never longer
    /// than the room kept for it, so a datagram transport takes no note.
    virtual void limit_packets(std::uint32_t max_packet) = 0;

    virtual void close() noexcept = 0;
    [[nodiscard]] virtual bool is_open() const = 0;

    /// True when packets may be lost, repeated or reordered on the way.
    [[nodiscard]] virtual bool is_datagram() const = 0;
    /// Bytes one READ_BUFFER asks for.
    [[nodiscard]] virtual std::uint32_t chunk_size() const = 0;
    /// "tcp" or "udp".
    [[nodiscard]] virtual const char* name() const = 0;
};

/// The addresses `address` stands for, in the order the system's resolver gives them and without
/// repeats. A numeric address (also a short form such as 127.1) needs no lookup; a name is looked
/// up with the system resolver, which has its own time-outs. Throws TerminalError when there is
/// none.
[[nodiscard]] std::vector<asio::ip::address>
resolve_addresses(asio::io_context& io, const std::string& address, int port);

/// Connects over TCP within `timeout`, trying `addresses` in turn. Throws ConnectionRefused when
/// the terminal refuses, and TerminalError for any other failure (the text of a time-out is left
/// to the caller: the returned pointer is then empty).
[[nodiscard]] std::unique_ptr<Transport>
connect_tcp(asio::io_context& io, const std::vector<asio::ip::address>& addresses, int port,
            std::chrono::milliseconds timeout);

/// Opens a UDP socket that talks to address:port only. Sends nothing.
/// Throws TerminalError when the socket cannot be opened.
[[nodiscard]] std::unique_ptr<Transport> open_udp(asio::io_context& io,
                                                  const asio::ip::address& address, int port);

/// Bytes one READ_BUFFER asks for over UDP: 16 datagrams of 1024 data bytes.
inline constexpr std::uint32_t udp_chunk_size = 16384;

} // namespace velkora::terminal
