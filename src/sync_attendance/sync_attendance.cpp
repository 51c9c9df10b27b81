#include "sync_attendance/sync_attendance.h"

#include "api_service/api_service.h"
#include "api_service/http_transport.h"
#include "api_service/service_documents.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "common/utf8.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"
#include "sync_attendance/sync_state.h"
#include "sync_attendance/sync_steps.h"
#include "terminal/punch_time_text.h"
#include "terminal/terminal_client.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velkora {
namespace {

using terminal::AttendanceRecord;
using terminal::PunchTime;

constexpr auto terminal_timeout = std::chrono::seconds(15);
constexpr auto sync_window = std::chrono::days(30);
// The longest one read of a terminal's records may take. A table of 100 000 punches is about
// 5 MB and comes in seconds over a LAN, or in a few minutes over a slow link; a peer still
// sending after this is trickling, and the next scheduled run must not find this one going.
constexpr auto terminal_read_limit = std::chrono::minutes(10);

// How far past this computer's clock a punch may be dated and still be sent: a terminal's clock
// a little ahead gives punches that belong in the window. One dated later comes from a clock that
// is wrong; it stays on the terminal, and is sent once its date falls inside the window.
constexpr std::int64_t future_allowance_seconds = 24 * 3600;
// A terminal clock further off than this stamps punches with times that are plainly wrong.
constexpr std::int64_t wrong_clock_seconds = 3600;

// The longest escaped address kept whole in a lock file's name.
constexpr std::size_t max_lock_name_address = 160;

// The first moment of the window in the terminal's terms (local wall-clock time), and whether
// the clock read a fraction of a second, which pushes the start past its own whole second.
struct WindowStart
{
    PunchTime whole;
    bool has_fraction = false;

