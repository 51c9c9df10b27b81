// Punch helpers of the simulator: calendar arithmetic, the local clock, generated and loaded
// punches.
#include "terminal_simulator.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velkora::simulator {

namespace {

using namespace std::chrono;

sys_seconds to_seconds(const PunchTime& t)
{
    // Builds the day through the chrono calendar; a day past the month's end rolls into the next
    // month (April 31 gives May 1), and the time fields are added as plain durations.
    const sys_days day = year{t.year} / month{static_cast<unsigned>(t.month)} /
                         std::chrono::day{static_cast<unsigned>(t.day)};
    return day + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

PunchTime from_seconds(sys_seconds at)
{
    // floor rather than a cast, so times before 1970 still land on their own day with a
    // non-negative time of day.
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    return PunchTime{static_cast<int>(ymd.year()),
                     static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())),
                     static_cast<int>(hms.hours().count()),
                     static_cast<int>(hms.minutes().count()),
                     static_cast<int>(hms.seconds().count())};
}

} // namespace

std::int64_t seconds_between(const PunchTime& from, const PunchTime& to)
{
    return (to_seconds(to) - to_seconds(from)).count();
}

PunchTime add_seconds(PunchTime time, std::int64_t count)
{
    // A negative count goes back: 2024-03-01 00:00:00 less one second gives 2024-02-29 23:59:59.
    return from_seconds(to_seconds(time) + seconds{count});
}

PunchTime local_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // std::tm counts years from 1900 and months from 0, so both are shifted to calendar values.
    return PunchTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::vector<Punch> spread_punches(std::size_t count, PunchTime newest, std::chrono::seconds span)
{
    std::vector<Punch> punches;
    punches.reserve(count);
    // Integer division drops the remainder, so the oldest punch may fall up to count - 2 seconds
    // short of `span`; 0 or 1 punches take no step.
    const std::int64_t step = count > 1 ? span.count() / static_cast<std::int64_t>(count - 1) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Punch i sits (count - 1 - i) steps before newest, so the list runs oldest first and ends
        // exactly at newest: 3 punches over 30 days come 30 days back, 15 days back and at newest;
        // user ids cycle 1001 to 1009.
        const auto back = static_cast<std::int64_t>(count - 1 - i) * step;
        punches.push_back(Punch{std::to_string(1001 + i % 9), add_seconds(newest, -back), 1,
                                static_cast<int>(i % 2)});
    }
    return punches;
}

std::vector<Punch> load_punches(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::vector<Punch> punches;
    std::string line;
    // number counts every line, skipped ones too, so error messages point at the file's own line.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#' ||
            line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        Punch p;
        const auto comma = line.find(',');
        // Six fields are required and a seventh, the status, is optional; without a comma sscanf
        // is not tried, and text after the parsed fields is ignored.
        const int fields = comma == std::string::npos
                               ? 0
                               : std::sscanf(line.c_str() + comma + 1, "%d-%d-%d %d:%d:%d,%d",
                                             &p.time.year, &p.time.month, &p.time.day, &p.time.hour,
                                             &p.time.minute, &p.time.second, &p.status);
        if (fields < 6) {
            throw std::runtime_error(path.string() + ":" + std::to_string(number) +
                                     ": expected user_id,YYYY-MM-DD HH:MM:SS[,status]");
        }
        // The user id is everything before the first comma and may be empty.
        p.user_id = line.substr(0, comma);
        punches.push_back(std::move(p));
    }
    return punches;
}

} // namespace velkora::simulator
