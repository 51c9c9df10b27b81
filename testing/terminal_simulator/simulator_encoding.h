// The simulator's own encoder of terminal-protocol frames and tables. Written apart from the
// client's codec on purpose: tests compare the two, so they must not share a line.
#pragma once

#include "terminal_simulator.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velkora::simulator::wire {

namespace cmd {
inline constexpr std::uint16_t options_rrq = 11;
inline constexpr std::uint16_t get_free_sizes = 50;
inline constexpr std::uint16_t get_time = 201;
inline constexpr std::uint16_t reg_event = 500;
inline constexpr std::uint16_t connect = 1000;
inline constexpr std::uint16_t exit = 1001;
inline constexpr std::uint16_t get_version = 1100;
inline constexpr std::uint16_t auth = 1102;
inline constexpr std::uint16_t prepare_data = 1500;
inline constexpr std::uint16_t data = 1501;
inline constexpr std::uint16_t free_data = 1502;
inline constexpr std::uint16_t prepare_buffer = 1503;
inline constexpr std::uint16_t read_buffer = 1504;
inline constexpr std::uint16_t ack_ok = 2000;
inline constexpr std::uint16_t ack_error = 2001;
inline constexpr std::uint16_t ack_unauth = 2005;
inline constexpr std::uint16_t ack_unknown = 0xFFFF;
} // namespace cmd

/// Ones'-complement checksum of a packet whose checksum field holds zero.
[[nodiscard]] std::uint16_t checksum_of(const std::uint8_t* packet, std::size_t size);

/// Appends prefix, header (with its checksum) and data.
void put_frame(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t session,
               std::uint16_t reply_id, const std::uint8_t* data = nullptr, std::size_t size = 0);

/// Packs a date-time into the terminal's u32 form; throws std::invalid_argument outside 2000..2099.
[[nodiscard]] std::uint32_t pack_time(const PunchTime& time);

/// The CMD_AUTH data a terminal with `key` expects for `session` and the client's tick byte.
[[nodiscard]] std::array<std::uint8_t, 4> auth_bytes(std::uint32_t key, std::uint16_t session,
                                                     std::uint8_t ticks);

/// Distinct user ids of the punches in order of first appearance; user i has internal number i + 1.
[[nodiscard]] std::vector<std::string> users_of(const std::vector<Punch>& punches);

/// The attendance records (without the size prefix) in `format`.
[[nodiscard]] std::vector<std::uint8_t> attendance_records(const std::vector<Punch>& punches,
                                                           const std::vector<std::string>& users,
                                                           RecordFormat format,
                                                           bool time_at_offset_4);

/// Writes stray bytes after the NUL that ends the user id of every `every`-th record of 40 or
/// 49 bytes, starting with the first; ids of 23 characters or more have no room and stay whole.
void put_junk_after_user_ids(std::vector<std::uint8_t>& records, RecordFormat format,
                             std::size_t every);

/// The user records (without the size prefix), 72 or 28 bytes each.
[[nodiscard]] std::vector<std::uint8_t> user_records(const std::vector<std::string>& users,
                                                     int record_size);

/// A table as sent: u32 size, then the records.
[[nodiscard]] std::vector<std::uint8_t> with_size_prefix(const std::vector<std::uint8_t>& records);

/// Little-endian stores and loads.
void store16(std::uint8_t* at, std::uint16_t value);
void store32(std::uint8_t* at, std::uint32_t value);
[[nodiscard]] std::uint16_t load16(const std::uint8_t* at);
[[nodiscard]] std::uint32_t load32(const std::uint8_t* at);

} // namespace velkora::simulator::wire
