// The plain value type that both ends of the terminal protocol share: the client reads punch times
// into it and the simulator serves them from it.
#pragma once

#include <compare>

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

} // namespace velkora::terminal
