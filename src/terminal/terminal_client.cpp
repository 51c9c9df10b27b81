#include "terminal/terminal_client.h"

#include "terminal/terminal_codec.h"
#include "terminal/terminal_transport.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace velkora::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// Packets accepted for one chunk: 65472 bytes in fragments of 16 bytes or more, plus the
// announcement and the closing ACK.
constexpr std::size_t max_packets_per_chunk = 4096 + 2;
// Requests of one chunk (or of an inline table over UDP) before the read fails: a lost datagram
// or a stalled terminal costs a retry, not the whole table.
constexpr int max_chunk_attempts = 3;

// Why one attempt at a chunk failed, when a new request for it may still succeed.
struct ChunkFailure
{
    bool timed_out = false;
    std::string text;
};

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

// Today's date on this computer's clock (in UTC: only its year is weighed, against punch dates).
PunchTime today()
{
    using namespace std::chrono;
    const year_month_day date{floor<days>(system_clock::now())};
    return PunchTime{static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
                     static_cast<int>(unsigned(date.day()))};
}

std::string hex_text(Bytes bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4U];
        text += digits[b & 0x0FU];
    }
    return text;
}

std::string reply_text(std::uint16_t command)
{
    return "reply code " + std::to_string(command);
}

// A table as received: the storage it came into, and where in it the table lies.
struct ReceivedTable
{
    ByteBuffer storage;
    Bytes bytes;

    // The whole of `storage`.
    static ReceivedTable whole(ByteBuffer storage)
    {
        ReceivedTable table{std::move(storage), {}};
        table.bytes = table.storage;
        return table;
    }
};

} // namespace

struct TerminalClient::Impl
{
    SessionOptions options;
    asio::io_context io;
    std::unique_ptr<Transport> transport;
    std::vector<std::uint8_t> request;
    std::uint16_t session = 0;
    bool session_known = false;
    std::uint16_t reply_id = 0;
    bool connected = false;
    std::optional<PunchTime> terminal_clock;
    std::size_t bad_checksums = 0;
    std::optional<ReadSummary> summary;
    std::size_t skipped_records = 0;
    Clock::time_point read_deadline = Clock::time_point::max();
    // Where the terminal is, once looked up; every connection goes there.
    std::vector<asio::ip::address> addresses;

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

    [[nodiscard]] std::string timed_out_text() const
    {
        if (Clock::now() >= read_deadline) {
            return "the terminal took longer than " + seconds_text(options.read_limit) +
                   " s to send its records";
        }
        return "timed out after " + seconds_text(options.timeout) + " s waiting for the terminal";
    }

    [[noreturn]] void fail_timed_out() { fail(timed_out_text()); }

    // The deadline of one wait for the terminal: its time-out, cut short by the read's limit.
    [[nodiscard]] Clock::time_point wait_deadline() const
    {
        return std::min(Clock::now() + options.timeout, read_deadline);
    }

    [[nodiscard]] bool is_open() const { return transport && transport->is_open(); }

    void close_quietly()
    {
        if (transport) {
            transport->close();
        }
        connected = false;
    }

    // Opens the path to the terminal and starts the session: TCP, or UDP once where the
    // terminal refuses TCP. Returns the answer to CMD_CONNECT.
    PacketView open_transport()
    {
        if (addresses.empty()) {
            addresses = resolve_addresses(io, options.address, options.port);
        }
        try {
            transport = connect_tcp(io, addresses, options.port, options.timeout);
        } catch (const ConnectionRefused&) {
            return open_udp_session();
        }
        if (!transport) {
            fail_timed_out();
        }
        send(code::connect, 0);
        return await_reply();
    }

    // A terminal that does not answer over UDP either is reported with the TCP refusal, as
    // before the fallback existed. A closed UDP port cannot be told from a silent one everywhere
    // (some systems never report the "port unreachable"), so both end the same way.
    PacketView open_udp_session()
    {
        try {
            transport = open_udp(io, addresses.front(), options.port);
            send(code::connect, 0);
            if (const auto reply = await_reply_within(wait_deadline())) {
                return *reply;
            }
        } catch (const TerminalError&) {
        }
        close_quietly();
        throw ConnectionRefused();
    }

    void send(std::uint16_t command, std::uint16_t reply, Bytes data = {})
    {
        reply_id = reply;
        request.clear();
        append_request(request, command, session, reply_id, data);
        send_request();
    }

