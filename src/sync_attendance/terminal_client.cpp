#include "sync_attendance/terminal_client.h"

#include "sync_attendance/terminal_codec.h"

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <optional>
#include <utility>

namespace velkora::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked of the socket per read: a whole chunk's frames usually fit in one or two reads.
constexpr std::size_t read_size = 64 * 1024;
// The table buffer is reserved up to this size from the announced size; beyond it, it grows only
// as bytes really arrive, so a peer that announces a huge table costs nothing until it sends it.
constexpr std::size_t max_table_reserve = 16U << 20U;
// Packets accepted for one chunk: 65472 bytes in fragments of 16 bytes or more, plus the
// announcement and the closing ACK.
constexpr std::size_t max_packets_per_chunk = 4096 + 2;

std::string seconds_text(std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

std::string reply_text(std::uint16_t command)
{
    return "reply code " + std::to_string(command);
}

std::uint32_t read_u32_at(Bytes data, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(data[offset + i]) << (8U * i);
    }
    return value;
}

} // namespace

struct TerminalClient::Impl
{
    SessionOptions options;
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    FrameReader reader;
    std::vector<std::uint8_t> request;
    std::uint16_t session = 0;
    std::uint16_t reply_id = 0;
    bool connected = false;
    std::size_t bad_checksums = 0;
    std::size_t skipped_records = 0;
    Clock::time_point read_deadline = Clock::time_point::max();

    explicit Impl(SessionOptions o) : options(std::move(o)) {}

    void warn(const std::string& text) const
    {
        if (options.on_warning) {
            options.on_warning(text);
        }
    }

    [[noreturn]] void fail(const std::string& text)
    {
        close_quietly();
        throw TerminalError(text);
    }

    [[noreturn]] void fail_timed_out()
    {
        if (Clock::now() >= read_deadline) {
            fail("the terminal took longer than " + seconds_text(options.read_limit) +
                 " s to send its records");
        }
        fail("timed out after " + seconds_text(options.timeout) + " s waiting for the terminal");
    }

    void fail_on_error(const asio::error_code& ec)
    {
        // A close with unread data arrives as a reset, or as a broken pipe when writing; to the
        // user it is the same event.
        if (ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::connection_aborted || ec == asio::error::broken_pipe) {
            fail("the terminal closed the connection");
        }
        if (ec) {
            fail("lost the connection to the terminal: " + ec.message());
        }
    }

    // The deadline of one wait for the terminal: its time-out, cut short by the read's limit.
    [[nodiscard]] Clock::time_point wait_deadline() const
    {
        return std::min(Clock::now() + options.timeout, read_deadline);
    }

    void close_quietly()
    {
        asio::error_code ignored;
        socket.close(ignored);
        connected = false;
    }

    // Runs the pending operation until it completes or the deadline passes; on time-out the
    // socket is closed (cancelling the operation) and the caller reports it.
    bool run_until(Clock::time_point deadline, const bool& done)
    {
        io.restart();
        while (!done && Clock::now() < deadline && !io.stopped()) {
            io.run_one_until(deadline);
        }
        if (done) {
            return true;
        }
        close_quietly();
        io.restart();
        io.run();
        return false;
    }

    asio::ip::tcp::resolver::results_type resolve()
    {
        asio::error_code ec;
        asio::ip::tcp::resolver resolver(io);
        // Numeric addresses, the usual case, resolve without any lookup; names are looked up
        // with the system resolver, which has its own time-outs.
        auto endpoints = resolver.resolve(options.address, std::to_string(options.port),
                                          asio::ip::resolver_base::numeric_service, ec);
        if (ec) {
            fail("cannot find the terminal's address " + options.address + ": " + ec.message());
        }
        return endpoints;
    }

    void open_tcp()
    {
        const auto endpoints = resolve();
        const auto deadline = Clock::now() + options.timeout;
        asio::error_code ec;
        bool done = false;
        done = false;
        asio::async_connect(socket, endpoints, [&](const asio::error_code& e, const auto&) {
            ec = e;
            done = true;
        });
        if (!run_until(deadline, done)) {
            fail_timed_out();
        }
        if (ec == asio::error::connection_refused) {
            fail("connection refused");
        }
        if (ec) {
            fail("cannot connect to the terminal: " + ec.message());
        }
        asio::ip::tcp::no_delay no_delay(true);
        socket.set_option(no_delay, ec);
    }

    void send(std::uint16_t command, std::uint16_t reply, Bytes data = {})
    {
        reply_id = reply;
        request.clear();
        append_request(request, command, session, reply_id, data);
        const auto deadline = wait_deadline();
        asio::error_code ec;
        bool done = false;
        asio::async_write(socket, asio::buffer(request),
                          [&](const asio::error_code& e, std::size_t) {
                              ec = e;
                              done = true;
                          });
        if (!run_until(deadline, done)) {
            fail_timed_out();
        }
        fail_on_error(ec);
    }

