#include "terminal/terminal_client.h"

#include "terminal/terminal_codec.h"
#include "terminal/terminal_transport.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <optional>
#include <utility>

namespace velkora::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// The table buffer is reserved up to this size from the announced size; beyond it, it grows only
// as bytes really arrive, so a peer that announces a huge table costs nothing until it sends it.
constexpr std::size_t max_table_reserve = 16U << 20U;
// Packets accepted for one chunk: 65472 bytes in fragments of 16 bytes or more, plus the
// announcement and the closing ACK.
constexpr std::size_t max_packets_per_chunk = 4096 + 2;
// Requests of one chunk before the read fails: a lost datagram or a stalled terminal costs a
// retry, not the whole table.
constexpr int max_chunk_attempts = 3;

// Why one attempt at a chunk failed, when a new request for it may still succeed.
struct ChunkFailure
{
    bool timed_out = false;
    std::string text;
};

// Where a DATA fragment of a chunk landed in the table, for placing reordered datagrams.
struct Fragment
{
    std::uint16_t number = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// True when `fragment`, as placed in the table, holds exactly `data`.
bool holds(const std::vector<std::uint8_t>& table, const Fragment& fragment, Bytes data)
{
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(fragment.offset);
    return fragment.size == data.size() && std::equal(data.begin(), data.end(), begin);
}

// Puts the fragments at table[from..] in the order of their numbers; they arrived in `fragments`'
// order. Already in order (the usual case), nothing moves.
void order_fragments(std::vector<std::uint8_t>& table, std::size_t from,
                     std::vector<Fragment>& fragments)
{
    const auto by_number = [](const Fragment& a, const Fragment& b) { return a.number < b.number; };
    if (std::is_sorted(fragments.begin(), fragments.end(), by_number)) {
        return;
    }
    const std::vector<std::uint8_t> arrived(table.begin() + static_cast<std::ptrdiff_t>(from),
                                            table.end());
    std::stable_sort(fragments.begin(), fragments.end(), by_number);
    auto out = table.begin() + static_cast<std::ptrdiff_t>(from);
    for (const Fragment& f : fragments) {
        const auto begin = arrived.begin() + static_cast<std::ptrdiff_t>(f.offset - from);
        out = std::copy(begin, begin + static_cast<std::ptrdiff_t>(f.size), out);
    }
}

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

} // namespace

struct TerminalClient::Impl
{
    SessionOptions options;
    asio::io_context io;
    std::unique_ptr<Transport> transport;
    std::vector<std::uint8_t> request;
    std::uint16_t session = 0;
    std::uint16_t reply_id = 0;
    bool connected = false;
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