    // Sends the frame built in `request`.
    void send_request()
    {
        guarded([&] {
            if (!transport->send(request, wait_deadline())) {
                fail_timed_out();
            }
        });
    }

    void send_next(std::uint16_t command, Bytes data = {})
    {
        send(command, next_reply_id(reply_id), data);
    }

    // Runs a transport call; its failures leave the session closed.
    template <class Call> auto guarded(Call call) -> decltype(call())
    {
        try {
            return call();
        } catch (const TerminalError&) {
            close_quietly();
            throw;
        }
    }

    // Whether a packet comes from another session. Over UDP another sender on the terminal's
    // address and port (an old session, a second client's answers) could pass for our terminal,
    // so every reply after the connect must carry our session id; only the DATA packets and the
    // closing ACK of a transfer that has begun may hold a fragment counter there instead. The
    // first answer to a table or chunk request begins it, so it carries our session id too:
    // otherwise a datagram of another session could start the transfer with data of its own.
    [[nodiscard]] bool from_another_session(const PacketView& packet, bool transfer) const
    {
        if (!session_known || !transport->is_datagram() || packet.session == session) {
            return false;
        }
        return !(transfer && (packet.command == code::data || packet.command == code::ack_ok));
    }

    // The next packet answering the outstanding request, or nothing once `deadline` passed.
    // Real-time events, stale replies (another reply id) and datagrams of another session are
    // skipped without extending the wait, so a flood of them cannot keep the client waiting
    // beyond the time-out. `transfer`: the answer goes on a transfer that has begun.
    std::optional<PacketView> await_reply_within(Clock::time_point deadline, bool transfer = false)
    {
        for (;;) {
            const auto packet = guarded([&] { return transport->receive(deadline); });
            if (!packet) {
                return std::nullopt;
            }
            if (!packet->checksum_ok && bad_checksums++ == 0) {
                warn("the terminal sent a frame with a wrong checksum (command " +
                     std::to_string(packet->command) + "); going on");
            }
            if (packet->command != code::reg_event && packet->reply_id == reply_id &&
                !from_another_session(*packet, transfer)) {
                return packet;
            }
        }
    }

    PacketView await_reply()
    {
        auto packet = await_reply_within(wait_deadline());
        if (!packet) {
            fail_timed_out();
        }
        return *packet;
    }

