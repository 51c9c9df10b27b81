// What the last sync of a terminal left on this computer: one small JSON file per terminal,
// state/terminal-{id}.json in the data folder. The window reads it to show the terminal's health.
#pragma once

#include "common/json_values.h"
#include "terminal/terminal_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkora {

using TimePoint = std::chrono::system_clock::time_point;

/// One earlier sync of a terminal from this computer, as the short history keeps it.
struct SyncHistoryEntry
{
    TimePoint started_at{};
    bool ok = false;
    std::size_t records_sent = 0;
    std::chrono::milliseconds duration{0};
    bool incomplete = false; ///< ok, but the terminal sent fewer records than it reported

    bool operator==(const SyncHistoryEntry&) const = default;
};

/// A time span (local calendar times of the terminal, both ends included) whose punches this
/// computer has delivered to the service.
struct SentSpan
{
    terminal::PunchTime from;
    terminal::PunchTime to;

    bool operator==(const SentSpan&) const = default;
};

/// Punches the terminal holds in a span this computer never sent: found by a good sync whose
/// window starts after the end of what was sent before.
struct UnsentGap
{
    terminal::PunchTime from;
    terminal::PunchTime to;
    std::size_t punches = 0;

    bool operator==(const UnsentGap&) const = default;
};

/// A terminal that answers at the address with another serial number than the last good sync
/// read there, until the operator confirms it replaced the old one.
struct ReplacedTerminal
{
    std::string serial_number;          ///< the one answering now
    std::string previous_serial_number; ///< the one before
    TimePoint previous_seen_at{};       ///< the last good sync that read the one before

    bool operator==(const ReplacedTerminal&) const = default;
};

/// How many separate sent spans a state keeps; beyond that the oldest are forgotten.
constexpr std::size_t sent_span_limit = 20;

/// How many syncs the history keeps, the newest last.
constexpr std::size_t sync_history_size = 10;

/// The last sync of one terminal, and what is known about the terminal. The facts come from
/// the last sync that could read them; `last_ok_at` from the last sync that went well.
struct SyncState
{
    /// Whether a sync is recorded: false in a state that only the operator's actions wrote (a
    /// clock set, a period sent), which keeps their facts while the terminal was never synced.
    bool synced = true;
    TimePoint started_at{};
    std::chrono::milliseconds duration{0};
    bool ok = false;        ///< what was read reached the service (it may be incomplete)
    std::string error;      ///< why the sync failed; empty when it went well
    std::string terminal{}; ///< "{ip}:{port}" as synced
    std::optional<std::string> terminal_name; ///< the device's name on the account, last seen
    std::size_t records_read = 0;
    std::size_t records_kept = 0;
    std::size_t records_uploaded = 0;
    std::size_t skipped_unreadable = 0;
    std::size_t records_held_back = 0; ///< dated over a day past this computer's clock: not sent
    /// Records the terminal reported that its table lacked, also when asked again: a sync that
    /// went well but is incomplete.
    std::size_t records_missing = 0;
    std::optional<int> upload_status;
    std::optional<TimePoint> last_ok_at;

    std::optional<TimePoint> facts_at; ///< when the facts below were read
    std::optional<std::string> serial_number;
    std::optional<std::string> firmware;
    std::optional<std::string> transport; ///< "tcp" or "udp": how the terminal was reached
    std::optional<std::int64_t> clock_offset_seconds; ///< terminal minus computer; + is ahead
    std::optional<std::uint32_t> users;
    std::optional<std::uint32_t> records;
    std::optional<std::uint32_t> record_capacity;
    std::optional<std::uint32_t> records_free;
    std::optional<double> punches_per_day; ///< over the last 30 days of what was read
    /// The last syncs from this computer, oldest first, at most sync_history_size; the sync this
    /// state records is the last one once it was written.
    std::vector<SyncHistoryEntry> history;
    /// What this computer has delivered, oldest first, without overlaps.
    std::vector<SentSpan> sent_spans;
    /// The gap the last sync found, until a sent span covers it.
    std::optional<UnsentGap> unsent;
    /// The serial number the last good sync read.
    std::optional<std::string> good_serial_number;
    /// A different terminal at this address, until the operator confirms it.
    std::optional<ReplacedTerminal> replaced;

