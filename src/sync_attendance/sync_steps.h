// The steps of a sync that the operator's actions on one terminal share with it, so that an
// action reaches, holds, reads and delivers exactly as a sync does.
#pragma once

#include "run_context/run_context.h"
#include "sync_attendance/sync_state.h"
#include "terminal/terminal_client.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkora {

class APIService;
class AttendanceBody;

namespace platform {
class FileLock;
}

/// The locks that keep other syncs and actions away from one terminal while held.
using TerminalHold = std::vector<std::unique_ptr<platform::FileLock>>;

/// A session with the terminal at `ip` and `port` as a sync opens it: its time-outs, its read
/// limit, and its warnings as diagnostic lines.
[[nodiscard]] terminal::SessionOptions sync_session_options(const std::string& ip, int port);

/// Holds the terminal of `client` (resolving its address) with the locks a sync of `context`
/// takes, waiting as a sync waits. Throws Error when another sync or action keeps it past the
/// wait.
[[nodiscard]] TerminalHold hold_terminal_for(const RunContext& context,
                                             terminal::TerminalClient& client,
                                             const std::string& ip, int port);

/// Records in `state` what a session learned: how it went, the terminal's facts and, after a
/// read of the punches, the terminal's counts.
void keep_session_facts(const terminal::TerminalClient& client,
                        const terminal::TerminalFacts& facts, SyncState& state);

/// The warning of a terminal with serial number `serial` answering at `ip` where the last good
/// sync that `state` records read another one: "Warning {ip}: a different terminal answers
/// here: serial {serial}, until {date} serial {before}". Nothing when it is the same one or
/// either serial number is unknown.
[[nodiscard]] std::optional<std::string>
different_terminal_warning(const std::string& ip, const SyncState& state,
                           const std::optional<std::string>& serial);

/// Writes a punch into `body` as the service receives it.
void add_punch(AttendanceBody& body, const terminal::AttendanceRecord& record);

/// Whether a punch is dated so far past this computer's clock `now` that a sync holds it back.
[[nodiscard]] bool dated_too_far_ahead(const terminal::PunchTime& time,
                                       const terminal::PunchTime& now);

/// Uploads the punches of `body` in one request and records the outcome in the activity log
/// ("Sync {ip} ({n} records)", or "Sync Error {ip}" when a 2xx answer states a refusal) and in
/// `state` (status, records uploaded, error), exactly as a sync does. `entry_prefix` goes in
/// front of the entry's detail ("Period … | ").
void deliver_punches(const APIService& service, const std::string& token, const std::string& ip,
                     AttendanceBody body, SyncState& state, const std::string& entry_prefix = {});

} // namespace velkora