    void connect()
    {
        if (is_open()) {
            throw TerminalError("the session with the terminal is already open");
        }
        session = 0;
        session_known = false;
        terminal_clock.reset();
        PacketView reply = open_transport();
        session = reply.session;
        session_known = true;
        if (reply.command == code::ack_unauth) {
            const auto key = scramble_comm_key(options.comm_key, session);
            send_next(code::auth, key);
            reply = await_reply();
            if (reply.command == code::ack_unauth) {
                send_quietly(code::exit);
                fail("unauthenticated: the terminal rejected the communication key");
            }
        }
        if (reply.command != code::ack_ok) {
            send_quietly(code::exit);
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
    // The chunk's bytes go to `area` (its place in the table). Nothing when it arrived whole;
    // otherwise why not, for failures a new request may mend. Failures that leave no session to
    // ask again throw.
    std::optional<ChunkFailure> read_chunk(std::uint32_t start, std::span<std::uint8_t> area)
    {
        const auto length = static_cast<std::uint32_t>(area.size());
        send_next(code::read_buffer, read_buffer_request(start, length));
        PieceAssembler pieces(area, session, transport->is_datagram());
        // Every packet but PREPARE_DATA and the closing ACK carries data, and terminals send
        // fragments of about 1 KB: a chunk that takes more packets than either bound allows is a
        // peer sending without end, since each packet restarts the time-out.
        const std::size_t max_packets =
            std::min<std::size_t>(std::size_t{length} + 3, max_packets_per_chunk);
        for (std::size_t packets = 1;; ++packets) {
            if (packets > max_packets) {
                fail("the terminal sent more packets than the chunk holds");
            }
            const auto reply = await_reply_within(wait_deadline(), packets > 1);
            if (!reply) {
                return ChunkFailure{true, timed_out_text()};
            }
            if (reply->command == code::prepare_data) {
                if (reply->data.size() >= 4 && read_u32(reply->data.data()) != length) {
                    return ChunkFailure{false, "the terminal announced a chunk of the wrong size"};
                }
            } else if (reply->command == code::data) {
                if (pieces.add(reply->session, reply->data) == PieceAssembler::Outcome::too_much) {
                    return ChunkFailure{false, "the terminal sent more data than the chunk holds"};
                }
                if (pieces.complete() && packets == 1) {
                    return std::nullopt; // a whole chunk in one DATA without PREPARE_DATA
                }
            } else if (reply->command == code::ack_ok) {
                if (!pieces.complete()) {
                    return ChunkFailure{false, "the terminal ended a chunk early"};
                }
                pieces.finish();
                return std::nullopt;
            } else {
                fail("the terminal stopped sending its table (" + reply_text(reply->command) + ")");
            }
        }
    }

    // Gives up on a transfer after its last attempt, or once the read's limit has passed;
    // otherwise keeps the first failure's text for the note of a later success.
    void after_failed_attempt(int attempt, const ChunkFailure& failure, std::string& first_failure)
    {
        if (attempt == max_chunk_attempts || Clock::now() >= read_deadline) {
            if (failure.timed_out) {
                fail_timed_out();
            }
            fail(failure.text);
        }
        if (attempt == 1) {
            first_failure = failure.text;
        }
    }

    // Reads one chunk, asking again after a time-out or a broken answer, up to
    // max_chunk_attempts requests, all within the read's overall limit. A chunk that came on a
    // later attempt is noted; one that never came fails with the last attempt's error alone.
    void read_chunk_with_retries(std::uint32_t start, std::span<std::uint8_t> area)
    {
        std::string first_failure;
        for (int attempt = 1;; ++attempt) {
            const auto failure = read_chunk(start, area);
            if (!failure) {
                if (attempt > 1) {
                    warn("the chunk at byte " + std::to_string(start) + " came on attempt " +
                         std::to_string(attempt) + " (the first: " + first_failure + ")");
                }
                return;
            }
            after_failed_attempt(attempt, *failure, first_failure);
        }
    }

    [[nodiscard]] static std::string too_large_text(std::string_view verb, std::uint64_t size,
                                                    std::uint32_t limit)
    {
        return "the terminal " + std::string(verb) + " a table of " + std::to_string(size) +
               " bytes, more than the " + std::to_string(limit) +
               " bytes its reported count allows";
    }

    // A table sent inline over UDP: DATA datagrams, placed by the assembler, until they add up
    // to the size prefix the first one starts with. The failure when they do not (a datagram
    // lost, or more bytes than announced), so that the table can be asked for again.
    std::variant<ReceivedTable, ChunkFailure> read_inline_datagrams(const PacketView& first,
                                                                    std::uint32_t limit)
    {
        if (first.data.size() < 4) {
            return ReceivedTable::whole(ByteBuffer(first.data.begin(), first.data.end())); // empty
        }
        const std::uint64_t size = std::uint64_t{read_u32(first.data.data())} + 4;
        if (size > limit) {
            fail(too_large_text("sent", size, limit));
        }
        ByteBuffer table(size);
        PieceAssembler pieces(table, session, true);
        const ChunkFailure too_much{false, "the terminal sent more data than its table holds"};
        if (pieces.add(first.session, first.data) == PieceAssembler::Outcome::too_much) {
            return too_much;
        }
        // A repeated datagram adds no bytes; the count of packets bounds a peer repeating one
        // without end.
        for (std::size_t packets = 1; !pieces.complete(); ++packets) {
            if (packets > size + 3) {
                fail("the terminal sent more packets than its table holds");
            }
            const auto reply = await_reply_within(wait_deadline(), true);
            if (!reply) {
                return ChunkFailure{true, timed_out_text()};
            }
            if (reply->command != code::data) {
                fail("the terminal stopped sending its table (" + reply_text(reply->command) + ")");
            }
            if (pieces.add(reply->session, reply->data) == PieceAssembler::Outcome::too_much) {
                return too_much;
            }
        }
        pieces.finish();
        return ReceivedTable::whole(std::move(table));
    }

    // The answer to PREPARE_BUFFER, refusing an inline table longer than `limit` from its
    // frame's length, before its bytes are read.
    PacketView await_table_answer(std::uint32_t limit)
    {
        transport->limit_packets(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{limit} + header_size, max_packet_size)));
        try {
            auto reply = await_reply();
            transport->limit_packets(max_packet_size);
            return reply;
        } catch (const OversizedFrame& e) {
            fail(too_large_text("sent", e.length() - header_size, limit));
        }
    }