    bool operator==(const SyncState&) const = default;
};

/// Whether a sync went well but the terminal sent fewer records than it reported.
[[nodiscard]] inline bool incomplete(const SyncState& state)
{
    return state.ok && state.records_missing > 0;
}

/// How a sync ended, as the state file and the details name it: "ok", "incomplete" or "error".
[[nodiscard]] const char* outcome_name(bool ok, bool incomplete);

/// The state as written in its file.
[[nodiscard]] Json state_to_json(const SyncState& state);
/// The state from its file's JSON; nothing when it is not a state document.
[[nodiscard]] std::optional<SyncState> state_from_json(const Json& json);

/// Adds the sync this state records to its history, dropping the oldest beyond
/// sync_history_size.
void add_to_history(SyncState& state);

/// Records the span from `from` to `to` as delivered, merging it with the spans it overlaps or
/// touches.
void add_sent_span(SyncState& state, const terminal::PunchTime& from,
                   const terminal::PunchTime& to);

/// A local calendar time as the state and the upload write it: "YYYY-MM-DD HH:MM:SS".
[[nodiscard]] std::string calendar_text(const terminal::PunchTime& time);
/// The time of calendar_text, or nothing for any other text or an impossible date.
[[nodiscard]] std::optional<terminal::PunchTime> calendar_time(const std::string& text);

/// The file of terminal `device_id` in `folder`.
[[nodiscard]] std::filesystem::path state_file(const std::filesystem::path& folder,
                                               long long device_id);

/// The largest state file read; a larger one counts as missing. A state takes a few hundred
/// bytes.
constexpr std::size_t max_state_file_bytes = 1024 * 1024;

/// The terminal's state; nothing when the file is missing, unreadable or not a state. Only
/// the user's own regular file of at most max_state_file_bytes is read (not through a link,
/// never waiting on a FIFO); another one counts as missing, and the process says once that it
/// was left alone.
[[nodiscard]] std::optional<SyncState> read_state(const std::filesystem::path& folder,
                                                  long long device_id);

/// read_state that says nothing: when the file is left alone, `left_alone` gets the text of the
/// line read_state would write (platform::left_alone_text), else it is emptied. For a caller
/// whose standard output carries only a document.
[[nodiscard]] std::optional<SyncState> read_state(const std::filesystem::path& folder,
                                                  long long device_id, std::string& left_alone);

/// Replaces the terminal's file atomically (owner-only on Linux), creating the folder. A
/// folder that is not the user's alone, or a file there that is not the user's regular file,
/// is left alone: nothing is written and the process says so once. Throws Error.
void write_state(const std::filesystem::path& folder, long long device_id, const SyncState& state);

/// The terminal clock's offset from this computer's in whole seconds (positive: ahead). The
/// clock was read between `asked` and `answered`; the answer is taken as given half-way, and
/// the terminal's truncated second as its middle.
[[nodiscard]] std::int64_t clock_offset_seconds(const terminal::PunchTime& terminal_clock,
                                                TimePoint asked, TimePoint answered);

/// Seconds since 2000-01-01 of a calendar date-time (no time zone involved).
[[nodiscard]] std::int64_t calendar_seconds(const terminal::PunchTime& time);

/// The computer's local calendar date-time of `at` and its fraction of a second.
[[nodiscard]] terminal::PunchTime local_calendar_time(TimePoint at);

/// `count` and its word, one or many: "1 hour", "3 hours".
[[nodiscard]] std::string plural(long long count, const char* one, const char* many);

/// A span of time (an age, a clock's offset; not negative) in the largest unit that keeps it
/// readable: "7 min" below two hours (to the nearest minute), then "5 hours", "12 days" and,
/// from two years, "26 years" (each rounded down; a year of 365.2425 days).
[[nodiscard]] std::string span_text(std::int64_t seconds);

} // namespace velkora
