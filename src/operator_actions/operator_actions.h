// What the operator does to one terminal beside its sync: see what the syncs learned about it,
// set its clock, and send or export the punches of a period. Each action that talks to the
// terminal holds it as a sync of the run's context does (its locks, its state files), reports
// through diagnostic lines, and throws Error with a plain reason when it fails. The command line
// and the window call the same functions.
#pragma once

#include "api_service/service_documents.h"
#include "common/json_values.h"
#include "run_context/run_context.h"
#include "terminal/terminal_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkora {

class APIService;

namespace actions {

/// The terminal of one device record.
struct Terminal
{
    long long device_id = 0;
    std::string ip;
    int port = 4370;
    std::string name{}; ///< the device's name on the account; empty when not known
    /// Whether the address is the one the last sync on this computer used, taken because the
    /// account could not be asked: the terminal answering there must then be the one that sync
    /// read (by serial number).
    bool remembered_address = false;
};

/// The terminal of a device record, with its name. Throws Error, in the sync's words, for a
/// record without a usable address or with a bad port.
[[nodiscard]] Terminal terminal_of(const DeviceRecord& device);

/// What the last syncs of terminal `device_id` left in the state files of `state_folder`, as
/// `--details` prints it:
///
///     {"device_id": 7, "terminal": "10.0.0.5:4370",
///      "facts": {"measured_at": "2026-11-15T08:00:01Z", "serial_number": "A7K1234567",
///                "firmware": "Ver 6.81", "transport": "tcp", "users": 12, "records": 5120,
///                "record_capacity": 100000, "records_free": 94880, "clock_offset_s": -420,
///                "clock_measured_at": "2026-11-15T08:00:01Z"},
///      "last_sync": {"started_at": …, "outcome": "ok", "error": null, …},
///      "syncs": [{"started_at": "2026-11-15T08:00:00Z", "outcome": "ok", "records_sent": 31,
///                 "duration_ms": 840}, …],
///      "unsent": {"from": "2026-09-01 10:00:00", "to": "2026-10-16 08:00:00", "punches": 412},
///      "different_terminal": {"serial_number": "B9X…", "previous_serial_number": "A7K…",
///                             "previous_seen_at": "2026-10-16T08:00:00Z"},
///      "left_alone": "Left alone: …/terminal-7.json (a link); this run goes on without it."}
///
/// Times are UTC except those of "unsent", which are the terminal's local calendar; a fact never
/// read is null; "syncs" holds up to the last 10, oldest first; "unsent" and
/// "different_terminal" are null when there is nothing to tell. With no state file, "terminal",
/// "facts" and "last_sync" are null too and "syncs" is empty; "last_sync" is null as well when
/// only actions (a clock set, a period sent) recorded anything. A state file that is not read
/// (too large, a link: see read_state) counts as none, and "left_alone" says why; it is null
/// otherwise. Nothing is written to standard output.
[[nodiscard]] Json terminal_details(const std::filesystem::path& state_folder, long long device_id);

/// A clock offset as the operator reads it: "42 s" below two minutes, else as span_text
/// ("7 min", "5 hours"); without its sign.
[[nodiscard]] std::string offset_text(std::int64_t seconds);

/// The words of an offset: "ahead" (the terminal's clock is later) or "behind".
[[nodiscard]] const char* ahead_or_behind(std::int64_t seconds);

/// How setting a terminal's clock went: its offset from this computer's clock before and after
/// (seconds; positive: ahead). `before` is absent when the terminal's clock could not be read
/// (an impossible date after a reset): the clock is set all the same.
struct ClockSetting
{
    std::optional<std::int64_t> before;
    std::int64_t after = 0;
};

/// The most a clock may still be off after it was set for the setting to count.
constexpr std::int64_t clock_set_tolerance_seconds = 5;

/// Sets the terminal's clock to this computer's local time: holds the terminal, reads its
/// clock, sends the one CMD_SET_TIME, reads the clock back, records "Clock Set {ip}" in the
/// service's activity log (when the terminal took the command; "was {offset} {ahead|behind},
/// now {n} s", or "was unreadable, now {n} s") and the new offset in the terminal's state file,
/// and writes "Clock set: now {n} s off". A terminal that took the command but whose clock
/// cannot be read back gets the entry all the same ("…, now not read back") and its offset in
/// the state becomes unknown. Throws Error when the terminal cannot be reached or held, refuses
/// the command, does not tell its clock afterwards, or still reads more than
/// clock_set_tolerance_seconds off.
ClockSetting set_terminal_clock(const RunContext& context, const APIService& service,
                                const std::string& token, const Terminal& terminal);

/// A period of local calendar time, both ends included.
struct Period
{
    terminal::PunchTime from;
    terminal::PunchTime to;
};

/// The days from `first` to `last`, from the first second of one to the last second of the
/// other.
[[nodiscard]] Period period_of_days(std::chrono::year_month_day first,
                                    std::chrono::year_month_day last);

/// The period an export covers when no day is given: the 30 days up to the end of `last`
/// (default: today), or from `first` (when given) to the end of today.
[[nodiscard]] Period export_period(std::optional<std::chrono::year_month_day> first,
                                   std::optional<std::chrono::year_month_day> last);

/// Reads the terminal (holding it) and writes its punches of `period` to `file` as CSV (UTF-8,
/// header user_id,timestamp,status,terminal_serial,terminal_address,terminal_name, RFC 4180;
/// times are the terminal's local time), replacing the file atomically. Returns how many
/// punches it wrote. The terminal answering must be the one the last good sync on this
/// computer read: at a remembered address another serial number (or none to compare) is
/// refused before anything is written; at the account's address it is warned of, as a sync
/// does, and the export goes on. Throws Error.
std::size_t export_punches(const RunContext& context, const Terminal& terminal,
                           const Period& period, const std::filesystem::path& file);

/// The terminal an export names in each row.
struct ExportedTerminal
{
    std::string serial;
    std::string address;
    std::string name;
};

/// The CSV text of `records` that fall in `period`, as export_punches writes it. A field from
/// the terminal or the service that a spreadsheet would take as a formula (one starting with
/// '=', '+', '-', '@', a tab or a carriage return) is written with a leading apostrophe.
[[nodiscard]] std::string punches_csv(const std::vector<terminal::AttendanceRecord>& records,
                                      const Period& period, const ExportedTerminal& terminal,
                                      std::size_t& written);

/// Reads the terminal (holding it) and sends its punches of `period` to the service in one
/// upload, as a sync sends them, then records the period as sent in the terminal's state.
/// Punches dated more than a day past this computer's clock stay back, as in a sync. Returns
/// how many punches it sent. Throws Error when the terminal cannot be read or the service does
/// not take the upload.
std::size_t send_period(const RunContext& context, const APIService& service,
                        const std::string& token, const Terminal& terminal, const Period& period);

/// The period "Send punches from a period" offers first: the gap of unsent punches the last
/// sync found, when there is one, else the 30 days before the sync window (the 30 days before
/// `now`).
[[nodiscard]] Period default_send_period(const std::filesystem::path& state_folder,
                                         long long device_id,
                                         std::chrono::system_clock::time_point now);

/// The operator confirms that the terminal now answering at the address replaced the old one:
/// the warning and its chip go. Holds the terminal (without contacting it) while it writes the
/// state. Throws Error when the terminal is held past the wait.
void confirm_replaced_terminal(const RunContext& context, const Terminal& terminal);

} // namespace actions
} // namespace velkora
