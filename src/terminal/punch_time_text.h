// Punch times as text, "YYYY-MM-DD HH:MM:SS": written digit by digit, with no format string to
// parse, since a sync writes one for every punch it sends.
#pragma once

#include "terminal/punch_time.h"

#include <cstddef>
#include <string>

namespace velkora::terminal {

/// Room for the longest text write_punch_time writes: six fields of a sign and ten digits each,
/// and five separators.
inline constexpr std::size_t punch_time_text_room = 6 * 11 + 5;

/// Writes `time` as "YYYY-MM-DD HH:MM:SS" to `out`, which has room for punch_time_text_room
/// characters (no NUL is written), and returns how many it wrote: 19 for every time of the years
/// 0..9999. A field below zero or wider than its place is written whole, zero-padded to the
/// place's width with its sign counted, as printf's "%04d" and "%02d" write it.
std::size_t write_punch_time(char* out, const PunchTime& time);

/// The text write_punch_time writes.
[[nodiscard]] std::string punch_time_text(const PunchTime& time);

} // namespace velkora::terminal