    // The table waiting in the terminal's transfer buffer, read chunk by chunk into its place in
    // one buffer of the announced size.
    ReceivedTable read_buffered(const PacketView& descriptor, std::uint32_t limit)
    {
        ByteBuffer table;
        try {
            const std::uint32_t size = parse_buffer_descriptor(descriptor.data);
            if (size > limit) {
                throw TerminalError(too_large_text("announced", size, limit));
            }
            table.resize(size);
            const std::uint32_t chunk = transport->chunk_size();
            for (std::uint32_t start = 0; start < size; start += chunk) {
                read_chunk_with_retries(
                    start, std::span(table).subspan(start, std::min(chunk, size - start)));
            }
        } catch (const TerminalError&) {
            send_quietly(code::free_data);
            throw;
        }
        send_quietly(code::free_data);
        return ReceivedTable::whole(std::move(table));
    }

    // Reads one table with the buffered transfer, refusing one larger than `limit`. Nothing
    // when the terminal refuses the transfer.
    std::optional<ReceivedTable> read_table(Bytes table_request, std::uint32_t limit)
    {
        std::string first_failure;
        for (int attempt = 1;; ++attempt) {
            send_next(code::prepare_buffer, table_request);
            const PacketView reply = await_table_answer(limit);
            if (reply.command == code::ack_ok) {
                return read_buffered(reply, limit);
            }
            if (reply.command != code::data) {
                return std::nullopt;
            }
            if (!transport->is_datagram()) {
                // The whole table in one frame, read straight into storage of its own.
                ReceivedTable inline_table{transport->take_packet_storage(), reply.data};
                if (inline_table.storage.empty()) {
                    inline_table =
                        ReceivedTable::whole(ByteBuffer(reply.data.begin(), reply.data.end()));
                }
                return inline_table;
            }
            auto table = read_inline_datagrams(reply, limit);
            if (auto* whole = std::get_if<ReceivedTable>(&table)) {
                if (attempt > 1) {
                    warn("the inline table came on attempt " + std::to_string(attempt) +
                         " (the first: " + first_failure + ")");
                }
                return std::move(*whole);
            }
            after_failed_attempt(attempt, std::get<ChunkFailure>(table), first_failure);
        }
    }

    // Sends a command that only tidies up (releasing the transfer buffer, ending the session)
    // and waits for its answer; a failure here loses nothing already read, so it is ignored.
    void send_quietly(std::uint16_t command)
    {
        if (!is_open()) {
            return;
        }
        try {
            send_next(command);
            (void)await_reply();
        } catch (const TerminalError&) {
        }
    }

    // One optional request: the reply's data when the terminal answers ACK_OK, else nothing.
    std::optional<std::vector<std::uint8_t>> ask_optional(std::uint16_t command, Bytes data = {})
    {
        send_next(command, data);
        const PacketView reply = await_reply();
        if (reply.command != code::ack_ok) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(reply.data.begin(), reply.data.end());
    }

    TerminalFacts read_facts()
    {
        if (!connected) {
            throw TerminalError("not connected to the terminal");
        }
        constexpr std::string_view serial_option = "~SerialNumber";
        TerminalFacts facts;
        if (const auto reply = ask_optional(code::options_read, option_request(serial_option))) {
            facts.serial_number = parse_option_reply(*reply, serial_option);
        }
        if (const auto reply = ask_optional(code::get_version)) {
            facts.firmware = parse_version_reply(*reply);
        }
        facts.clock_asked = std::chrono::system_clock::now();
        const auto reply = ask_optional(code::get_time);
        facts.clock_answered = std::chrono::system_clock::now();
        if (reply) {
            facts.clock = parse_time_reply(*reply);
            terminal_clock = facts.clock;
        }
        return facts;
    }

    bool set_clock(const PunchTime& time)
    {
        if (!connected) {
            throw TerminalError("not connected to the terminal");
        }
        reply_id = next_reply_id(reply_id);
        request.clear();
        append_set_time_request(request, session, reply_id, time);
        send_request();
        return await_reply().command == code::ack_ok;
    }

