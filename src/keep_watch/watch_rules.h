// The watcher's rules: from what this computer knows about its terminals (their state files,
// the scheduler's listing of their tasks, the stored sign-in's last refusal) the alerts that
// need somebody's attention, and the book that raises each of them once and notices when it
// clears. Pure: the caller gathers the facts and says what time it is.
#pragma once

#include "common/json_values.h"
#include "sync_attendance/sync_state.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkora::watch {

/// One terminal as the watcher sees it.
struct WatchedTerminal
{
    long long device_id = 0;
    std::string name;    ///< as the service names it, or its address when that is not known
    std::string address; ///< the terminal's IP address (no port); empty when not known
    int port = 0;        ///< 0 when not known
    /// Minutes between scheduled syncs as the service's record gives it; none when not known.
    std::optional<long long> interval{};
    bool scheduled = false;     ///< the scheduler lists the terminal's task now
    bool was_scheduled = false; ///< its task was listed before and not switched off since
    std::optional<SyncState> state{};
};

/// The terminal's last sync, when its state records one: a state that only the operator's
/// actions wrote (a clock set, a period sent) keeps their facts, but the terminal was never
/// synced. A sync that went well but incomplete counts as gone well.
[[nodiscard]] inline const SyncState* last_sync(const WatchedTerminal& terminal)
{
    return terminal.state && terminal.state->synced ? &*terminal.state : nullptr;
}

/// Everything one evaluation looks at.
struct WatchFacts
{
    std::vector<WatchedTerminal> terminals;
    bool sign_in_refused = false; ///< the service's last word on the stored sign-in was no
};

/// The key of the alert about the stored sign-in.
inline constexpr const char* sign_in_key = "sign-in";

/// One condition that needs attention.
struct Alert
{
    std::string key;                    ///< stable for the condition: "{id}/{rule}" or sign-in
    std::optional<long long> device_id; ///< none for the sign-in
    std::string address;                ///< the terminal's IP address; empty for the sign-in
    std::string text;

    bool operator==(const Alert&) const = default;
};

/// The minutes a scheduled terminal's task may stay without a run: twice the interval and
/// five minutes.
[[nodiscard]] std::chrono::minutes overdue_after(long long interval_minutes);

/// The interval a terminal is watched with when the service's record of it is not known.
inline constexpr long long assumed_interval_minutes = 15;

/// The alerts of these facts at `now`, the sign-in's first, then each terminal's in order.
[[nodiscard]] std::vector<Alert> evaluate_alerts(const WatchFacts& facts, TimePoint now);

/// Whether a sync's failure text is the service refusing the stored sign-in.
[[nodiscard]] bool is_sign_in_refusal(const std::string& failure);

/// Something to tell: an alert raised (again), or a terminal, or the sign-in, well again.
struct WatchEvent
{
    enum class Kind
    {
        alert,
        recovery,
    };
    Kind kind = Kind::alert;
    std::string key;     ///< the alert's key; for a terminal's recovery "{id}"
    std::string address; ///< the terminal's IP address; empty for the sign-in
    std::string text;

    /// The activity log's summary: "Alert {ip}", "Alert", "Recovered {ip}" or "Recovered".
    [[nodiscard]] std::string summary() const;

    bool operator==(const WatchEvent&) const = default;
};

/// The alerts raised so far and the events not yet on the service. Raises an alert once, again
/// only when its text changed or a day has passed; tells a terminal (or the sign-in) well again
/// once all its alerts cleared.
class AlertBook
{
public:
    /// The events of one evaluation's alerts at `now`, oldest first; remembers them.
    std::vector<WatchEvent> update(const WatchFacts& facts, const std::vector<Alert>& alerts,
                                   TimePoint now);

    /// The alerts currently raised.
    [[nodiscard]] std::vector<Alert> current() const;

    /// Events waiting for the service (it refused the sign-in or could not be reached).
    std::vector<WatchEvent> pending;

    [[nodiscard]] Json to_json() const;
    /// A book from its file's JSON; an empty book for anything else.
    [[nodiscard]] static AlertBook from_json(const Json& json);

private:
    struct Raised
    {
        Alert alert;
        TimePoint raised_at{};
    };
    std::map<std::string, Raised> raised_;
};

/// How long a raised alert stays quiet while its text stays the same.
inline constexpr std::chrono::hours repeat_after{24};

} // namespace velkora::watch