    [[nodiscard]] bool contains(const PunchTime& time) const
    {
        return time > whole || (time == whole && !has_fraction);
    }
};

WindowStart window_start(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    const PunchTime local = local_calendar_time(now);
    const year_month_day today{year{local.year}, month{unsigned(local.month)},
                               day{unsigned(local.day)}};
    const year_month_day start_day{sys_days{today} - sync_window};
    WindowStart start;
    start.whole = PunchTime{int(start_day.year()),
                            int(unsigned(start_day.month())),
                            int(unsigned(start_day.day())),
                            local.hour,
                            local.minute,
                            local.second};
    start.has_fraction = now != floor<seconds>(now);
    return start;
}

// The punches to send, written into the upload's body as they are found, and those held back
// because they are dated too far in the future.
struct KeptPunches
{
    AttendanceBody body;
    std::size_t held_back = 0;
    std::int64_t newest_ahead = 0; ///< seconds the latest held-back punch is past the clock
};

// The calendar time `seconds` after 1970-01-01 00:00:00: the inverse of calendar_seconds.
PunchTime calendar_time_at(std::int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    return PunchTime{
        int(date.year()),          int(unsigned(date.month())), int(unsigned(date.day())),
        int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
}

KeptPunches punches_to_send(const std::vector<AttendanceRecord>& records, const WindowStart& start,
                            const PunchTime& now)
{
    const std::int64_t now_seconds = calendar_seconds(now);
    // Real calendar times order as their seconds do, so each punch is compared as it is.
    const PunchTime latest = calendar_time_at(now_seconds + future_allowance_seconds);
    const auto sent = [&](const AttendanceRecord& record) {
        return record.time <= latest && start.contains(record.time);
    };
    KeptPunches kept{AttendanceBody(
        static_cast<std::size_t>(std::count_if(records.begin(), records.end(), sent)))};
    for (const AttendanceRecord& record : records) {
        if (record.time > latest) {
            ++kept.held_back;
            kept.newest_ahead =
                std::max(kept.newest_ahead, calendar_seconds(record.time) - now_seconds);
        } else if (start.contains(record.time)) {
            add_punch(kept.body, record);
        }
    }
    return kept;
}

// The line that says why punches were held back: the terminal's clock when it was measured that
// far ahead, else how far ahead the newest of them is dated.
std::string held_back_line(const KeptPunches& kept, const std::optional<std::int64_t>& offset)
{
    std::string line =
        "Held back " + std::to_string(kept.held_back) + " punches dated in the future: ";
    if (offset && *offset > future_allowance_seconds) {
        return line + "the terminal's clock is " + span_text(*offset) + " ahead";
    }
    return line + "the newest is dated " + span_text(kept.newest_ahead) +
           " ahead of this computer's clock";
}

// Warns of a terminal clock that is plainly wrong: its punches carry wrong times, and may fall
// outside the window or be held back.
void warn_of_wrong_clock(const std::string& ip, const std::optional<std::int64_t>& offset)
{
    if (!offset || (*offset >= -wrong_clock_seconds && *offset <= wrong_clock_seconds)) {
        return;
    }
    diagnostic_line("Warning " + ip + ": the terminal's clock is " +
                    span_text(*offset < 0 ? -*offset : *offset) + " " +
                    (*offset < 0 ? "behind" : "ahead") + "; its punch times are wrong");
}

void report_sync_error(const APIService& service, const std::string& token, const std::string& ip,
                       const std::string& failure);

// Sends the punches of `body` and records how the service answered; the entry's detail starts
// with `entry_prefix`. A 2xx whose envelope says no is a failure like any other: the punches
// were not taken.
void deliver(const APIService& service, const std::string& token, const std::string& ip,
             AttendanceBody body, SyncState& state, const std::string& entry_prefix = {})
{
    const std::size_t items = body.items();
    const std::string count = std::to_string(items);
    diagnostic_line("Sending " + count + " logs to server...");
    const ServiceAnswer answer = service.upload_attendance_logs(std::move(body));
    const std::string code = std::to_string(answer.status);
    if (const auto refused = upload_refusal(answer)) {
        diagnostic_line("Server Response Code: " + code);
        state.upload_status = static_cast<int>(answer.status);
        state.error = *refused;
        report_sync_error(service, token, ip, *refused);
        return;
    }
    (void)service.store_log(token, "Sync " + ip + " (" + count + " records)",
                            entry_prefix + "Status: " + code +
                                " | Response: " + body_for_entry(answer.body));
    diagnostic_line("Server Response Code: " + code);
    state.upload_status = static_cast<int>(answer.status);
    if (answer.accepted()) {
        state.records_uploaded = items;
        diagnostic_line("Sync Success! Data successfully reached the server.");
    } else {
        state.error = "the service answered the upload with status " + code;
        diagnostic_line("Sync Failed! Server returned: " + body_for_line(answer.body));
    }
}

// Punches per day over the last 30 days of what was read (or over the days since the oldest
// punch read, when the terminal holds less than 30 days), for the forecast of a full log.
double punches_per_day(const std::vector<AttendanceRecord>& records, const WindowStart& start,
                       const PunchTime& now)
{
    std::size_t count = 0;
    std::optional<PunchTime> oldest;
    for (const AttendanceRecord& record : records) {
        if (start.contains(record.time) && record.time <= now) {
            ++count;
            oldest = oldest ? std::min(*oldest, record.time) : record.time;
        }
    }
    if (count == 0) {
        return 0.0;
    }
    constexpr double day_seconds = 86400.0;
    const double span = double(calendar_seconds(now) - calendar_seconds(*oldest)) / day_seconds;
    return double(count) / std::clamp(span, 1.0, 30.0);
}

void keep_facts(const terminal::TerminalFacts& facts, SyncState& state)
{
    state.facts_at = std::chrono::system_clock::now();
    state.serial_number = facts.serial_number;
    state.firmware = facts.firmware;
    state.clock_offset_seconds.reset();
    if (facts.clock) {
        state.clock_offset_seconds =
            clock_offset_seconds(*facts.clock, facts.clock_asked, facts.clock_answered);
    }
}

void keep_read_summary(const terminal::TerminalClient& client, SyncState& state)
{
    if (const auto summary = client.last_read()) {
        state.users = summary->users;
        state.records = summary->records;
        state.record_capacity = summary->record_capacity;
        state.records_free = summary->records_free;
        state.skipped_unreadable = summary->skipped_unreadable;
    }
}

std::string date_text(const PunchTime& time)
{
    return calendar_text(time).substr(0, 10);
}

// After a good sync: the punches the terminal holds that no sync from this computer sent. When
// the window starts after the end of what was sent before (the terminal could not be synced for
// longer than the window), the punches in between are counted and kept in the state until a
// sent span covers them. The first sync on this computer tells once how many older punches the
// terminal holds.
void note_unsent_punches(const std::vector<AttendanceRecord>& records, const WindowStart& start,
                         const std::string& ip, const RunContext& context, SyncState& state)
{
    if (context.state_folder().empty()) {
        return; // nothing is remembered of earlier syncs
    }
    const std::int64_t window = calendar_seconds(start.whole);
    if (state.sent_spans.empty()) {
        const auto older =
            std::count_if(records.begin(), records.end(),
                          [&start](const AttendanceRecord& r) { return r.time < start.whole; });
        if (older > 0) {
            diagnostic_line("The terminal at " + ip + " holds " +
                            plural(older, "punch", "punches") +
                            " older than the last 30 days: to send them, use Send punches from "
                            "a period");
        }
        return;
    }
    std::optional<PunchTime> sent_until;
    for (const SentSpan& span : state.sent_spans) {
        if (calendar_seconds(span.from) <= window && window <= calendar_seconds(span.to) + 1) {
            return; // the window goes on from what was sent
        }
        if (calendar_seconds(span.to) < window) {
            sent_until = span.to;
        }
    }
    if (!sent_until) {
        return;
    }
    UnsentGap gap{*sent_until, start.whole, 0};
    gap.punches = static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&gap](const AttendanceRecord& r) {
            return r.time > gap.from && r.time < gap.to;
        }));
    if (gap.punches == 0) {
        return;
    }
    state.unsent = gap;
    diagnostic_line("Found " + std::to_string(gap.punches) + " punches from " +
                    date_text(gap.from) + " to " + date_text(gap.to) +
                    " that were never sent: use Send punches from a period");
}