    // The next packet answering the outstanding request, or nothing once `deadline` passed.
    // Real-time events and stale replies (another reply id) are skipped without extending the
    // wait, so a flood of them cannot keep the client waiting beyond the time-out.
    std::optional<PacketView> await_reply_within(Clock::time_point deadline)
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
            if (packet->command != code::reg_event && packet->reply_id == reply_id) {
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
        PacketView reply = open_transport();
        session = reply.session;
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
    // The chunk's bytes are appended to `table`. Nothing when it arrived whole; otherwise why
    // not, for failures a new request may mend (the caller then drops what was appended).
    // Failures that leave no session to ask again throw.
    std::optional<ChunkFailure> read_chunk(std::uint32_t start, std::uint32_t length,
                                           std::vector<std::uint8_t>& table)
    {
        send_next(code::read_buffer, read_buffer_request(start, length));
        const std::size_t from = table.size();
        std::size_t received = 0;
        // Datagrams may come twice or out of order. Where the fragments' session field counts
        // them (it holds something other than the session id), each number is placed once
        // and in its order; otherwise, or once two different fragments share a number, they
        // are taken in arrival order and a repeat shows up as too much data.
        const bool datagrams = transport->is_datagram();
        std::optional<bool> numbered;
        std::vector<Fragment> fragments;
        // Every packet but PREPARE_DATA and the closing ACK carries data, and terminals send
        // fragments of about 1 KB: a chunk that takes more packets than either bound allows is a
        // peer sending without end, since each packet restarts the time-out.
        const std::size_t max_packets =
            std::min<std::size_t>(std::size_t{length} + 3, max_packets_per_chunk);
        for (std::size_t packets = 1;; ++packets) {
            if (packets > max_packets) {
                fail("the terminal sent more packets than the chunk holds");
            }
            const auto reply = await_reply_within(wait_deadline());
            if (!reply) {
                return ChunkFailure{true, timed_out_text()};
            }
            if (reply->command == code::prepare_data) {
                if (reply->data.size() >= 4 && read_u32(reply->data.data()) != length) {
                    return ChunkFailure{false, "the terminal announced a chunk of the wrong size"};
                }
            } else if (reply->command == code::data) {
                if (datagrams) {
                    if (!numbered) {
                        numbered = reply->session != session;
                    }
                    if (*numbered) {
                        const std::uint16_t number = reply->session;
                        const auto same =
                            std::find_if(fragments.begin(), fragments.end(),
                                         [&](const Fragment& f) { return f.number == number; });
                        if (same != fragments.end() && holds(table, *same, reply->data)) {
                            continue; // a repeated datagram
                        }
                        if (same != fragments.end() || number >= max_packets) {
                            // The field counts nothing after all: take fragments as they come.
                            numbered = false;
                            fragments.clear();
                        } else {
                            fragments.push_back(Fragment{number, table.size(), reply->data.size()});
                        }
                    }
                }
                if (reply->data.size() > length - received) {
                    return ChunkFailure{false, "the terminal sent more data than the chunk holds"};
                }
                table.insert(table.end(), reply->data.begin(), reply->data.end());
                received += reply->data.size();
                if (received == length && packets == 1) {
                    return std::nullopt; // a whole chunk in one DATA without PREPARE_DATA
                }
            } else if (reply->command == code::ack_ok) {
                if (received != length) {
                    return ChunkFailure{false, "the terminal ended a chunk early"};
                }
                order_fragments(table, from, fragments);
                return std::nullopt;
            } else {
                fail("the terminal stopped sending its table (" + reply_text(reply->command) + ")");
            }
        }
    }

    // Reads one chunk, asking again after a time-out or a broken answer, up to
    // max_chunk_attempts requests, all within the read's overall limit. A chunk that came on a
    // later attempt is noted; one that never came fails with the last attempt's error alone.
    void read_chunk_with_retries(std::uint32_t start, std::uint32_t length,
                                 std::vector<std::uint8_t>& table)
    {
        const std::size_t from = table.size();
        std::string first_failure;
        for (int attempt = 1;; ++attempt) {
            const auto failure = read_chunk(start, length, table);
            if (!failure) {
                if (attempt > 1) {
                    warn("the chunk at byte " + std::to_string(start) + " came on attempt " +
                         std::to_string(attempt) + " (the first: " + first_failure + ")");
                }
                return;
            }
            table.resize(from);
            if (attempt == max_chunk_attempts || Clock::now() >= read_deadline) {
                if (failure->timed_out) {
                    fail_timed_out();
                }
                fail(failure->text);
            }
            if (attempt == 1) {
                first_failure = failure->text;
            }
        }
    }

    // The rest of a table sent inline over UDP: more DATA datagrams until the bytes add up to
    // the size prefix the first one starts with.
    void read_inline_rest(std::vector<std::uint8_t>& table)
    {
        if (table.size() < 4) {
            return; // an empty table
        }
        const std::uint64_t size = std::uint64_t{read_u32(table.data())} + 4;
        if (size > max_table_size) {
            fail("the terminal's inline table is larger than a terminal can hold");
        }
        while (table.size() < size) {
            const PacketView reply = await_reply();
            if (reply.command != code::data) {
                fail("the terminal stopped sending its table (" + reply_text(reply.command) + ")");
            }
            table.insert(table.end(), reply.data.begin(), reply.data.end());
        }
    }

    // Reads one table with the buffered transfer. Nothing when the terminal refuses it.
    std::optional<std::vector<std::uint8_t>> read_table(Bytes table_request)
    {
        send_next(code::prepare_buffer, table_request);
        const PacketView reply = await_reply();
        if (reply.command == code::data) {
            std::vector<std::uint8_t> table(reply.data.begin(), reply.data.end());
            if (transport->is_datagram()) {
                read_inline_rest(table);
            }
            return table;
        }
        if (reply.command != code::ack_ok) {
            return std::nullopt;
        }
        std::uint32_t size = 0;
        try {
            size = parse_buffer_descriptor(reply.data);
        } catch (const TerminalError&) {
            send_quietly(code::free_data);
            throw;
        }
        std::vector<std::uint8_t> table;
        table.reserve(std::min<std::size_t>(size, max_table_reserve));
        const std::uint32_t chunk = transport->chunk_size();
        try {
            for (std::uint32_t start = 0; start < size; start += chunk) {
                read_chunk_with_retries(start, std::min(chunk, size - start), table);
            }
        } catch (const TerminalError&) {
            send_quietly(code::free_data);
            throw;
        }
        send_quietly(code::free_data);
        return table;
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
            send_quietly(code::exit);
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
                summary = ReadSummary{counts.users, counts.records, counts.record_capacity,
                                      counts.records_free, 0};
                return {};
            }
            throw TerminalError("the terminal refused to send its attendance records");
        }
        const Bytes records = table_records(*table);
        const RecordLayout layout = choose_layout(records, counts);
        const UserIds users = layout.size == 8 ? read_users(counts.users) : UserIds{};
        DecodedAttendance decoded = decode_attendance(records, layout, users);
        skipped_records = decoded.skipped;
        summary = ReadSummary{counts.users, counts.records, counts.record_capacity,
                              counts.records_free, decoded.skipped};
        return std::move(decoded.records);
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
