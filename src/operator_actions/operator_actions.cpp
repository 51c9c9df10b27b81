/*
 * Carries out operator actions on one terminal outside a regular sync: setting its clock,
 * exporting punches to CSV, sending a period's punches to the service, and confirming a replaced
 * terminal. It also renders a terminal's saved state as JSON. Each action that talks to the
 * terminal goes through HeldSession, which takes the terminal's hold before it connects. Actions
 * that change the saved state read it after the hold is taken and write it back before the hold is
 * let go, through state_to_update and save_state, so an action never counts as a sync. Moments go
 * out as UTC ISO 8601 text, while punch times stay local calendar times.
 */
#include "operator_actions/operator_actions.h"

#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "sync_attendance/sync_steps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace velkora::actions {
namespace {

// UTC to the second, as ISO 8601: "2026-11-15T08:00:01Z".
std::string utc_text(TimePoint at)
{
    // Flooring first means a moment a fraction of a second before a whole second prints that
    // earlier second, including moments before 1970.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm utc{};
#ifdef _WIN32
    // gmtime_s takes its arguments in the opposite order to gmtime_r; both fill the caller's tm,
    // so no shared static buffer is involved.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

template <typename T> Json or_null(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json time_or_null(const std::optional<TimePoint>& at)
{
    return at ? Json(utc_text(*at)) : Json(nullptr);
}

Json facts_json(const SyncState& s)
{
    // A field the state lacks becomes JSON null rather than being left out, so readers always see
    // the same keys; clock_measured_at reuses facts_at and is null whenever the offset is unknown.
    return Json{
        {"measured_at", time_or_null(s.facts_at)},
        {"serial_number", or_null(s.serial_number)},
        {"firmware", or_null(s.firmware)},
        {"transport", or_null(s.transport)},
        {"users", or_null(s.users)},
        {"records", or_null(s.records)},
        {"record_capacity", or_null(s.record_capacity)},
        {"records_free", or_null(s.records_free)},
        {"clock_offset_s", or_null(s.clock_offset_seconds)},
        {"clock_measured_at", s.clock_offset_seconds ? time_or_null(s.facts_at) : Json(nullptr)}};
}

Json last_sync_json(const SyncState& s)
{
    // error is null after a success, whatever text the state keeps; records_sent is taken from
    // records_uploaded.
    return Json{{"started_at", utc_text(s.started_at)},
                {"outcome", outcome_name(s.ok, incomplete(s))},
                {"error", s.ok ? Json(nullptr) : Json(s.error)},
                {"records_missing", s.records_missing},
                {"records_read", s.records_read},
                {"records_sent", s.records_uploaded},
                {"duration_ms", s.duration.count()},
                {"last_ok_at", time_or_null(s.last_ok_at)}};
}

std::string label(const Terminal& terminal)
{
    return terminal.ip + ":" + std::to_string(terminal.port);
}

// One session with a terminal held like a sync: connected on creation, closed (the session
// ended) by finish or, after a failure, quietly on destruction.
class HeldSession
{
public:
    // Members are initialised in declaration order, so the client is built, the hold is taken on
    // it, and only then does the body connect; if connect throws, ~HeldSession does not run, and
    // client_ and hold_ are destroyed as members.
    HeldSession(const RunContext& context, const Terminal& terminal)
        : terminal_(terminal), client_(sync_session_options(terminal.ip, terminal.port)),
          hold_(hold_terminal_for(context, client_, terminal.ip, terminal.port))
    {
        diagnostic_line("Connecting to " + terminal.ip + "...");
        client_.connect();
    }
    ~HeldSession()
    {
        // Errors while closing are swallowed so that the destructor never throws during unwinding.
        try {
            client_.disconnect();
        } catch (const std::exception&) {
        }
    }
    HeldSession(const HeldSession&) = delete;
    HeldSession& operator=(const HeldSession&) = delete;

    terminal::TerminalClient& client() { return client_; }

    // Unlike the destructor, finish lets a failed disconnect throw, and it logs only a clean
    // close.
    void finish()
    {
        client_.disconnect();
        diagnostic_line("Disconnected from " + terminal_.ip + ".");
    }

private:
    // A reference, so the Terminal passed in must outlive the session; every use here creates both
    // within one call.
    const Terminal& terminal_;
    terminal::TerminalClient client_;
    TerminalHold hold_;
};

// The terminal's state for an action that updates it under the terminal's lock: the saved one,
// or a new one naming the terminal that records no sync (an action is not a sync: the card
// still says the terminal was never synced). Nothing when the run keeps no state.
std::optional<SyncState> state_to_update(const RunContext& context, const Terminal& terminal)
{
    // A device id of 0, which terminal_of gives a record without an id, is treated like a run
    // without state: nothing is read or written.
    if (context.state_folder().empty() || terminal.device_id == 0) {
        return std::nullopt;
    }
    auto state = read_state(context.state_folder(), terminal.device_id);
    if (!state) {
        state = SyncState{};
        state->synced = false;
        state->started_at = std::chrono::system_clock::now();
        state->terminal = label(terminal);
    }
    // The name is copied only for a terminal at the account's address; at a remembered address the
    // stored name stays.
    if (!terminal.name.empty() && !terminal.remembered_address) {
        state->terminal_name = terminal.name;
    }
    return state;
}

void save_state(const RunContext& context, const Terminal& terminal,
                const std::optional<SyncState>& state)
{
    if (!state) {
        return;
    }
    // A failed save is logged, not thrown, so an action that already reached the terminal and the
    // service still reports its own result.
    try {
        write_state(context.state_folder(), terminal.device_id, *state);
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error saving sync state: ") + e.what());
    }
}

std::optional<std::int64_t> measured_offset(const terminal::TerminalFacts& facts)
{
    if (!facts.clock) {
        return std::nullopt;
    }
    return clock_offset_seconds(*facts.clock, facts.clock_asked, facts.clock_answered);
}

bool in_period(const terminal::PunchTime& time, const Period& period)
{
    // Both ends are inclusive: with day_end, 23:59:59 of the last day lies in the period.
    return time >= period.from && time <= period.to;
}

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break. A field that
// a spreadsheet would run as a formula gets a leading apostrophe, which shows it as text.
void put_field(std::string& out, std::string_view field)
{
    // Only the first character is checked: "=SUM(A1)" is written as '=SUM(A1) and "-5" as '-5.
    const bool formula = !field.empty() &&
                         std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
    // A field without a comma, quote or line break goes out unquoted, with the apostrophe still
    // added when it starts like a formula.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += formula ? "'" : "";
        out += field;
        return;
    }
    // The apostrophe goes inside the quotes so it stays part of the field: =a,b is written as
    // "'=a,b".
    out += formula ? "\"'" : "\"";
    for (const char c : field) {
        // Each quote is doubled: a"b becomes "a""b".
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

terminal::PunchTime day_start(std::chrono::year_month_day day)
{
    // Midnight local time, so a period starts at the day's first second.
    return {int(day.year()), int(unsigned(day.month())), int(unsigned(day.day())), 0, 0, 0};
}

terminal::PunchTime day_end(std::chrono::year_month_day day)
{
    return {int(day.year()), int(unsigned(day.month())), int(unsigned(day.day())), 23, 59, 59};
}

std::chrono::year_month_day today()
{
    // Today is read in local time, the same terms the punch times are compared in.
    const auto now = local_calendar_time(std::chrono::system_clock::now());
    return std::chrono::year_month_day{std::chrono::year{now.year},
                                       std::chrono::month{unsigned(now.month)},
                                       std::chrono::day{unsigned(now.day)}};
}

std::string period_text(const Period& period)
{
    // The result matches the shape of the period prefix the activity page strips, as in "Period
    // 2026-11-10 to 2026-11-17 | ".
    return calendar_text(period.from).substr(0, 10) + " to " +
           calendar_text(period.to).substr(0, 10);
}

// The terminal answering at the address of an export is the one the syncs on this computer read:
// at a remembered address another one (or one that cannot be told apart) is refused, since its
// punches would be exported as this terminal's; at the account's address it is warned of, as a
// sync warns, and exported.
void check_who_answers(const RunContext& context, const Terminal& terminal,
                       const std::optional<std::string>& serial)
{
    // Reads the state without holding anything itself; export_punches calls this from inside its
    // held session.
    const auto state = context.state_folder().empty()
                           ? std::nullopt
                           : read_state(context.state_folder(), terminal.device_id);
    // At the account's address a mismatch only warns, and the export goes on.
    if (!terminal.remembered_address) {
        if (state) {
            if (const auto warning = different_terminal_warning(terminal.ip, *state, serial)) {
                diagnostic_line(*warning);
            }
        }
        return;
    }
    // When both are kept, the last good sync's serial takes precedence over the last serial read.
    const std::optional<std::string> known =
        state ? (state->good_serial_number ? state->good_serial_number : state->serial_number)
              : std::nullopt;
    // With no serial known, nothing shows that the terminal is this one, so the export refuses
    // instead of guessing.
    if (!known) {
        throw Error("cannot tell whether the terminal at " + terminal.ip +
                    " is this one: no sync on this computer read its serial number; nothing "
                    "was exported");
    }
    if (!serial) {
        throw Error("the terminal at " + terminal.ip +
                    " does not tell its serial number, so it cannot be told from another; the "
                    "last sync on this computer read serial " +
                    *known + "; nothing was exported");
    }
    if (*serial != *known) {
        throw Error("a different terminal answers at " + terminal.ip + ": serial " + *serial +
                    ", where the last sync on this computer read serial " + *known +
                    "; nothing was exported");
    }
}

} // namespace

std::string offset_text(std::int64_t seconds)
{
    // The sign is dropped and ahead_or_behind gives the direction: below 120 the text is in
    // seconds, as in "45 s", and from 120 on span_text writes it.
    const std::int64_t size = seconds < 0 ? -seconds : seconds;
    return size < 120 ? std::to_string(size) + " s" : span_text(size);
}

const char* ahead_or_behind(std::int64_t seconds)
{
    // Zero counts as ahead.
    return seconds < 0 ? "behind" : "ahead";
}

ClockSetting set_terminal_clock(const RunContext& context, const APIService& service,
                                const std::string& token, const Terminal& terminal)
{
    const TerminalLogContext log_context(
        "#" + std::to_string(terminal.device_id) + " " + label(terminal), token);
    HeldSession session(context, terminal);
    ClockSetting setting;
    // The offset is read before the clock is set, so the entry can say how far off the clock was.
    setting.before = measured_offset(session.client().read_facts());
    // The terminal keeps whole seconds: the nearest one is the closest it can come.
    const auto now = std::chrono::system_clock::now() + std::chrono::milliseconds(500);
    if (!session.client().set_clock(local_calendar_time(now))) {
        throw Error("the terminal refused to set its clock");
    }
    // From here the clock is set: a read-back that fails still leaves the entry and the state.
    const std::string was = "was " + (setting.before ? offset_text(*setting.before) + " " +
                                                           ahead_or_behind(*setting.before)
                                                     : std::string("unreadable"));
    std::optional<terminal::TerminalFacts> after;
    // This default reason covers a read-back that answers but gives no clock.
    std::string read_back_failure = "the terminal did not tell its clock after it was set";
    try {
        after = session.client().read_facts();
        // finish sits inside the try, so a disconnect that fails after a good read still counts as
        // no read-back and clears after.
        session.finish();
    } catch (const std::exception& e) {
        after.reset();
        read_back_failure = std::string("the clock was set, but the terminal did not answer when "
                                        "it was read back: ") +
                            e.what();
    }
    const auto read_back = after ? measured_offset(*after) : std::nullopt;
    auto state = state_to_update(context, terminal);
    // Without a read-back, the stored offset is dropped rather than left at its old value, which
    // setting the clock has made wrong; the service still gets an entry.
    if (!read_back) {
        (void)service.store_log(token, "Clock Set " + terminal.ip, was + ", now not read back");
        if (state) {
            state->clock_offset_seconds.reset();
        }
        save_state(context, terminal, state);
        throw Error(read_back_failure);
    }
    setting.after = *read_back;
    // The entry gives only the size, as in "Set successfully: was 45 s behind, now 1 s";
    // "successfully" makes the activity page read it as a success.
    const std::int64_t off = setting.after < 0 ? -setting.after : setting.after;
    (void)service.store_log(token, "Clock Set " + terminal.ip,
                            "Set successfully: " + was + ", now " + std::to_string(off) + " s");
    if (state) {
        state->facts_at = std::chrono::system_clock::now();
        state->clock_offset_seconds = setting.after;
        // Only a serial that the terminal told replaces the stored one.
        if (after->serial_number) {
            state->serial_number = after->serial_number;
        }
    }
    save_state(context, terminal, state);
    // The entry and the state are saved before this check, so even a clock that did not take the
    // time is on record when this throws.
    if (off > clock_set_tolerance_seconds) {
        throw Error("the terminal did not take the new time: its clock is still " +
                    offset_text(setting.after) + " " + ahead_or_behind(setting.after));
    }
    diagnostic_line("Clock set: now " + std::to_string(off) + " s off");
    return setting;
}

Period period_of_days(std::chrono::year_month_day first, std::chrono::year_month_day last)
{
    return Period{day_start(first), day_end(last)};
}

Period export_period(std::optional<std::chrono::year_month_day> first,
                     std::optional<std::chrono::year_month_day> last)
{
    using std::chrono::sys_days;
    // With no last day it is today, and with no first day it is 30 days before the last: a last
    // day of 2026-11-30 gives 2026-10-31 to 2026-11-30, which is 31 days counting both ends.
    const auto end = last.value_or(today());
    const auto start =
        first.value_or(std::chrono::year_month_day{sys_days{end} - std::chrono::days(30)});
    return period_of_days(start, end);
}

std::string punches_csv(const std::vector<terminal::AttendanceRecord>& records,
                        const Period& period, const ExportedTerminal& terminal,
                        std::size_t& written)
{
    // Lines end in CRLF as RFC 4180 writes them, and the header is written even when no punch
    // falls in the period.
    std::string out = "user_id,timestamp,status,terminal_serial,terminal_address,terminal_name\r\n";
    // Reset here, so written counts only this call's rows in the period, whatever the caller
    // passed in.
    written = 0;
    for (const terminal::AttendanceRecord& record : records) {
        if (!in_period(record.time, period)) {
            continue;
        }
        put_field(out, record.user_id);
        out += ',';
        // The timestamp and status go out unquoted, since they come from calendar_text and a
        // number rather than free text.
        out += calendar_text(record.time);
        out += ',';
        out += std::to_string(record.status);
        out += ',';
        put_field(out, terminal.serial);
        out += ',';
        put_field(out, terminal.address);
        out += ',';
        put_field(out, terminal.name);
        out += "\r\n";
        ++written;
    }
    return out;
}

std::size_t export_punches(const RunContext& context, const Terminal& terminal,
                           const Period& period, const std::filesystem::path& file)
{
    std::vector<terminal::AttendanceRecord> records;
    terminal::TerminalFacts facts;
    {
        // The scope ends the session before the CSV is built and written, so the file is written
        // with the terminal released.
        HeldSession session(context, terminal);
        facts = session.client().read_facts();
        // The identity check comes before the punches are read, so a refused terminal is never
        // read.
        check_who_answers(context, terminal, facts.serial_number);
        records = session.client().read_attendance();
        session.finish();
    }
    std::size_t written = 0;
    // A terminal that does not tell its serial gets an empty serial column; at a remembered
    // address check_who_answers has already refused it.
    const std::string csv = punches_csv(
        records, period, {facts.serial_number.value_or(""), terminal.ip, terminal.name}, written);
    // Replacing the file atomically leaves either the old file or the whole new one.
    platform::replace_file_atomically(file, csv);
    diagnostic_line("Exported " + std::to_string(written) + " punches from " + period_text(period) +
                    " to " + file.string());
    return written;
}

std::size_t send_period(const RunContext& context, const APIService& service,
                        const std::string& token, const Terminal& terminal, const Period& period)
{
    const TerminalLogContext log_context(
        "#" + std::to_string(terminal.device_id) + " " + label(terminal), token);
    HeldSession session(context, terminal);
    // Read under the terminal's lock, written back before it is let go.
    auto state = state_to_update(context, terminal);
    const terminal::TerminalFacts facts = session.client().read_facts();
    const auto records = session.client().read_attendance();
    if (state) {
        keep_session_facts(session.client(), facts, *state);
    }
    session.finish();
    // Now is taken in local calendar terms, the same terms as the punch times.
    const terminal::PunchTime now = local_calendar_time(std::chrono::system_clock::now());
    const auto sent = [&](const terminal::AttendanceRecord& record) {
        // A punch is sent when it lies in the period and is not dated too far ahead of now; a
        // punch in the period that fails only the second test is counted as held back.
        return in_period(record.time, period) && !dated_too_far_ahead(record.time, now);
    };
    const auto to_send =
        static_cast<std::size_t>(std::count_if(records.begin(), records.end(), sent));
    std::size_t held_back = 0;
    // The body is sized with the count taken above.
    AttendanceBody body(to_send);
    for (const terminal::AttendanceRecord& record : records) {
        if (sent(record)) {
            add_punch(body, record);
        } else if (in_period(record.time, period)) {
            ++held_back;
        }
    }
    if (held_back > 0) {
        diagnostic_line("Held back " + std::to_string(held_back) + " punches dated in the future");
    }
    SyncState outcome;
    // An empty period is no error: nothing is sent, and the span is still marked as sent below.
    if (to_send == 0) {
        diagnostic_line("No punches from " + period_text(period) + " on " + terminal.ip + ".");
    } else {
        deliver_punches(service, token, terminal.ip, std::move(body), outcome,
                        "Period " + period_text(period) + " | ");
        // Delivery reports its failure through outcome.error, and it is thrown here before the
        // state is saved, so the span is not marked as sent.
        if (!outcome.error.empty()) {
            throw Error(outcome.error);
        }
    }
    // Only the part up to now is marked: a period from 2026-11-01 to 2026-11-30 sent on 2026-11-20
    // at 10:00 marks 2026-11-01 00:00:00 up to that moment, and a period that lies wholly in the
    // future marks nothing.
    if (state && period.from <= now) {
        add_sent_span(*state, period.from, std::min(period.to, now));
    }
    save_state(context, terminal, state);
    return to_send;
}

Terminal terminal_of(const DeviceRecord& device)
{
    // An address with a fault text is refused even when present, and the thrown text is the
    // record's own fault text.
    if (!device.address || !device.address_fault.empty()) {
        throw Error(device.address_fault);
    }
    if (!device.port) {
        throw Error(device.port_fault);
    }
    // A record without an id gets device id 0, which state_to_update treats as keeping no state.
    return Terminal{device.id.value_or(0), *device.address, *device.port, device.name};
}

Json terminal_details(const std::filesystem::path& state_folder, long long device_id)
{
    // Every key is present from the start, null or empty, so the JSON has one shape with or
    // without a state file.
    Json details{{"device_id", device_id},        {"terminal", nullptr},    {"facts", nullptr},
                 {"last_sync", nullptr},          {"syncs", Json::array()}, {"unsent", nullptr},
                 {"different_terminal", nullptr}, {"left_alone", nullptr}};
    std::string left_alone;
    // read_state fills left_alone when it leaves a state file alone, and that text is reported
    // even when no state comes back.
    const auto state =
        state_folder.empty() ? std::nullopt : read_state(state_folder, device_id, left_alone);
    if (!left_alone.empty()) {
        details["left_alone"] = left_alone;
    }
    if (!state) {
        return details;
    }
    details["terminal"] = state->terminal;
    details["facts"] = facts_json(*state);
    // last_sync appears only after a real sync; a state created by an action has synced set to
    // false.
    if (state->synced) {
        details["last_sync"] = last_sync_json(*state);
    }
    if (state->unsent) {
        details["unsent"] = Json{{"from", calendar_text(state->unsent->from)},
                                 {"to", calendar_text(state->unsent->to)},
                                 {"punches", state->unsent->punches}};
    }
    if (state->replaced) {
        details["different_terminal"] =
            Json{{"serial_number", state->replaced->serial_number},
                 {"previous_serial_number", state->replaced->previous_serial_number},
                 {"previous_seen_at", utc_text(state->replaced->previous_seen_at)}};
    }
    // syncs lists the history in the order the state keeps it.
    for (const SyncHistoryEntry& entry : state->history) {
        details["syncs"].push_back(Json{{"started_at", utc_text(entry.started_at)},
                                        {"outcome", outcome_name(entry.ok, entry.incomplete)},
                                        {"records_sent", entry.records_sent},
                                        {"duration_ms", entry.duration.count()}});
    }
    return details;
}

Period default_send_period(const std::filesystem::path& state_folder, long long device_id,
                           std::chrono::system_clock::time_point now)
{
    const auto state = state_folder.empty() ? std::nullopt : read_state(state_folder, device_id);
    // An unsent gap that a sync found is offered first.
    if (state && state->unsent) {
        return Period{state->unsent->from, state->unsent->to};
    }
    // Otherwise the period is the 30 days before the last 30: with now at 2026-11-30 14:00, that
    // is 2026-10-01 14:00 to 2026-10-31 14:00.
    const terminal::PunchTime window_start = local_calendar_time(now - std::chrono::days(30));
    const terminal::PunchTime before = local_calendar_time(now - std::chrono::days(60));
    return Period{before, window_start};
}

void confirm_replaced_terminal(const RunContext& context, const Terminal& terminal)
{
    // connect is never called here; the client serves only to take the hold, so the mark is
    // cleared under the terminal's lock.
    terminal::TerminalClient client(sync_session_options(terminal.ip, terminal.port));
    const TerminalHold hold = hold_terminal_for(context, client, terminal.ip, terminal.port);
    auto state = state_to_update(context, terminal);
    // Without a state or without a replaced mark, nothing is written.
    if (!state || !state->replaced) {
        return;
    }
    // Only the replaced mark is removed; the rest of the state is written back as it was read.
    state->replaced.reset();
    save_state(context, terminal, state);
}

} // namespace velkora::actions