// Warns of a terminal at this address that is not the one the last good sync read, and keeps
// that in the state until the operator confirms it. Its punches are real: they are sent.
void note_terminal_change(const std::string& ip, SyncState& state)
{
    const auto warning = different_terminal_warning(ip, state, state.serial_number);
    if (!warning) {
        return;
    }
    if (state.replaced && state.replaced->serial_number == *state.serial_number) {
        return; // told already
    }
    const TimePoint seen = state.last_ok_at.value_or(state.started_at);
    state.replaced = ReplacedTerminal{*state.serial_number, *state.good_serial_number, seen};
    diagnostic_line(*warning);
}

// The line and the activity-log entry of a terminal whose sync failed.
void report_sync_error(const APIService& service, const std::string& token, const std::string& ip,
                       const std::string& failure)
{
    diagnostic_line("Error during sync " + ip + ": " + failure);
    (void)service.store_log(token, "Sync Error " + ip, failure);
}

// Steps from connecting to delivering; sets `connected` once the terminal has accepted us.
void read_and_deliver(terminal::TerminalClient& client, bool& connected, const APIService& service,
                      const std::string& token, const std::string& ip, const RunContext& context,
                      SyncState& state)
{
    diagnostic_line("Connecting to " + ip + "...");
    client.connect();
    connected = true;
    diagnostic_line("Connected! Fetching logs...");
    state.transport = std::string(client.transport());
    keep_facts(client.read_facts(), state);
    note_terminal_change(ip, state);
    warn_of_wrong_clock(ip, state.clock_offset_seconds);
    const auto records = client.read_attendance();
    keep_read_summary(client, state);
    if (const auto summary = client.last_read()) {
        state.records_missing = summary->records_missing; // the client said so as a warning
    }
    if (const std::size_t skipped = client.skipped_records(); skipped > 0) {
        diagnostic_line("Skipped " + std::to_string(skipped) + " unreadable records");
        if (records.empty()) {
            throw Error("none of the " + std::to_string(skipped) +
                        " records the terminal holds could be read");
        }
    }
    const auto now = context.now();
    const WindowStart start = window_start(now);
    state.records_read = records.size();
    state.punches_per_day = punches_per_day(records, start, local_calendar_time(now));
    KeptPunches kept = punches_to_send(records, start, local_calendar_time(now));
    state.records_held_back = kept.held_back;
    if (kept.held_back > 0) {
        diagnostic_line(held_back_line(kept, state.clock_offset_seconds));
    }
    state.records_kept = kept.body.items();
    if (state.records_kept == 0) {
        diagnostic_line("No logs found for " + ip + " in the last 30 days.");
    } else {
        deliver(service, token, ip, std::move(kept.body), state);
    }
    if (state.error.empty()) {
        note_unsent_punches(records, start, ip, context, state);
        add_sent_span(state, start.whole, local_calendar_time(now));
        if (state.serial_number) {
            state.good_serial_number = state.serial_number;
        }
    }
}

