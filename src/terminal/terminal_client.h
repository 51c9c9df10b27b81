// Client of the attendance terminals' protocol (port 4370, TCP or UDP): connect, read every
// punch, disconnect. Reading changes nothing on the terminal; the one command that does,
// setting its clock, goes out only through set_clock, which nothing else calls.
#pragma once

#include "terminal/punch_time.h"
#include "terminal/terminal_types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::terminal {

/// What a terminal tells about itself through the optional read-only requests. A fact the
/// terminal refused or answered with something unusable is absent.
struct TerminalFacts
{
    std::optional<std::string> serial_number;
    std::optional<std::string> firmware;
    /// The terminal's clock (local time, to the second, truncated), read with CMD_GET_TIME.
    std::optional<PunchTime> clock;
    /// This computer's clock when the time request went out and when its answer came in.
    std::chrono::system_clock::time_point clock_asked{};
    std::chrono::system_clock::time_point clock_answered{};
};

/// What the last complete read_attendance found beside the punches: the counts the terminal
/// reported, the stored records that could not be decoded, and the records its count holds that
/// its table lacked, also when asked again.
struct ReadSummary
{
    std::uint32_t users = 0;
    std::uint32_t records = 0;
    std::uint32_t record_capacity = 0;
    std::uint32_t records_free = 0;
    std::size_t skipped_unreadable = 0;
    std::uint32_t records_missing = 0;
};

/// What a session needs: where the terminal is and how long to wait for each answer.
struct SessionOptions
{
    std::string address;
    int port = 4370;
    std::chrono::milliseconds timeout{15'000};
    std::uint32_t comm_key = 0;
    /// Receives notes on things the client tolerated (bad checksums, a guessed record size).
    /// Optional; called on the caller's thread.
    std::function<void(std::string_view)> on_warning{};
    /// The longest a whole read_attendance may take; zero for no limit. Each answer is bounded
    /// by `timeout`, but a peer that keeps trickling valid packets could stretch one read over
    /// hours without this.
    std::chrono::milliseconds read_limit{0};
};

/// One session with one terminal. Not shared between threads.
class TerminalClient
{
public:
    /// Creates the session; sends nothing yet. Throws TerminalError for a port outside 1..65535.
    explicit TerminalClient(SessionOptions options);
    ~TerminalClient();
    TerminalClient(const TerminalClient&) = delete;
    TerminalClient& operator=(const TerminalClient&) = delete;

    /// Looks the terminal's address up (a numeric address needs no lookup) and keeps what it
    /// found: from now on every connect reaches the terminal at these addresses only, so the
    /// caller knows where the session goes before it starts. Returns them as numeric text, in
    /// the order connect tries them, without repeats. connect looks the address up itself when
    /// this was not called. Throws TerminalError when the address cannot be found.
    [[nodiscard]] std::vector<std::string> resolve();

    /// Opens the TCP connection and the protocol session (authenticating with the comm key
    /// when the terminal asks). A terminal that refuses TCP is tried once over UDP on the same
    /// port; when nothing answers there within the time-out, the error is the refusal.
    /// Throws TerminalError.
    void connect();

    /// How the session reaches the terminal: "tcp" or "udp"; empty before the first connect.
    [[nodiscard]] std::string_view transport() const;

    /// Reads every punch stored in the terminal, in the terminal's order. A table with fewer
    /// records than the terminal's count is asked for once more, with the count; when it stays
    /// short, what it holds is returned, a warning names both numbers, and last_read() tells
    /// how many are missing. Records beyond the count are punches made during the read.
    /// Throws TerminalError when the terminal stops answering or sends something malformed.
    [[nodiscard]] std::vector<AttendanceRecord> read_attendance();

    /// Asks for the serial number, the firmware version and the clock. A terminal that refuses
    /// one of them leaves that fact absent; only a broken connection throws TerminalError.
    [[nodiscard]] TerminalFacts read_facts();

    /// Sets the terminal's clock to `time` (its local time) with CMD_SET_TIME: the only request
    /// of this client that changes the terminal, sent only when called. Returns whether the
    /// terminal acknowledged it; an acknowledgement does not prove the clock moved, so read it
    /// back. Throws TerminalError when the connection breaks, std::logic_error for a time
    /// outside 2000..2099.
    [[nodiscard]] bool set_clock(const PunchTime& time);

    /// The counts and skipped records of the last read_attendance that succeeded.
    [[nodiscard]] std::optional<ReadSummary> last_read() const;

    /// How many records the last read_attendance left out because they could not be decoded
    /// (an impossible date, a user id that is not text).
    [[nodiscard]] std::size_t skipped_records() const;

    /// Ends the session and closes the connection. Throws TerminalError only when the
    /// socket cannot be closed; a terminal that does not acknowledge the exit is ignored.
    void disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velkora::terminal
