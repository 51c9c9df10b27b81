/*
 * Turns a terminal's recorded SyncState into display text: a status line with its longer detail,
 * and health chips for a clock that is off, a log filling up, syncs that stopped, punches never
 * sent, a different terminal at the address and a terminal that moved. Each chip builder reads the
 * state alone and returns nothing when it has nothing to report. health_findings calls them in a
 * fixed order and keeps their kinds, and health_chips keeps only the chips. The helpers format
 * local times, grouped numbers, durations and first error lines, and they share only the constants
 * below.
 */
#include "main/health_texts.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace velkora {
namespace {

using namespace std::chrono;

// Clock offsets up to two minutes either way give no chip; clock_chip compares the offset's size,
// not its sign.
constexpr std::int64_t clock_tolerance_seconds = 2 * 60;
// Beyond this offset the sync warns that the terminal's punch times are wrong.
constexpr std::int64_t wrong_clock_seconds = 60 * 60;
// Share of the record capacity in use above which log_chip warns; exactly 80% does not warn.
constexpr double full_log_share = 0.80;
// A forecast of fewer than 30 days left makes log_chip warn even when the log is 80% full or less.
constexpr double forecast_days_warning = 30.0;
// Longest first error line the status line shows before it is cut and ends in "…".
constexpr std::size_t short_error_length = 60;

// Indexed with (month + 11) % 12, which maps month 1 to "Jan" and month 12 to "Dec".
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Zero-pads to at least two digits, so 5 gives "05" and 14 stays "14".
std::string two_digits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// "14:05" for a moment of today, "15 Dec 14:05" for an earlier day (all local time).
std::string moment_text(TimePoint at, TimePoint now)
{
    const auto local = local_calendar_time(at);
    const auto today = local_calendar_time(now);
    std::string text = two_digits(local.hour) + ":" + two_digits(local.minute);
    // Compares the local calendar date, not a 24-hour span, so 23:59 yesterday already gets its
    // day and month.
    if (local.year != today.year || local.month != today.month || local.day != today.day) {
        text = std::to_string(local.day) + " " + month_names[(local.month + 11) % 12] + " " + text;
    }
    return text;
}

// Unlike moment_text, this always includes the day and month, even for a moment of today.
std::string day_and_time(TimePoint at)
{
    const auto local = local_calendar_time(at);
    return std::to_string(local.day) + " " + month_names[(local.month + 11) % 12] + " " +
           two_digits(local.hour) + ":" + two_digits(local.minute);
}

std::string short_error(const std::string& error)
{
    return error_first_line(error, short_error_length);
}

// Joins only the facts the state holds, one per line; the record line needs both the stored count
// and the capacity.
std::string facts_text(const SyncState& s)
{
    std::string text;
    const auto add = [&text](const std::string& part) {
        text += text.empty() ? part : "\n" + part;
    };
    if (!s.terminal.empty()) {
        add("Terminal " + s.terminal);
    }
    if (s.serial_number) {
        add("Serial number " + *s.serial_number);
    }
    if (s.firmware) {
        add("Firmware " + *s.firmware);
    }
    if (s.users) {
        add(grouped_number(*s.users) + " users enrolled");
    }
    if (s.records && s.record_capacity) {
        add(grouped_number(*s.records) + " of " + grouped_number(*s.record_capacity) +
            " attendance records stored");
    }
    return text;
}

// The first sentence always appears; the skipped, held-back and service-answer sentences are added
// only when they are non-zero or present.
std::string counts_text(const SyncState& s)
{
    std::string text = "Read " + grouped_number(s.records_read) + " punches, kept " +
                       grouped_number(s.records_kept) + " of the last 30 days, uploaded " +
                       grouped_number(s.records_uploaded) + ".";
    if (s.skipped_unreadable > 0) {
        text += " Skipped " + grouped_number(s.skipped_unreadable) + " unreadable records.";
    }
    if (s.records_held_back > 0) {
        text +=
            " Held back " + grouped_number(s.records_held_back) + " punches dated in the future.";
    }
    if (s.upload_status) {
        text += " The service answered " + std::to_string(*s.upload_status) + ".";
    }
    return text;
}

// Why a sync that went well is incomplete.
std::string missing_text(const SyncState& s)
{
    std::string text = "the terminal sent " +
                       plural(static_cast<long long>(s.records_missing), "record", "records") +
                       " fewer than it reported";
    // The stored count is shown only when it is at least the missing count; for example 1,000
    // reported and 3 missing gives "(997 of 1,000)".
    if (s.records && *s.records >= s.records_missing) {
        text += " (" + grouped_number(*s.records - s.records_missing) + " of " +
                grouped_number(*s.records) + ")";
    }
    return text + ", also when asked again. Those records were not sent; a later sync sends "
                  "them once the terminal does.";
}

std::optional<HealthChip> clock_chip(const SyncState& s, TimePoint now)
{
    // No offset recorded means no chip, as does an offset within the tolerance.
    if (!s.clock_offset_seconds) {
        return std::nullopt;
    }
    const std::int64_t offset = *s.clock_offset_seconds;
    const std::int64_t size = offset < 0 ? -offset : offset;
    if (size <= clock_tolerance_seconds) {
        return std::nullopt;
    }
    // A negative offset means the terminal's clock is behind this computer's. For example, -3700 s
    // has a size of 3,700, which is over one hour, so the detail uses the stronger "punch times
    // are wrong" wording.
    const char* direction = offset < 0 ? "behind" : "ahead";
    std::string detail = "The terminal's clock was " + span_text(size) + " (" +
                         grouped_number(static_cast<unsigned long long>(size)) + " s) " +
                         direction + " of this computer's";
    if (s.facts_at) {
        detail += " at " + moment_text(*s.facts_at, now);
    }
    // Over one hour the detail warns that punches may never reach the service; between two minutes
    // and one hour it warns only about wrong days.
    if (size > wrong_clock_seconds) {
        detail += ". Its punch times are wrong, so punches may be missing from the service: "
                  "those dated before the 30 days sent are never sent, and those dated more than "
                  "a day ahead stay on the terminal.";
    } else {
        detail += ". Its punches carry the terminal's time, so they may land on the wrong day or "
                  "outside the 30 days sent.";
    }
    if (s.records_held_back > 0) {
        detail += " The last sync held back " + grouped_number(s.records_held_back) +
                  " punches dated in the future.";
    }
    detail += " Set the clock on the terminal.";
    return HealthChip{"Clock " + span_text(size) + " " + direction, detail};
}

// Sets whole_days_left only when the chip shows a forecast; otherwise the caller's value is left
// as it was.
std::optional<HealthChip> log_chip(const SyncState& s, std::optional<long long>& whole_days_left)
{
    // A zero capacity is refused so the share below never divides by zero, and either the stored
    // count or the free count is needed to work out the use.
    if (!s.record_capacity || *s.record_capacity == 0 || (!s.records && !s.records_free)) {
        return std::nullopt;
    }
    const double capacity = *s.record_capacity;
    // The terminal's free count is used when it does not exceed the capacity; otherwise free is
    // capacity minus stored, floored at 0. For example, capacity 100,000 with 85,000 stored gives
    // 15,000 free, a share of 0.85 and "Log 85% full".
    const double free = s.records_free && *s.records_free <= *s.record_capacity
                            ? double(*s.records_free)
                            : std::max(0.0, capacity - double(s.records.value_or(0)));
    const double used = capacity - free;
    const double share = used / capacity;
    std::optional<double> days_left;
    // A forecast needs a positive daily rate; for example, 12,000 free at 500 a day gives 24 days,
    // under 30, so a log only half full still warns.
    if (s.punches_per_day && *s.punches_per_day > 0.0) {
        days_left = free / *s.punches_per_day;
    }
    if (share <= full_log_share && !(days_left && *days_left < forecast_days_warning)) {
        return std::nullopt;
    }
    const auto percent = static_cast<long long>(std::floor(share * 100.0));
    std::string text = "Log " + std::to_string(percent) + "% full";
    const auto used_count = static_cast<unsigned long long>(used);
    std::string detail = "The terminal holds " + grouped_number(used_count) + " of " +
                         grouped_number(*s.record_capacity) + " attendance records (" +
                         grouped_number(static_cast<unsigned long long>(free)) + " free).";
    // With nothing free the forecast text is left out rather than showing "~0 days left".
    if (days_left && free > 0.0) {
        const auto days = static_cast<long long>(std::floor(*days_left));
        whole_days_left = days;
        text += " · ~" + plural(days, "day", "days") + " left";
        char rate[40];
        std::snprintf(rate, sizeof rate, "%.0f", *s.punches_per_day);
        detail += std::string(" At about ") + rate +
                  " punches a day (the last 30 days read), it is full in about " +
                  plural(days, "day", "days") + ".";
    }
    detail += " Many terminals stop recording when their log is full. This program never "
              "clears a terminal: clear old punches on the terminal once they are on the "
              "service.";
    return HealthChip{text, detail};
}

std::optional<HealthChip> stale_chip(const SyncState& s, TimePoint now,
                                     std::optional<int> auto_sync_minutes)
{
    if (!s.last_ok_at) {
        return std::nullopt;
    }
    const bool scheduled = auto_sync_minutes && *auto_sync_minutes > 0;
    // With Auto Sync on, a sync may be three intervals old (every 15 minutes allows 45 minutes);
    // with it off, 24 hours. An age exactly equal to the limit is not stale.
    const seconds allowed = scheduled ? minutes(3LL * *auto_sync_minutes) : seconds(hours(24));
    const auto age = duration_cast<seconds>(now - *s.last_ok_at);
    if (age <= allowed) {
        return std::nullopt;
    }
    std::string detail = "The last sync that went well started " + moment_text(*s.last_ok_at, now) +
                         ", " + span_text(age.count()) + " ago. ";
    detail += scheduled
                  ? "Auto Sync runs every " + plural(*auto_sync_minutes, "minute", "minutes") +
                        ": check that this computer is on and the terminal reachable."
                  : std::string("Auto Sync is off: sync it at least once a day, or "
                                "switch Auto Sync on.");
    return HealthChip{"No sync for " + span_text(age.count()), detail};
}

// A local calendar time of the state to the minute: "2026-09-01 10:00".
std::string minute_text(const terminal::PunchTime& time)
{
    return calendar_text(time).substr(0, 16);
}

std::optional<HealthChip> unsent_chip(const SyncState& s)
{
    // No chip when there is no unsent range or it holds zero punches.
    if (!s.unsent || s.unsent->punches == 0) {
        return std::nullopt;
    }
    // One punch gets the singular text; any other count is grouped, as in "1,250 punches".
    const std::string count = s.unsent->punches == 1
                                  ? std::string("1 punch")
                                  : grouped_number(s.unsent->punches) + " punches";
    const std::string span =
        " from " + minute_text(s.unsent->from) + " to " + minute_text(s.unsent->to);
    return HealthChip{count + " never sent",
                      "The terminal holds " + count + span +
                          " (the terminal's time) that no sync from this computer sent: it could "
                          "not be synced for more than 30 days, and a sync sends only the last 30 "
                          "days. Send them with ⋯ › Send punches from a period."};
}

std::optional<HealthChip> replaced_chip(const SyncState& s, TimePoint now)
{
    if (!s.replaced) {
        return std::nullopt;
    }
    const ReplacedTerminal& r = *s.replaced;
    return HealthChip{
        "Different terminal",
        "A different terminal answers at this address: serial " + r.serial_number + ", until " +
            moment_text(r.previous_seen_at, now) + " serial " + r.previous_serial_number +
            ". Its punches are sent. The old terminal may now sit at another address, where "
            "nothing syncs it: check where it went. Once you have, confirm in ⋯ › Details that "
            "this terminal replaced the old one."};
}

std::optional<HealthChip> moved_chip(const SyncState& s, TimePoint now)
{
    if (!s.moved) {
        return std::nullopt;
    }
    const MovedTerminal& m = *s.moved;
    return HealthChip{"Moved to " + m.address,
                      "Terminal " + m.serial_number + " no longer answers at " + m.service_address +
                          ", the address the service gives; since " + moment_text(m.found_at, now) +
                          " it answers at " + m.address +
                          ", where it is synced. On the service, change this terminal's address "
                          "from " +
                          m.service_address + " to " + m.address + "."};
}

} // namespace