// Where one sync records how it went, and since when it runs.
struct StateRecord
{
    std::filesystem::path folder;
    std::optional<long long> id;
    std::string terminal; ///< "{ip}:{port}" as the heading shows it
    std::chrono::system_clock::time_point started;
    std::chrono::steady_clock::time_point began;
    std::optional<std::string> name{}; ///< the device's name on the account, when known

    /// The state this sync starts from: the terminal's facts and last good sync carried over.
    [[nodiscard]] SyncState read() const;
    /// Records how the sync ended.
    void write(SyncState& state, const std::string& token) const;
    /// Records a sync that ended before it could hold the terminal.
    void write_failure(const std::string& error, const std::string& token) const;
};

// Holds the terminal for this sync, waiting while another sync has it: one lock per address the
// terminal's session may go to, so that every spelling of one address (a name, a short form)
// meets the same lock. The locks are taken in the order of their names, so that two syncs that
// share some of them never each hold one that the other waits for. Throws Error when one is
// still held after the wait, or when a lock file cannot be opened. A lock file or folder that is
// not the user's own is left alone, said once, and the sync goes on without that lock. A run
// without a data folder takes no locks.
std::vector<std::unique_ptr<platform::FileLock>>
hold_terminal(const RunContext& context, const std::vector<std::string>& addresses,
              const std::string& ip, int port)
{
    const auto folder = context.lock_folder();
    if (folder.empty()) {
        return {};
    }
    const std::chrono::milliseconds wait = context.lock_wait;
    std::vector<std::string> names;
    for (const std::string& address : addresses) {
        names.push_back(terminal_lock_name(address, port));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::unique_ptr<platform::FileLock>> held;
    for (const std::string& name : names) {
        const auto left = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()));
        std::unique_ptr<platform::FileLock> lock;
        try {
            lock = platform::lock_file(folder / name, left);
        } catch (const platform::UnsafeFileError& e) {
            // A planted lock file is not touched; this sync goes on without that lock.
            platform::report_left_alone(e.path(), e.problem());
            continue;
        }
        if (!lock) {
            throw Error("another sync of this terminal (" + ip + ":" + std::to_string(port) +
                        ") is still running after waiting " + http::describe_duration(wait));
        }
        held.push_back(std::move(lock));
    }
    return held;
}

void sync_session(const RunContext& context, const APIService& service, const std::string& token,
                  const std::string& ip, int port, const StateRecord& record)
{
    terminal::TerminalClient client(terminal::SessionOptions{
        .address = ip,
        .port = port,
        .timeout = terminal_timeout,
        .on_warning =
            [&ip](std::string_view text) {
                diagnostic_line("Warning " + ip + ": " + std::string(text));
            },
        .read_limit = terminal_read_limit});
    // One sync at a time per terminal, across processes: many terminals take one session at a
    // time and refuse, or break, a second one. Held from the read of the terminal's state to its
    // write, so that a sync that waited here starts from the state of the one before it.
    std::vector<std::unique_ptr<platform::FileLock>> terminal_held;
    try {
        terminal_held = hold_terminal(context, client.resolve(), ip, port);
    } catch (const std::exception& e) {
        report_sync_error(service, token, ip, e.what());
        record.write_failure(e.what(), token);
        return;
    }
    SyncState state = record.read();
    bool connected = false;
    try {
        read_and_deliver(client, connected, service, token, ip, context, state);
    } catch (const std::exception& e) {
        state.error = e.what();
        report_sync_error(service, token, ip, e.what());
    }
    try {
        if (connected) {
            client.disconnect();
            diagnostic_line("Disconnected from " + ip + ".");
        }
    } catch (const std::exception& e) {
        if (state.error.empty()) {
            state.error = e.what();
        }
        diagnostic_line("Connection Error " + ip + ": " + e.what());
    }
    record.write(state, token);
}

// The state this sync starts from: the terminal's facts and last good sync carried over.
SyncState begin_state(const std::filesystem::path& folder, std::optional<long long> id,
                      std::chrono::system_clock::time_point now)
{
    SyncState state;
    if (!folder.empty() && id) {
        if (auto previous = read_state(folder, *id)) {
            state = std::move(*previous);
        }
    }
    state.synced = true;
    state.started_at = now;
    state.ok = false;
    state.error.clear();
    state.records_read = state.records_kept = state.records_uploaded = 0;
    state.skipped_unreadable = state.records_held_back = state.records_missing = 0;
    state.upload_status.reset();
    return state;
}