    void send_next(std::uint16_t command, Bytes data = {})
    {
        send(command, next_reply_id(reply_id), data);
    }

    void read_more(Clock::time_point deadline)
    {
        if (Clock::now() >= deadline) {
            fail_timed_out();
        }
        const auto room = reader.prepare(read_size);
        asio::error_code ec;
        std::size_t count = 0;
        bool done = false;
        socket.async_read_some(asio::buffer(room.data(), room.size()),
                               [&](const asio::error_code& e, std::size_t n) {
                                   ec = e;
                                   count = n;
                                   done = true;
                               });
        if (!run_until(deadline, done)) {
            fail_timed_out();
        }
        fail_on_error(ec);
        reader.commit(count);
    }

    PacketView next_packet(Clock::time_point deadline)
    {
        for (;;) {
            std::optional<PacketView> packet;
            try {
                packet = reader.next();
            } catch (const MalformedFrame& e) {
                if (e.reason() == MalformedFrame::Reason::bad_magic && reader.packets_read() == 0) {
                    fail("unsupported protocol: the peer does not answer with terminal frames");
                }
                fail(e.what());
            }
            if (packet) {
                return *packet;
            }
            read_more(deadline);
        }
    }

    // The next packet answering the outstanding request. Real-time events and stale replies
    // (another reply id) are skipped without extending the wait, so a flood of them cannot
    // keep the client waiting beyond the time-out.
    PacketView await_reply()
    {
        const auto deadline = wait_deadline();
        for (;;) {
            PacketView packet = next_packet(deadline);
            if (!packet.checksum_ok && bad_checksums++ == 0) {
                warn("the terminal sent a frame with a wrong checksum (command " +
                     std::to_string(packet.command) + "); going on");
            }
            if (packet.command != code::reg_event && packet.reply_id == reply_id) {
                return packet;
            }
        }
    }

    void connect()
    {
        if (socket.is_open()) {
            throw TerminalError("the session with the terminal is already open");
        }
        reader = FrameReader();
        session = 0;
        open_tcp();
        send(code::connect, 0);
        PacketView reply = await_reply();
        session = reply.session;
        if (reply.command == code::ack_unauth) {
            const auto key = scramble_comm_key(options.comm_key, session);
            send_next(code::auth, key);
            reply = await_reply();
            if (reply.command == code::ack_unauth) {
                exit_quietly();
                fail("unauthenticated: the terminal rejected the communication key");
            }
        }
        if (reply.command != code::ack_ok) {
            exit_quietly();
            fail("the terminal refused the session (" + reply_text(reply.command) + ")");
        }
        connected = true;
    }

    TerminalCounts read_counts()
    {
        send_next(code::get_free_sizes);
        const PacketView reply = await_reply();
        if (reply.command != code::ack_ok) {
            throw TerminalError("the terminal did not give its record counts (" +
                                reply_text(reply.command) + ")");
        }
        return parse_counts(reply.data);
    }

    // One READ_BUFFER: PREPARE_DATA (optional), DATA fragments adding up to `length`, ACK_OK.
    void read_chunk(std::uint32_t start, std::uint32_t length, std::vector<std::uint8_t>& table)
    {
        send_next(code::read_buffer, read_buffer_request(start, length));
        std::size_t received = 0;
        // Every packet but PREPARE_DATA and the closing ACK carries data, and terminals send
        // fragments of about 1 KB: a chunk that takes more packets than either bound allows is a
        // peer sending without end, since each packet restarts the time-out.
        const std::size_t max_packets =
            std::min<std::size_t>(std::size_t{length} + 3, max_packets_per_chunk);
        for (std::size_t packets = 1;; ++packets) {
            if (packets > max_packets) {
                fail("the terminal sent more packets than the chunk holds");
            }
            const PacketView reply = await_reply();
            if (reply.command == code::prepare_data) {
                if (reply.data.size() >= 4 && read_u32_at(reply.data, 0) != length) {
                    fail("the terminal announced a chunk of the wrong size");
                }
            } else if (reply.command == code::data) {
                if (reply.data.size() > length - received) {
                    fail("the terminal sent more data than the chunk holds");
                }
                table.insert(table.end(), reply.data.begin(), reply.data.end());
                received += reply.data.size();
                if (received == length && packets == 1) {
                    return; // a whole chunk in one DATA without PREPARE_DATA; no ACK needed
                }
            } else if (reply.command == code::ack_ok) {
                if (received != length) {
                    fail("the terminal ended a chunk early");
                }
                return;
            } else {
                fail("the terminal stopped sending its table (" + reply_text(reply.command) + ")");
            }
        }
    }