    UserIds read_users(const TerminalCounts& counts)
    {
        const auto table = read_table(user_table_request(), user_table_limit(counts));
        if (!table) {
            throw TerminalError("the terminal did not send its user table");
        }
        return decode_users(table_records(table->bytes), counts.users);
    }

    // The layout of the records: decided by the terminal's count (read once more when the
    // table does not fit it, as a punch may have come in between), by the table alone only
    // when the terminal reports no count. A table that fits no layout fails the read.
    RecordLayout choose_layout(Bytes records, TerminalCounts& counts)
    {
        const PunchTime around = terminal_clock.value_or(today());
        auto layout = choose_record_layout(records, counts.records, around);
        if (!layout) {
            const std::uint32_t first_count = counts.records;
            counts = read_counts();
            if (counts.records != first_count) {
                layout = choose_record_layout(records, counts.records, around);
            }
        }
        if (!layout) {
            warn("the attendance table begins " +
                 hex_text(records.first(std::min<std::size_t>(records.size(), 64))));
            throw TerminalError(
                "unknown attendance record format: " + std::to_string(records.size()) +
                (counts.records > 0
                     ? " record bytes do not hold the " + std::to_string(counts.records) +
                           " records the terminal reported"
                     : " record bytes read as no known record size"));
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
            send_quietly(code::exit);
            close_quietly();
            throw;
        }
    }

    // One read of the attendance table: its records, and how many records the table held
    // (those that could not be decoded too).
    struct AttendanceTable
    {
        DecodedAttendance decoded;
        std::uint32_t sent = 0;
    };

    // Reads the attendance table with `counts` read just before; the counts may be read again
    // when the table does not fit them.
    AttendanceTable read_attendance_table(TerminalCounts& counts)
    {
        const auto table = read_table(attendance_table_request(), attendance_table_limit(counts));
        if (!table) {
            if (counts.records == 0) {
                warn("the terminal refused to send its empty attendance table");
                return {};
            }
            throw TerminalError("the terminal refused to send its attendance records");
        }
        const Bytes records = table_records(table->bytes);
        const RecordLayout layout = choose_layout(records, counts);
        const UserIds users = layout.size == 8 ? read_users(counts) : UserIds{};
        AttendanceTable read{decode_attendance(records, layout, users), 0};
        if (!records.empty()) {
            read.sent = static_cast<std::uint32_t>(records.size() / layout.size);
        }
        return read;
    }

    std::vector<AttendanceRecord> read_records()
    {
        TerminalCounts counts = read_counts();
        AttendanceTable read = read_attendance_table(counts);
        std::uint32_t missing = 0;
        // Records beyond the count are punches made during the read; records short of it are
        // not, unless the log was cleared in between: the count and the table once more tell.
        if (read.sent < counts.records) {
            counts = read_counts();
            read = read_attendance_table(counts);
            if (read.sent < counts.records) {
                missing = counts.records - read.sent;
                warn("the terminal reported " + std::to_string(counts.records) +
                     " records but sent " + std::to_string(read.sent));
            }
        }
        skipped_records = read.decoded.skipped;
        summary = ReadSummary{counts.users,        counts.records,       counts.record_capacity,
                              counts.records_free, read.decoded.skipped, missing};
        return std::move(read.decoded.records);
    }

    void disconnect()
    {
        if (connected) {
            send_quietly(code::exit);
        }
        connected = false;
        close_quietly();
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

std::vector<std::string> TerminalClient::resolve()
{
    impl_->addresses = resolve_addresses(impl_->io, impl_->options.address, impl_->options.port);
    std::vector<std::string> texts;
    for (const auto& address : impl_->addresses) {
        texts.push_back(address.to_string());
    }
    return texts;
}

void TerminalClient::connect()
{
    impl_->connect();
}

std::string_view TerminalClient::transport() const
{
    return impl_->transport ? impl_->transport->name() : "";
}

std::vector<AttendanceRecord> TerminalClient::read_attendance()
{
    return impl_->read_attendance();
}

TerminalFacts TerminalClient::read_facts()
{
    return impl_->read_facts();
}

bool TerminalClient::set_clock(const PunchTime& time)
{
    return impl_->set_clock(time);
}

std::optional<ReadSummary> TerminalClient::last_read() const
{
    return impl_->summary;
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