// Keeps the first line only, so an error that starts with a newline gives "unknown error". A
// longer line is cut to `length` bytes and its trailing spaces are dropped before the ellipsis:
// "connection timed out" with a length of 10 gives "connection…".
std::string error_first_line(const std::string& error, std::size_t length)
{
    std::string text = error.substr(0, error.find('\n'));
    if (text.empty()) {
        return "unknown error";
    }
    if (text.size() > length) {
        text.resize(length);
        text.erase(text.find_last_not_of(' ') + 1);
        text += "…";
    }
    return text;
}

// Under 10 s shows one decimal ("2.3 s"), under 60 s shows whole seconds rounded down, and
// anything longer shows minutes and seconds: 125,400 ms gives "2 min 5 s".
std::string duration_text(milliseconds duration)
{
    const double seconds_taken = double(duration.count()) / 1000.0;
    char text[40];
    if (seconds_taken < 10.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds_taken);
    } else if (seconds_taken < 60.0) {
        std::snprintf(text, sizeof text, "%.0f s", std::floor(seconds_taken));
    } else {
        const auto whole = static_cast<long long>(seconds_taken);
        std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
    }
    return text;
}

// Matches phrases in a lowercased copy, so letter case in the error does not matter. Returns empty
// text when nothing matches, and sync_status_line then adds no advice.
std::string failure_advice(const std::string& error, const std::string& terminal)
{
    std::string lower = error;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto holds = [&lower](const char* part) { return lower.find(part) != std::string::npos; };
    // The text before the last colon of "address:port"; with no colon, rfind gives npos and the
    // whole text is kept.
    const std::string ip = terminal.substr(0, terminal.rfind(':'));
    // The service's failures name its address or itself; the others are the terminal's.
    const bool of_terminal =
        !holds("cannot reach ") && !holds("no answer from ") && !holds("service");
    // The key check comes first and applies whichever side failed; the sign-in check comes last.
    if (holds("communication key")) {
        return "The terminal at " + ip +
               " refused the communication key: check that the key set for it matches the "
               "terminal's own.";
    }
    if (of_terminal && holds("connection refused")) {
        return "The terminal is not accepting connections at " + terminal +
               ": check that it is switched on and that the port is right.";
    }
    if (of_terminal && holds("timed out")) {
        return "The terminal at " + ip +
               " did not answer: check its network cable or Wi-Fi and its address.";
    }
    if (of_terminal && (holds("no route to host") || holds("network is unreachable") ||
                        holds("host is unreachable"))) {
        return "This computer has no route to " + ip +
               ": check that the address is right and that this computer is on the terminal's "
               "network.";
    }
    if (holds("status 401") || holds("unauthorized") || holds("unauthenticated")) {
        return "The service refused the sign-in: sign in again.";
    }
    return {};
}

