// Read-only client of the attendance terminals' TCP protocol (port 4370): connect, read every
// punch, disconnect. It never sends a command that changes the terminal.
#pragma once

#include "common/error.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::terminal {

/// A punch time as the terminal's clock read it: local time, to the second, no time zone.
struct PunchTime
{
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    auto operator<=>(const PunchTime&) const = default;
};

/// One attendance punch as stored in the terminal.
struct AttendanceRecord
{
    std::string user_id; ///< the user id enrolled on the terminal, as text
    PunchTime time;
    int status = 0; ///< the record's status byte, passed through unchanged
    int state = 0;  ///< the in/out state byte (0 in, 1 out, 2/3 break, 4/5 overtime)
};

/// A failure talking to the terminal; what() is a plain text such as "connection refused".
class TerminalError : public Error
{
public:
    using Error::Error;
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

    /// Opens the TCP connection and the protocol session (authenticating with the comm key
    /// when the terminal asks). Throws TerminalError.
    void connect();

    /// Reads every punch stored in the terminal, in the terminal's order.
    /// Throws TerminalError when the terminal stops answering or sends something malformed.
    [[nodiscard]] std::vector<AttendanceRecord> read_attendance();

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