// Records how the sync ended; a state that cannot be written costs only a diagnostic line.
void finish_state(const std::filesystem::path& folder, std::optional<long long> id,
                  SyncState& state, const std::string& token,
                  std::chrono::steady_clock::time_point began)
{
    if (folder.empty() || !id) {
        return;
    }
    state.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    state.ok = state.error.empty();
    // The failure may quote a peer (an error page, a terminal's text): valid UTF-8 before it is
    // kept, so that a failed run is always recorded.
    state.error = valid_utf8(without_secret(state.error, token));
    if (state.ok) {
        state.last_ok_at = state.started_at;
    }
    add_to_history(state);
    try {
        write_state(folder, *id, state);
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error saving sync state: ") + e.what());
    }
}

SyncState StateRecord::read() const
{
    SyncState state = begin_state(folder, id, started);
    state.terminal = terminal;
    if (name) {
        state.terminal_name = name;
    }
    return state;
}

void StateRecord::write(SyncState& state, const std::string& token) const
{
    finish_state(folder, id, state, token, began);
}

void StateRecord::write_failure(const std::string& error, const std::string& token) const
{
    SyncState state = read();
    state.error = error;
    write(state, token);
}

// How the log file names the terminal of a device record.
std::string terminal_label(const DeviceRecord& device, const std::string& ip,
                           const std::string& port)
{
    return (device.id ? "#" + std::to_string(*device.id) + " " : std::string()) + ip + ":" + port;
}

// The port as the heading shows it: the number in use, or the value as the record gives it.
std::string port_text(const DeviceRecord& device)
{
    return device.port ? std::to_string(*device.port) : device.port_text.value_or("");
}

} // namespace

void sync_device(const RunContext& context, const APIService& service, const std::string& token,
                 const DeviceRecord& device)
{
    const auto began = std::chrono::steady_clock::now();
    const auto started = context.now();
    const std::string ip = device.address.value_or("");
    const std::string port = port_text(device);
    const std::string failure =
        device.address_fault.empty() ? device.port_fault : device.address_fault;
    const TerminalLogContext log_context(terminal_label(device, ip, port), token);
    const StateRecord record{
        context.state_folder(), device.id, ip + ":" + port, started, began, device.name};
    diagnostic_line("--- Syncing Device: " + record.terminal + " ---");
    if (!failure.empty()) {
        report_sync_error(service, token, ip, failure);
        record.write_failure(failure, token);
        return;
    }
    try {
        sync_session(context, service, token, ip, *device.port, record);
    } catch (const std::exception& e) {
        // Only the session's creation gets here, before the sync has read or written any state.
        diagnostic_line("Connection Error " + ip + ": " + e.what());
        record.write_failure(e.what(), token);
    }
}

void run_sync_process(const RunContext& context, const APIService& service,
                      const std::string& token, const DeviceRecord& device)
{
    sync_device(context, service, token, device);
}

void record_sync_failure(const RunContext& context, long long device_id, const std::string& token,
                         const std::string& failure)
{
    const auto began = std::chrono::steady_clock::now();
    const auto folder = context.state_folder();
    SyncState state = begin_state(folder, device_id, context.now());
    state.error = failure;
    finish_state(folder, device_id, state, token, began);
}

namespace {

// Syncs the records up to `parallelism` at a time, this thread taking part. A failure that
// leaves sync_device stops handing out records and is thrown once all threads are done.
void sync_all(const RunContext& context, const APIService& service, const std::string& token,
              const std::vector<DeviceRecord>& devices, int parallelism)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex failure_mutex;
    std::optional<std::string> failure;
    const auto work = [&] {
        while (!stopped) {
            const std::size_t index = next++;
            if (index >= devices.size()) {
                return;
            }
            try {
                sync_device(context, service, token, devices[index]);
            } catch (const std::exception& e) {
                const std::lock_guard lock(failure_mutex);
                failure = failure.value_or(e.what());
                stopped = true;
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                failure = failure.value_or("unknown failure");
                stopped = true;
            }
        }
    };
    const auto helpers =
        std::min<std::size_t>(static_cast<std::size_t>(clamp_sync_parallelism(parallelism)),
                              devices.size()) -
        (devices.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads than asked for: the others share the work
        }
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failure) {
        throw Error(*failure);
    }
}