    // Reads one table with the buffered transfer. Nothing when the terminal refuses it.
    std::optional<std::vector<std::uint8_t>> read_table(Bytes table_request)
    {
        send_next(code::prepare_buffer, table_request);
        const PacketView reply = await_reply();
        if (reply.command == code::data) {
            return std::vector<std::uint8_t>(reply.data.begin(), reply.data.end());
        }
        if (reply.command != code::ack_ok) {
            return std::nullopt;
        }
        std::uint32_t size = 0;
        try {
            size = parse_buffer_descriptor(reply.data);
        } catch (const TerminalError&) {
            free_data_quietly();
            throw;
        }
        std::vector<std::uint8_t> table;
        table.reserve(std::min<std::size_t>(size, max_table_reserve));
        try {
            for (std::uint32_t start = 0; start < size; start += max_chunk_size) {
                read_chunk(start, std::min(max_chunk_size, size - start), table);
            }
        } catch (const TerminalError&) {
            free_data_quietly();
            throw;
        }
        free_data_quietly();
        return table;
    }

    // Releases the terminal's transfer buffer; a failure here loses nothing already read.
    void free_data_quietly()
    {
        if (!socket.is_open()) {
            return;
        }
        try {
            send_next(code::free_data);
            (void)await_reply();
        } catch (const TerminalError&) {
        }
    }

    void exit_quietly()
    {
        if (!socket.is_open()) {
            return;
        }
        try {
            send_next(code::exit);
            (void)await_reply();
        } catch (const TerminalError&) {
        }
    }

    UserIds read_users(std::uint32_t user_count)
    {
        const auto table = read_table(user_table_request());
        if (!table) {
            throw TerminalError("the terminal did not send its user table");
        }
        return decode_users(table_records(*table), user_count);
    }

    RecordLayout choose_layout(Bytes records, TerminalCounts counts)
    {
        if (auto layout = choose_record_layout(records, counts.records, false)) {
            return *layout;
        }
        // The count may have changed since it was read (a punch in between): ask once more.
        counts = read_counts();
        const auto layout = choose_record_layout(records, counts.records, true);
        if (!layout) {
            throw TerminalError("unknown attendance record format");
        }
        if (layout->size > 49) {
            warn("attendance records of " + std::to_string(layout->size) +
                 " bytes; reading their first 40 bytes");
        }
        return *layout;
    }

    // Transport failures close the socket where they happen; after any other failure the
    // stream is still in step, so the session is ended properly before the error goes up.
    std::vector<AttendanceRecord> read_attendance()
    {
        if (!connected) {
            throw TerminalError("not connected to the terminal");
        }
        skipped_records = 0;
        if (options.read_limit.count() > 0) {
            read_deadline = Clock::now() + options.read_limit;
        }
        try {
            auto records = read_records();
            read_deadline = Clock::time_point::max();
            return records;
        } catch (const TerminalError&) {
            read_deadline = Clock::time_point::max();
            exit_quietly();
            close_quietly();
            throw;
        }
    }

    std::vector<AttendanceRecord> read_records()
    {
        const TerminalCounts counts = read_counts();
        const auto table = read_table(attendance_table_request());
        if (!table) {
            if (counts.records == 0) {
                warn("the terminal refused to send its empty attendance table");
                return {};
            }
            throw TerminalError("the terminal refused to send its attendance records");
        }
        const Bytes records = table_records(*table);
        const RecordLayout layout = choose_layout(records, counts);
        const UserIds users = layout.size == 8 ? read_users(counts.users) : UserIds{};
        DecodedAttendance decoded = decode_attendance(records, layout, users);
        skipped_records = decoded.skipped;
        return std::move(decoded.records);
    }

    void disconnect()
    {
        if (connected) {
            exit_quietly();
        }
        connected = false;
        asio::error_code ec;
        if (socket.is_open()) {
            socket.close(ec);
        }
        if (ec) {
            throw TerminalError("cannot close the connection to the terminal: " + ec.message());
        }
    }
};

TerminalClient::TerminalClient(SessionOptions options)
{
    if (options.port < 1 || options.port > 65535) {
        throw TerminalError("port " + std::to_string(options.port) + " is outside 1..65535");
    }
    impl_ = std::make_unique<Impl>(std::move(options));
}

TerminalClient::~TerminalClient() = default;

void TerminalClient::connect()
{
    impl_->connect();
}

std::vector<AttendanceRecord> TerminalClient::read_attendance()
{
    return impl_->read_attendance();
}

std::size_t TerminalClient::skipped_records() const
{
    return impl_->skipped_records;
}

void TerminalClient::disconnect()
{
    impl_->disconnect();
}

} // namespace velkora::terminal
