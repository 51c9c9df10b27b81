// An attendance terminal on 127.0.0.1 for tests and the demo: it speaks the terminal protocol over
// TCP, or over UDP only (as older terminals do), with its own encoder (it shares no code with the
// client's codec, so a bug in one cannot hide behind the same bug in the other), keeps a log of
// every command it receives, and can be told to misbehave in the ways real terminals and networks
// do.
//
//     TerminalSimulator sim(SimulatorOptions{.format = RecordFormat::bytes16});
//     sim.set_punches(spread_punches(50, local_now(), std::chrono::hours(24 * 40)));
//     sim.add_punch("1001", PunchTime{2024, 2, 29, 23, 59, 59}, 1);
//     sim.fail(Fault{FaultKind::close_after_chunks, 2});   // applies to connections accepted later
//     ... connect a client to 127.0.0.1:sim.port() ...
//     EXPECT_THAT(sim.command_log(), Each(Truly(is_read_only_command)));
//     EXPECT_EQ(sim.bad_checksums_received(), 0U);
//
// The executable `terminal_simulator` wraps it for the demo: --records N (spread over the last
// --days D, ending now) or --punches FILE, --port P, --key K, --format 40|16|8|49, --udp; it prints
// "port N" and serves until standard input closes (or until killed, with --until-killed).
//
// It serves any number of clients at once on one background thread, and stops (closing every
// connection) when destroyed.
#pragma once

#include "terminal/punch_time.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkora::simulator {

using terminal::PunchTime;

/// One punch stored in the simulated terminal.
struct Punch
{
    std::string user_id{}; ///< text; digits only for the 16-byte format and 28-byte user records
    PunchTime time{};      ///< must lie in 2000..2099
    int status = 1;        ///< the record's status (verification) byte
    int state = 0;         ///< the in/out state byte
};

/// How attendance records are laid out in the table the simulator sends.
enum class RecordFormat
{
    bytes40 = 40,
    bytes49 = 49,
    bytes16 = 16,
    bytes8 = 8,
};

/// Which record count CMD_GET_FREE_SIZES reports.
enum class ReportedCount
{
    actual,   ///< the number of punches
    zero,     ///< 0, as some firmware does while holding punches
    one_less, ///< as if a punch arrived between the count and the table read
};

struct SimulatorOptions
{
    int port = 0;                      ///< 0: any free port (see port())
    std::string address = "127.0.0.1"; ///< the IPv4 address it listens on
    RecordFormat format = RecordFormat::bytes40;
    bool time_at_offset_4 = false; ///< 8-byte records: the variant with the time at offset 4
    int user_record_size = 72;     ///< 72 or 28 bytes per user record
    std::optional<std::uint32_t> comm_key{}; ///< none: no authentication asked
    std::uint16_t session_id = 0;            ///< 0: a different id for every connection
    std::size_t inline_threshold = 1024;     ///< tables up to this many bytes go inline in one DATA
    std::size_t fragment_size = 1008;        ///< DATA bytes per fragment; 0: a chunk in one DATA
    bool fragment_counter = true; ///< session field of fragments: counter, or the session id
    std::optional<std::uint16_t> fragment_field{}; ///< else this value in every fragment's field
    ReportedCount reported_count = ReportedCount::actual;
    std::size_t write_size = 0;               ///< 0: each reply in one write; else bytes per write
    std::chrono::milliseconds write_pause{0}; ///< pause between two writes of write_size bytes
    bool one_client_at_a_time = false;        ///< close a connection at once while another is open
    std::chrono::milliseconds reply_delay{0}; ///< each request is answered this much later
    /// Listen on UDP instead of TCP: one packet per datagram, DATA fragments of at most 1024
    /// bytes (fragment_size is capped there), an inline table in as many DATA datagrams as it
    /// takes. Each client address and port is a session of its own. write_size, write_pause,
    /// trickle and endless_data apply to TCP only; event_flood over UDP answers the connect and
    /// then nothing.
    bool udp = false;
    /// How far the terminal's clock (CMD_GET_TIME) is ahead of the computer's at the start;
    /// negative: behind. CMD_SET_TIME moves it (see FaultKind::ignore_set_time).
    std::chrono::seconds clock_offset{0};
    /// The `~SerialNumber` option; empty: the option is unknown (CMD_ACK_ERROR).
    std::string serial_number = "SIM0000000001";
    /// The CMD_GET_VERSION text; empty: the request is refused (CMD_ACK_ERROR).
    std::string firmware = "Ver 6.60 Sim";
    /// Attendance records the terminal can hold, reported by CMD_GET_FREE_SIZES.
    std::uint32_t record_capacity = 100000;
    /// Every n-th record of 40 or 49 bytes (the first, then every n-th after it) carries stray
    /// bytes after the NUL that ends its user id, as some firmware leaves them; 0: none.
    std::size_t junk_after_user_id = 0;
};

