// What the simulator and its connections share: the terminal's data, the tables encoded from it,
// the fault set for new connections, and the log of every command received.
#pragma once

#include "terminal_simulator.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velkora::simulator::detail {

using Buffer = std::vector<std::uint8_t>;

/// What the terminal sends for its tables and counts.
struct Tables
{
    Buffer attendance; ///< with the size prefix
    Buffer users;      ///< with the size prefix
    std::uint32_t users_count = 0;
    std::uint32_t records_count = 0;
};

/// State shared by the simulator and its connections, guarded by `mutex`.
struct Shared
{
    std::mutex mutex;
    SimulatorOptions options;
    std::vector<Punch> punches;
    std::optional<Buffer> raw_records;
    std::uint32_t raw_count = 0;
    Fault fault;
    std::chrono::seconds clock_offset{0}; ///< the terminal's clock ahead of the computer's
    std::vector<std::uint16_t> log;
    std::size_t accepted = 0;
    std::size_t bad_checksums = 0;
    std::size_t open_connections = 0;
    std::size_t open_sessions = 0;
    std::size_t most_sessions = 0;
    std::shared_ptr<const Tables> tables; ///< encoded on demand; reset by every change of punches
    std::uint16_t next_session = 0x45CF;
};

/// What a new connection takes from the shared state when it starts.
struct SessionSetup
{
    SimulatorOptions options;
    Fault fault;
    std::uint16_t session = 0; ///< never 0
};

/// The options and fault in force now, and a session id of its own (or the fixed one).
[[nodiscard]] SessionSetup new_session(Shared& shared);

/// The tables and counts, encoded once per change of the punches and shared by every connection.
[[nodiscard]] std::shared_ptr<const Tables> current_tables(Shared& shared);

/// The attendance table as sent (with the size prefix) with every user id changed to "6666",
/// for FaultKind::forged_data; raw records stay as they are.
[[nodiscard]] Buffer forged_attendance(Shared& shared);

/// A real-time attendance event as a terminal sends it unasked (user "999111333").
inline constexpr std::uint8_t event_data[32] = {
    0x39, 0x39, 0x39, 0x31, 0x31, 0x31, 0x33, 0x33, 0x33, 0, 0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    1,    0, 0x12, 0x06, 0x19, 0x11, 0x29, 0x05};

} // namespace velkora::simulator::detail