// The records to sync: all but those whose id the account gives to more than one terminal,
// which are said, recorded in their state, and left out, so that the others are synced.
std::vector<DeviceRecord> without_ids_listed_twice(const RunContext& context,
                                                   const std::string& token,
                                                   std::vector<DeviceRecord> devices)
{
    std::vector<long long> refused;
    for (const DeviceRecord& device : devices) {
        if (!device.id || std::find(refused.begin(), refused.end(), *device.id) != refused.end()) {
            continue;
        }
        std::vector<DeviceRecord> same_id;
        std::copy_if(devices.begin(), devices.end(), std::back_inserter(same_id),
                     [&](const DeviceRecord& other) { return other.id == device.id; });
        if (const std::string twice = listed_more_than_once(same_id); !twice.empty()) {
            refused.push_back(*device.id);
            const TerminalLogContext log_context("#" + std::to_string(*device.id), token);
            diagnostic_line("Error: " + twice);
            record_sync_failure(context, *device.id, token, twice);
        }
    }
    std::erase_if(devices, [&](const DeviceRecord& device) {
        return device.id && std::find(refused.begin(), refused.end(), *device.id) != refused.end();
    });
    return devices;
}

} // namespace

void run_sync_process(const RunContext& context, const APIService& service,
                      const std::string& token, int parallelism)
{
    const TerminalLogContext log_context("", token);
    try {
        sync_all(
            context, service, token,
            without_ids_listed_twice(context, token, device_records(service.get_settings(token))),
            parallelism);
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error fetching settings: ") + e.what());
    }
}

std::string terminal_lock_name(std::string_view address, long long port)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            escaped += c;
        } else if (c >= 'A' && c <= 'Z') {
            escaped += static_cast<char>(c - 'A' + 'a');
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0F];
        }
    }
    if (escaped.size() > max_lock_name_address) {
        // FNV-1a over the address as written, so that long names stay apart.
        std::uint64_t hash = 14695981039346656037ULL;
        for (const char c : address) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        escaped.resize(max_lock_name_address - 17);
        escaped += '~';
        for (int shift = 60; shift >= 0; shift -= 4) {
            escaped += hex[(hash >> shift) & 0x0F];
        }
    }
    return "terminal-" + escaped + "-" + std::to_string(port) + ".lock";
}

// The steps the operator's actions share with the sync.

std::optional<std::string> different_terminal_warning(const std::string& ip, const SyncState& state,
                                                      const std::optional<std::string>& serial)
{
    if (!serial || !state.good_serial_number || *serial == *state.good_serial_number) {
        return std::nullopt;
    }
    const TimePoint seen = state.last_ok_at.value_or(state.started_at);
    return "Warning " + ip + ": a different terminal answers here: serial " + *serial + ", until " +
           date_text(local_calendar_time(seen)) + " serial " + *state.good_serial_number;
}

terminal::SessionOptions sync_session_options(const std::string& ip, int port)
{
    return terminal::SessionOptions{.address = ip,
                                    .port = port,
                                    .timeout = terminal_timeout,
                                    .on_warning =
                                        [ip](std::string_view text) {
                                            diagnostic_line("Warning " + ip + ": " +
                                                            std::string(text));
                                        },
                                    .read_limit = terminal_read_limit};
}

TerminalHold hold_terminal_for(const RunContext& context, terminal::TerminalClient& client,
                               const std::string& ip, int port)
{
    return hold_terminal(context, client.resolve(), ip, port);
}

void keep_session_facts(const terminal::TerminalClient& client,
                        const terminal::TerminalFacts& facts, SyncState& state)
{
    state.transport = std::string(client.transport());
    keep_facts(facts, state);
    keep_read_summary(client, state);
}

void add_punch(AttendanceBody& body, const AttendanceRecord& record)
{
    char timestamp[terminal::punch_time_text_room];
    body.add(record.user_id,
             std::string_view(timestamp, terminal::write_punch_time(timestamp, record.time)),
             record.status);
}

bool dated_too_far_ahead(const PunchTime& time, const PunchTime& now)
{
    return calendar_seconds(time) - calendar_seconds(now) > future_allowance_seconds;
}

void deliver_punches(const APIService& service, const std::string& token, const std::string& ip,
                     AttendanceBody body, SyncState& state, const std::string& entry_prefix)
{
    deliver(service, token, ip, std::move(body), state, entry_prefix);
}

} // namespace velkora
