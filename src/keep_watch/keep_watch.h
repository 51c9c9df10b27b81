// Keeping watch over this computer's terminals: what the watcher remembers between rounds
// (watch/watch.json in the data folder), the facts it gathers each round, one round of the
// resident watcher, and the status report. Neither connects to a terminal; the watcher asks
// the service only for the account's terminal list (at most once an hour) and to record its
// alerts in the activity log.
#pragma once

#include "keep_watch/watch_rules.h"
#include "run_context/run_context.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkora::watch {

/// A terminal as the service's list named it when the watcher last asked.
struct ListedTerminal
{
    long long device_id = 0;
    std::string name;
    std::string address;
    int port = 0;
    long long interval = 0;
};

/// What the watcher keeps between rounds and runs.
struct WatchMemory
{
    std::vector<ListedTerminal> terminals; ///< the service's list when last read
    std::optional<TimePoint> listed_at;    ///< when the service was last asked for it
    std::set<long long> scheduled;         ///< terminals whose task was listed before
    /// The service's last word on the stored sign-in and when: true when it refused it.
    std::optional<bool> sign_in_refused;
    std::optional<TimePoint> sign_in_checked_at;
    AlertBook book;
};

/// watch/ in the data folder.
[[nodiscard]] std::filesystem::path watch_folder(const RunContext& context);

/// The memory as written; an empty one when the file is missing, not the user's or unreadable.
[[nodiscard]] WatchMemory read_memory(const RunContext& context);
/// Replaces the memory's file atomically; a failure is a diagnostic line.
void write_memory(const RunContext& context, const WatchMemory& memory);

/// The device ids of the state files in `folder` ("terminal-{id}.json"), ascending.
[[nodiscard]] std::vector<long long> state_file_ids(const std::filesystem::path& folder);

/// The facts of this moment: every terminal of a state file or the service's list, each with
/// its state and whether the context's scheduler lists its task (a scheduler that cannot be
/// asked lists none), and the sign-in's last refusal. Adds the terminals whose task is listed
/// to the memory's `scheduled`.
[[nodiscard]] WatchFacts gather_facts(const RunContext& context, WatchMemory& memory);

/// Records that the operator switched the terminal's Auto Sync on or off in the window: a task
/// switched off is not missed as gone. Failures are diagnostic lines.
void note_auto_sync_switch(const RunContext& context, long long device_id, bool on);

/// How often the watcher evaluates, and how often at most it asks for the terminal list.
inline constexpr std::chrono::seconds round_period{60};
inline constexpr std::chrono::minutes listing_period{60};

/// The resident watcher's rounds over one data folder; the test drives them by the clock of
/// the context.
class Watcher
{
public:
    explicit Watcher(const RunContext& context);

    /// One round at the context's time: asks the service for the terminal list when an hour
    /// has passed (or the stored sign-in changed), evaluates, writes each new event in the log,
    /// sends the events waiting for the service while the sign-in works, and remembers it all.
    /// Gives the new events. Never throws.
    std::vector<WatchEvent> round();

private:
    void ask_for_terminals(const std::string& token);
    void send_pending(const std::string& token);

    const RunContext& context_;
    WatchMemory memory_;
    std::string last_token_;
};

/// The resident watcher of `velkora --watch`: one per data folder (a second start prints
/// "Already keeping watch (process {pid})" and gives 0); a round every minute until asked to
/// stop (request_watch_stop, SIGTERM or SIGINT). Gives the exit status.
int run_watch(const RunContext& context);

/// Asks the running watcher of the data folder, if any, to stop within a few seconds.
void request_watch_stop(const RunContext& context);

/// Whether a watcher keeps watch over the data folder now.
[[nodiscard]] bool watcher_running(const RunContext& context);

/// The report of `velkora --status`: every terminal this computer knows, with its current
/// alerts, as text or (json) as a JSON document; printed on standard output. Gives 0 when all
/// is well, 1 when something needs attention, 2 when it cannot tell (no sign-in stored, or no
/// terminal known).
int print_status(const RunContext& context, bool json);

/// The status document print_status prints for `json`, and its exit status.
struct StatusReport
{
    Json document;
    int exit_status = 2;
};
[[nodiscard]] StatusReport status_report(const RunContext& context);

} // namespace velkora::watch