/// Ways the simulator misbehaves. Each applies to connections accepted after it was set.
enum class FaultKind
{
    none,
    refuse,             ///< stop listening: connections are refused
    close_at_accept,    ///< accept, then close at once
    stall_at_accept,    ///< accept and never answer
    close_after_chunks, ///< answer `count` READ_BUFFER chunks, then close on the next request
    stall_after_chunks, ///< answer `count` chunks, then send half of the next one and go silent
    close_mid_chunk,    ///< answer `count` chunks, then send half of the next one and close
    bad_magic,          ///< frame number `count` (0 = the first reply) has a wrong magic
    bad_length,         ///< frame number `count` announces a length of about 4 GiB
    bad_checksum,       ///< frame number `count` carries a wrong checksum
    trickle,            ///< every byte is written alone, `pause` apart
    reject_prepare,     ///< PREPARE_BUFFER is answered with CMD_ACK_ERROR
    huge_table,         ///< the buffer descriptor announces a table of about 4 GiB
    endless_data,       ///< READ_BUFFER is answered with DATA fragments that never end
    noise,              ///< a real-time event and a stale ACK precede every reply
    event_flood,        ///< after the connect, real-time events without end and no reply
    stall_chunk_once,   ///< answer `count` chunks, then only half of the next one, once; a new
                        ///< request for it is answered in full
    short_chunk_once,   ///< as stall_chunk_once, but the half chunk is closed with ACK_OK
    drop_datagram,      ///< UDP: datagram number `count` of a session (0 = the first reply) is
                        ///< not sent
    duplicate_datagram, ///< UDP: datagram number `count` is sent twice
    reorder_datagrams,  ///< UDP: datagram number `count` is sent after the one that follows it
    stranger,           ///< UDP: each answer is preceded by a CMD_ACK_ERROR with the same reply
                        ///< id, sent from another port of the simulator
    wrong_session,      ///< UDP: each answer after the connect's is preceded by a CMD_ACK_ERROR
                        ///< with the same reply id and another session id, from the
                        ///< terminal's own port
    ignore_set_time,    ///< CMD_SET_TIME is acknowledged, but the clock stays as it was
    refuse_set_time,    ///< CMD_SET_TIME is answered with CMD_ACK_ERROR
    set_time_then_hang, ///< CMD_SET_TIME is taken and acknowledged; then nothing is answered
    short_table,        ///< the attendance table lacks its first `count` records, while the
                        ///< count reports them all
    short_table_once,   ///< as short_table, for the first attendance table of a connection only
    forged_data,        ///< UDP: the first answer to each request for the attendance table or
                        ///< one of its chunks is preceded by a DATA datagram with the same reply
                        ///< id and another session id, from the terminal's own port, holding
                        ///< that table or chunk with every user id changed to 6666
};

struct Fault
{
    FaultKind kind = FaultKind::none;
    std::size_t count = 0;
    std::chrono::milliseconds pause{50};
};

/// The simulated terminal. Thread-safe; listens from construction to destruction.
class TerminalSimulator
{
public:
    /// Binds options.address (options.port, or a free port) and starts serving.
    /// Throws std::runtime_error when the port cannot be bound.
    explicit TerminalSimulator(SimulatorOptions options = {});
    ~TerminalSimulator();
    TerminalSimulator(const TerminalSimulator&) = delete;
    TerminalSimulator& operator=(const TerminalSimulator&) = delete;

    /// The port it listens on (TCP, or UDP with options.udp).
    [[nodiscard]] int port() const;

    /// Adds one punch at the end of the table (records are sent in the order added).
    void add_punch(std::string user_id, PunchTime time, int status = 1, int state = 0);
    /// Replaces every punch.
    void set_punches(std::vector<Punch> punches);
    /// The punches stored now, in table order.
    [[nodiscard]] std::vector<Punch> punches() const;
    /// Replaces the attendance records sent with these raw bytes (the simulator still adds the
    /// 4-byte size prefix), for malformed-table tests. `count` is the record count reported.
    void set_raw_records(std::vector<std::uint8_t> records, std::uint32_t count);

    /// Sets the fault for connections accepted from now on (FaultKind::none clears it).
    void fail(Fault fault);

    /// How far the terminal's clock is ahead of the computer's now (negative: behind). Starts at
    /// options.clock_offset; a CMD_SET_TIME it obeys changes it for every connection.
    [[nodiscard]] std::chrono::seconds clock_offset() const;
    /// Moves the terminal's clock, as its keypad would.
    void set_clock_offset(std::chrono::seconds offset);

    /// Every command code received, from every connection, in arrival order.
    [[nodiscard]] std::vector<std::uint16_t> command_log() const;
    /// Requests received whose checksum was wrong (they are served all the same).
    [[nodiscard]] std::size_t bad_checksums_received() const;
    /// Number of connections accepted so far (over UDP: client addresses and ports seen).
    [[nodiscard]] std::size_t connections_accepted() const;
    /// The most protocol sessions that were open at the same time, from every connection. A
    /// session runs from its CMD_CONNECT to its CMD_EXIT, or to the end of its connection.
    [[nodiscard]] std::size_t most_sessions_at_once() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// The commands a read-only client may send: connect, auth, sizes, prepare/read buffer, free,
/// exit, and the reads of an option, the firmware version and the clock.
[[nodiscard]] bool is_read_only_command(std::uint16_t command);

/// Seconds from `from` to `to` on the calendar (negative when `to` is earlier).
[[nodiscard]] std::int64_t seconds_between(const PunchTime& from, const PunchTime& to);

/// `time` moved by `seconds` (either way) on the calendar.
[[nodiscard]] PunchTime add_seconds(PunchTime time, std::int64_t seconds);

/// The computer's local clock now, to the second.
[[nodiscard]] PunchTime local_now();

/// `count` punches evenly spread over `span` ending at `newest` (oldest first, the last one at
/// `newest`), by users "1001".."1009" in turn, status 1, alternating in/out state.
[[nodiscard]] std::vector<Punch> spread_punches(std::size_t count, PunchTime newest,
                                                std::chrono::seconds span);

/// Reads punches from a text file, one per line: `user_id,YYYY-MM-DD HH:MM:SS[,status]`.
/// Blank lines and lines starting with '#' are skipped. Throws std::runtime_error naming the line.
[[nodiscard]] std::vector<Punch> load_punches(const std::filesystem::path& path);

} // namespace velkora::simulator