// Under an hour shows minutes only (45 gives "every 45 min"); otherwise hours, plus minutes when
// there are any: 90 gives "every 1 h 30 min" and 120 gives "every 2 h".
std::string auto_sync_interval_text(long long minutes)
{
    const long long hours = minutes / 60;
    const long long rest = minutes % 60;
    if (minutes < 60) {
        return "every " + std::to_string(minutes) + " min";
    }
    return "every " + std::to_string(hours) + " h" +
           (rest == 0 ? std::string() : " " + std::to_string(rest) + " min");
}

// Inserts commas every three digits from the right. For 1234567, commas go in at 4 and then 1,
// giving "1,234,567"; the `at > 0` test stops a leading comma, so 123456 gives "123,456".
std::string grouped_number(unsigned long long value)
{
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// A missing or never-synced state gets a fixed line. An incomplete sync is checked before `ok`, so
// it is reported even though that sync went well. Every synced state gets the terminal's facts
// after a blank line.
StatusLine sync_status_line(const std::optional<SyncState>& state, TimePoint now)
{
    if (!state || !state->synced) {
        return {"Never synced on this computer",
                "No sync of this terminal has been recorded on this computer yet.", false};
    }
    const SyncState& s = *state;
    const std::string when = moment_text(s.started_at, now);
    std::string detail;
    StatusLine line;
    if (incomplete(s)) {
        line.text = "Last sync incomplete " + when + " · " + grouped_number(s.records_uploaded) +
                    " uploaded · " + grouped_number(s.records_missing) + " missing";
        line.failed = true;
        detail = "The last sync started " + when + " and took " + duration_text(s.duration) +
                 ". It is incomplete: " + missing_text(s) + " " + counts_text(s);
    } else if (s.ok) {
        line.text = "Last sync " + when + " · " + grouped_number(s.records_uploaded) +
                    " uploaded · " + duration_text(s.duration);
        detail = "The last sync started " + when + " and took " + duration_text(s.duration) + ". " +
                 counts_text(s);
    } else {
        line.text = "Last sync failed " + when + ": " + short_error(s.error);
        line.failed = true;
        detail = "The last sync started " + when + " and failed after " +
                 duration_text(s.duration) + ": " + s.error;
        // Advice is added only when failure_advice recognised the error; the last good sync's time
        // follows when it is known.
        if (const std::string advice = failure_advice(s.error, s.terminal); !advice.empty()) {
            detail += "\n" + advice;
        }
        if (s.last_ok_at) {
            detail +=
                "\nThe last sync that went well started " + moment_text(*s.last_ok_at, now) + ".";
        }
    }
    if (const std::string facts = facts_text(s); !facts.empty()) {
        detail += "\n\n" + facts;
    }
    line.detail = detail;
    return line;
}

// Chips come in a fixed order: clock, log, stale, unsent, replaced, moved. Absent chips are
// skipped, and only the log finding carries a day count.
std::vector<HealthFinding> health_findings(const std::optional<SyncState>& state, TimePoint now,
                                           std::optional<int> auto_sync_minutes)
{
    std::vector<HealthFinding> findings;
    if (!state) {
        return findings;
    }
    const auto add = [&findings](HealthKind kind, std::optional<HealthChip> chip,
                                 std::optional<long long> days = std::nullopt) {
        if (chip) {
            findings.push_back(HealthFinding{kind, std::move(*chip), days});
        }
    };
    add(HealthKind::clock, clock_chip(*state, now));
    std::optional<long long> days_left;
    auto log = log_chip(*state, days_left);
    add(HealthKind::log, std::move(log), days_left);
    add(HealthKind::stale, stale_chip(*state, now, auto_sync_minutes));
    add(HealthKind::unsent, unsent_chip(*state));
    add(HealthKind::replaced, replaced_chip(*state, now));
    add(HealthKind::moved, moved_chip(*state, now));
    return findings;
}

// The same chips, in the same order, without their kinds.
std::vector<HealthChip> health_chips(const std::optional<SyncState>& state, TimePoint now,
                                     std::optional<int> auto_sync_minutes)
{
    std::vector<HealthChip> chips;
    for (auto& finding : health_findings(state, now, auto_sync_minutes)) {
        chips.push_back(std::move(finding.chip));
    }
    return chips;
}

// Always includes the day and month, unlike the texts built with moment_text.
std::string dated_moment_text(TimePoint at)
{
    return day_and_time(at);
}

} // namespace velkora
