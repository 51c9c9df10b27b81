// What a device card says about the terminal's last sync and health, from its state file and
// the current time: the status line and the warning chips. Pure functions; the page only shows
// what they return.
#pragma once

#include "sync_attendance/sync_state.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velkora {

/// The status line under a card's address line, with its tooltip.
struct StatusLine
{
    std::string text;
    std::string detail;
    bool failed = false; ///< the last sync failed or is incomplete: shown in the accent colour

    bool operator==(const StatusLine&) const = default;
};

/// One warning chip, with the full detail as its tooltip.
struct HealthChip
{
    std::string text;
    std::string detail;

    bool operator==(const HealthChip&) const = default;
};

/// "Last sync 14:05 · 1,284 uploaded · 0.4 s", "Last sync incomplete 14:05 · 299 uploaded ·
/// 1 missing" (the terminal sent fewer records than it reported), "Last sync failed 14:05:
/// {short error}" or "Never synced on this computer". The time is the day's time for a sync today,
/// with the date in front for an older one.
[[nodiscard]] StatusLine sync_status_line(const std::optional<SyncState>& state, TimePoint now);

/// The card's warning chips, in this order, each only when its rule holds:
/// the clock ("Clock 7 min behind"/"Clock 3 min ahead": the offset exceeds 2 minutes);
/// the log space ("Log 87% full · ~23 days left": over 80% full, or full in under 30 days at
/// the recent rate of punches); the missing sync ("No sync for 3 days": the last good sync
/// is older than three times `auto_sync_minutes`, or than a day when Auto Sync is off); the
/// punches a sync found never sent ("412 punches never sent": the state keeps an unsent gap);
/// and another terminal at the address ("Different terminal": until the operator confirms it).
[[nodiscard]] std::vector<HealthChip> health_chips(const std::optional<SyncState>& state,
                                                   TimePoint now,
                                                   std::optional<int> auto_sync_minutes);

/// What a chip is about, for the code that acts on the same rules as the card.
enum class HealthKind
{
    clock,
    log,
    stale,
    unsent,
    replaced,
    moved,
};

/// One chip of health_chips with what it is about; a log chip also carries the whole days
/// until the log is full at the recent rate, when that rate is known.
struct HealthFinding
{
    HealthKind kind = HealthKind::clock;
    HealthChip chip;
    std::optional<long long> days_left{};
};

/// The chips of health_chips, in the same order, each with its kind.
[[nodiscard]] std::vector<HealthFinding> health_findings(const std::optional<SyncState>& state,
                                                         TimePoint now,
                                                         std::optional<int> auto_sync_minutes);

/// A moment in local time with its day, the same whatever the day it is read: "15 Dec 14:05".
[[nodiscard]] std::string dated_moment_text(TimePoint at);

/// The first line of a failure's text, cut to `length` bytes and ended with "…" when longer;
/// "unknown error" when it is empty.
[[nodiscard]] std::string error_first_line(const std::string& error, std::size_t length);

/// How long a sync took: "0.4 s" below ten seconds, "12 s" below a minute, then "1 min 5 s".
[[nodiscard]] std::string duration_text(std::chrono::milliseconds duration);

/// What to check after a failure with the text `error` of the terminal at `terminal`
/// ("{ip}:{port}"), for the common ones: the terminal refusing the connection, not answering,
/// out of this computer's reach or refusing the communication key, and the service refusing
/// the sign-in. Empty for any other failure.
[[nodiscard]] std::string failure_advice(const std::string& error, const std::string& terminal);

/// How often Auto Sync runs, shown beside its switch: "every 15 min", "every 2 h",
/// "every 1 h 30 min".
[[nodiscard]] std::string auto_sync_interval_text(long long minutes);

/// A whole number with a comma between groups of three digits ("1,284").
[[nodiscard]] std::string grouped_number(unsigned long long value);

} // namespace velkora
