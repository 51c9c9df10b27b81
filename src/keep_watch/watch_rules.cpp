/*
 * Turns what the watcher knows about the terminals and the stored sign-in into keyed alerts, and
 * keeps the book of alerts already raised. evaluate_alerts puts the sign-in alert first, then runs
 * each terminal through the overdue-schedule rule, the failed-syncs rule and its health findings.
 * AlertBook::update compares one evaluation's alerts with the book. It emits an alert event for
 * each new, changed or day-old alert, and a recovery event for each device whose alerts have all
 * cleared. It also queues those events in pending, up to a limit. to_json and from_json carry the
 * raised alerts and pending events across runs; from_json skips entries it cannot read.
 */
#include "keep_watch/watch_rules.h"

#include "main/health_texts.h"

#include <set>

namespace velkora::watch {
namespace {

using namespace std::chrono;

// The failures rule needs the last three history entries and the state itself to have failed.
constexpr std::size_t failures_in_a_row = 3;
// Forecasts shorter than this many days add an approximate fill date to the log alert.
constexpr long long log_forecast_days = 14;
constexpr std::size_t reason_length = 120;
// How many pending events the book keeps while the service cannot take them.
constexpr std::size_t pending_limit = 500;

// A failure text that starts with this phrase is the sign-in refusal, which has its own alert
// instead of a failures alert.
const std::string sign_in_refusal_start = "the service refused the stored sign-in";

// Fewer than three history entries never count as a failing streak. Otherwise each of the last
// three entries must be not ok, and so must the state's own result.
bool last_runs_failed(const SyncState& state)
{
    if (state.history.size() < failures_in_a_row) {
        return false;
    }
    for (auto it = state.history.end() - failures_in_a_row; it != state.history.end(); ++it) {
        if (it->ok) {
            return false;
        }
    }
    return !state.ok;
}

Alert terminal_alert(const WatchedTerminal& t, const std::string& rule, std::string text)
{
    // The key joins the device id and the rule name, e.g. device 42's clock rule gives "42/clock".
    // The book keys raised alerts by it and recovers a device by the part before '/'.
    return Alert{std::to_string(t.device_id) + "/" + rule, t.device_id, t.address, std::move(text)};
}

void terminal_alerts(const WatchedTerminal& t, TimePoint now, std::vector<Alert>& alerts)
{
    const SyncState* synced = last_sync(t);
    // Only terminals whose task is listed now, or was listed and not switched off, are held to a
    // schedule. The text says which of the two applies.
    if (synced != nullptr && (t.scheduled || t.was_scheduled)) {
        // An unknown interval falls back to 15 minutes, so the alert comes once more than 35
        // minutes (2 × 15 + 5) have passed since the last sync started.
        const long long interval = t.interval.value_or(assumed_interval_minutes);
        if (now - synced->started_at > overdue_after(interval)) {
            alerts.push_back(terminal_alert(t, "overdue",
                                            "No sync of " + t.name + " since " +
                                                dated_moment_text(synced->started_at) +
                                                (t.scheduled ? ": the scheduled task did not run"
                                                             : ": the scheduled task is gone")));
        }
    }
    // A terminal without a state file gets no alerts beyond the overdue check above.
    if (!t.state) {
        return;
    }
    // A streak caused by the service refusing the stored sign-in is left to the sign-in alert, so
    // one cause does not raise an alert on every terminal.
    if (synced != nullptr && last_runs_failed(*synced) && !is_sign_in_refusal(synced->error)) {
        alerts.push_back(terminal_alert(t, "failures",
                                        t.name + ": the last 3 syncs failed: " +
                                            error_first_line(t.state->error, reason_length)));
    }
    // Each finding becomes one alert keyed by its kind, so a terminal holds at most one alert per
    // rule.
    for (const HealthFinding& finding : health_findings(t.state, now, std::nullopt)) {
        switch (finding.kind) {
        case HealthKind::clock:
            alerts.push_back(terminal_alert(t, "clock", t.name + ": " + finding.chip.text));
            break;
        case HealthKind::log: {
            // The chip's "· ~N days left" is left out: the count changes every day.
            std::string text = finding.chip.text.substr(0, finding.chip.text.find(" · "));
            // find returning npos keeps the whole chip text. With days_left 3 the text gains ",
            // full in about" followed by plural's rendering of 3 days. At 14 days or more it gains
            // nothing.
            if (finding.days_left && *finding.days_left < log_forecast_days) {
                text += ", full in about " + plural(*finding.days_left, "day", "days");
            }
            alerts.push_back(terminal_alert(t, "log", t.name + ": " + text));
            break;
        }
        case HealthKind::unsent:
            alerts.push_back(terminal_alert(t, "unsent", t.name + ": " + finding.chip.text));
            break;
        case HealthKind::replaced:
            alerts.push_back(terminal_alert(t, "replaced", t.name + ": " + finding.chip.text));
            break;
        case HealthKind::moved:
            alerts.push_back(terminal_alert(t, "moved", t.name + ": " + finding.chip.text));
            break;
        case HealthKind::stale:
            // The overdue rule above watches scheduled terminals by their own interval.
            break;
        }
    }
}

std::int64_t epoch_seconds(TimePoint at)
{
    // Whole seconds since the clock's epoch. The sub-second part is dropped, so a book read back
    // from JSON holds truncated times.
    return duration_cast<seconds>(at.time_since_epoch()).count();
}

std::string device_of_key(const std::string& key)
{
    // The device part of an alert key: "42/log" gives "42". The sign-in key holds no '/', so it
    // comes back whole as "sign-in".
    return key.substr(0, key.find('/'));
}

} // namespace

minutes overdue_after(long long interval_minutes)
{
    // Example: an interval of 60 minutes allows 125 minutes without a run.
    return minutes(2 * interval_minutes + 5);
}

bool is_sign_in_refusal(const std::string& failure)
{
    return failure.starts_with(sign_in_refusal_start);
}

std::vector<Alert> evaluate_alerts(const WatchFacts& facts, TimePoint now)
{
    std::vector<Alert> alerts;
    // The sign-in alert has no device id and no address. Its key is the constant sign_in_key.
    if (facts.sign_in_refused) {
        alerts.push_back(Alert{sign_in_key, std::nullopt, "",
                               "The service refused the stored sign-in: sign in again in the "
                               "window"});
    }
    for (const WatchedTerminal& terminal : facts.terminals) {
        terminal_alerts(terminal, now, alerts);
    }
    return alerts;
}

std::string WatchEvent::summary() const
{
    // Only "Alert" or "Recovered", followed by the address when there is one.
    std::string line = kind == Kind::alert ? "Alert" : "Recovered";
    if (!address.empty()) {
        line += " " + address;
    }
    return line;
}

std::vector<WatchEvent> AlertBook::update(const WatchFacts& facts, const std::vector<Alert>& alerts,
                                          TimePoint now)
{
    std::vector<WatchEvent> events;
    std::set<std::string> keys;
    std::set<std::string> alerting_devices;
    // An alert whose key is already raised, with the same text, and raised less than 24 hours ago
    // stays quiet. Its stored copy is refreshed but raised_at is kept, so the 24 hours count from
    // the last event and not from this evaluation.
    for (const Alert& alert : alerts) {
        keys.insert(alert.key);
        alerting_devices.insert(device_of_key(alert.key));
        const auto known = raised_.find(alert.key);
        if (known != raised_.end() && known->second.alert.text == alert.text &&
            now - known->second.raised_at < repeat_after) {
            known->second.alert = alert;
            continue;
        }
        // A new key, a changed text or an expired quiet period restarts raised_at at now and emits
        // an event.
        raised_[alert.key] = Raised{alert, now};
        events.push_back(WatchEvent{WatchEvent::Kind::alert, alert.key, alert.address, alert.text});
    }
    std::set<std::string> cleared_devices;
    // Every raised key missing from this evaluation is erased, and its device is noted as a
    // recovery candidate.
    for (auto it = raised_.begin(); it != raised_.end();) {
        if (keys.contains(it->first)) {
            ++it;
            continue;
        }
        cleared_devices.insert(device_of_key(it->first));
        it = raised_.erase(it);
    }
    for (const std::string& device : cleared_devices) {
        // A device that still has any other alert is not yet well. For example, "7/log" staying
        // while "7/overdue" clears gives no recovery for 7.
        if (alerting_devices.contains(device)) {
            continue;
        }
        if (device == sign_in_key) {
            events.push_back(WatchEvent{WatchEvent::Kind::recovery, device, "",
                                        "The stored sign-in works again"});
            continue;
        }
        // A recovery is told only for a terminal in the facts that still has a state. A device
        // whose terminal is no longer in the facts clears silently.
        for (const WatchedTerminal& t : facts.terminals) {
            if (std::to_string(t.device_id) != device || !t.state) {
                continue;
            }
            const SyncState* synced = last_sync(t);
            if (synced == nullptr) {
                events.push_back(WatchEvent{WatchEvent::Kind::recovery, device, t.address,
                                            t.name + " is well again"});
                continue;
            }
            // The recovery names the last good sync time, or the sync's start when no good time is
            // recorded.
            const TimePoint at = synced->last_ok_at.value_or(synced->started_at);
            events.push_back(
                WatchEvent{WatchEvent::Kind::recovery, device, t.address,
                           t.name + " is well again: synced at " + dated_moment_text(at)});
        }
    }
    // Events beyond 500 waiting are still returned but not queued, so the oldest waiting events
    // are the ones kept.
    for (const WatchEvent& event : events) {
        if (pending.size() < pending_limit) {
            pending.push_back(event);
        }
    }
    return events;
}

std::vector<Alert> AlertBook::current() const
{
    std::vector<Alert> alerts;
    // Map order, so the alerts come back sorted by key rather than in the order they were raised.
    for (const auto& [key, raised] : raised_) {
        alerts.push_back(raised.alert);
    }
    return alerts;
}

Json AlertBook::to_json() const
{
    Json raised = Json::array();
    for (const auto& [key, r] : raised_) {
        Json entry = {{"key", key},
                      {"address", r.alert.address},
                      {"text", r.alert.text},
                      {"raised_at", epoch_seconds(r.raised_at)}};
        // device_id is written only when present, which leaves it out for the sign-in alert.
        if (r.alert.device_id) {
            entry["device_id"] = *r.alert.device_id;
        }
        raised.push_back(std::move(entry));
    }
    Json waiting = Json::array();
    for (const WatchEvent& e : pending) {
        waiting.push_back({{"kind", e.kind == WatchEvent::Kind::alert ? "alert" : "recovery"},
                           {"key", e.key},
                           {"address", e.address},
                           {"text", e.text}});
    }
    return Json{{"raised", raised}, {"pending", waiting}};
}

AlertBook AlertBook::from_json(const Json& json)
{
    AlertBook book;
    // Reads a field only when it exists and is a string, so a wrong type counts as absent.
    const auto text_of = [](const Json& object, const char* name) -> std::optional<std::string> {
        const auto field = object.find(name);
        if (field == object.end() || !field->is_string()) {
            return std::nullopt;
        }
        return field->get<std::string>();
    };
    // Anything other than an object, including null from a missing or broken file, gives an empty
    // book.
    if (!json.is_object()) {
        return book;
    }
    if (const auto raised = json.find("raised"); raised != json.end() && raised->is_array()) {
        for (const Json& entry : *raised) {
            if (!entry.is_object()) {
                continue;
            }
            const auto key = text_of(entry, "key");
            const auto text = text_of(entry, "text");
            const auto at = entry.find("raised_at");
            // An entry without a string key, a string text and an integer raised_at is dropped.
            // The address is optional and defaults to empty.
            if (!key || !text || at == entry.end() || !at->is_number_integer()) {
                continue;
            }
            Alert alert{*key, std::nullopt, text_of(entry, "address").value_or(""), *text};
            if (const auto id = entry.find("device_id");
                id != entry.end() && id->is_number_integer()) {
                alert.device_id = id->get<long long>();
            }
            // A later entry with the same key replaces an earlier one.
            book.raised_[*key] = Raised{alert, TimePoint(seconds(at->get<std::int64_t>()))};
        }
    }
    if (const auto waiting = json.find("pending"); waiting != json.end() && waiting->is_array()) {
        for (const Json& entry : *waiting) {
            // The same 500-event limit as update applies, so an oversized file loads only its
            // first 500 usable events.
            if (!entry.is_object() || book.pending.size() >= pending_limit) {
                continue;
            }
            const auto kind = text_of(entry, "kind");
            const auto key = text_of(entry, "key");
            const auto text = text_of(entry, "text");
            if (!kind || !key || !text) {
                continue;
            }
            book.pending.push_back(
                WatchEvent{kind == "alert" ? WatchEvent::Kind::alert : WatchEvent::Kind::recovery,
                           *key, text_of(entry, "address").value_or(""), *text});
        }
    }
    return book;
}

} // namespace velkora::watch
