/*
 * Keeps watch over one data folder's terminals and reports on them. Files in the watch folder are
 * shared by all callers: watch.json holds the memory, switched-off.json the operator's Auto Sync
 * switches, watcher.pid the running process id, and "stop" a stop request; a lock file in the lock
 * folder marks the running watcher. run_watch holds that lock and calls Watcher::round once per
 * round_period until a signal arrives or the stop file appears. Each round may refresh the
 * service's terminal list, then gathers facts, updates the alert book, sends pending events and
 * writes the memory back. status_report gathers the same facts from a fresh read of the memory but
 * never writes it.
 */
#include "keep_watch/keep_watch.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "auto_sync/auto_sync.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "main/config_file.h"
#include "main/health_texts.h"
#include "main/run_records.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"
#include "platform/task_scheduler.h"
#include "sync_attendance/sync_state.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace velkora::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Caps the bytes read from watch.json and switched-off.json at 4 MiB (4,194,304 bytes).
constexpr std::size_t max_memory_bytes = 4 * 1024 * 1024;
// The pid file only ever holds a decimal process id, so 64 bytes is ample.
constexpr std::size_t max_pid_file_bytes = 64;
// Caps every id set and terminal list taken from a file or from the service, so an oversized input
// cannot make any of them grow past 10,000 entries.
constexpr std::size_t max_listed_terminals = 10'000;
// State files are named "terminal-{id}.json"; state_file_ids strips this prefix and suffix to get
// the id.
constexpr const char* state_prefix = "terminal-";
constexpr const char* state_suffix = ".json";

fs::path memory_file(const RunContext& context)
{
    return watch_folder(context) / "watch.json";
}

fs::path pid_file(const RunContext& context)
{
    return watch_folder(context) / "watcher.pid";
}

fs::path switched_off_file(const RunContext& context)
{
    return watch_folder(context) / "switched-off.json";
}

// Returns an empty set when the file is missing or unreadable, is not valid JSON, or is not an
// array. Non-integer entries are skipped, and duplicates collapse into one entry, so they do not
// count toward the cap.
std::set<long long> switched_off(const RunContext& context)
{
    std::set<long long> ids;
    const auto read = platform::read_private_file(switched_off_file(context), max_memory_bytes);
    if (!read.bytes) {
        return ids;
    }
    try {
        const Json json = read_json(*read.bytes);
        if (json.is_array()) {
            for (const Json& id : json) {
                if (id.is_number_integer() && ids.size() < max_listed_terminals) {
                    ids.insert(id.get<long long>());
                }
            }
        }
    } catch (const std::exception&) {
    }
    return ids;
}

fs::path stop_file(const RunContext& context)
{
    return watch_folder(context) / "stop";
}

// The lock lives in the context's lock folder rather than the watch folder; run_watch and
// watcher_running must agree on this path.
fs::path lock_path(const RunContext& context)
{
    return context.lock_folder() / "watcher.lock";
}

std::int64_t epoch_seconds(TimePoint at)
{
    return duration_cast<seconds>(at.time_since_epoch()).count();
}

// Times are stored as whole epoch seconds. A missing field, or one of any other JSON type, reads
// as "never" (nullopt) rather than failing the whole read.
std::optional<TimePoint> time_field(const Json& object, const char* name)
{
    const auto field = object.find(name);
    if (field == object.end() || !field->is_number_integer()) {
        return std::nullopt;
    }
    return TimePoint(seconds(field->get<std::int64_t>()));
}

std::string text_field(const Json& object, const char* name)
{
    const auto field = object.find(name);
    return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

// Gives 0 for a missing or non-integer field, so a listed terminal without an id comes back with
// device id 0.
long long whole_field(const Json& object, const char* name)
{
    const auto field = object.find(name);
    return field != object.end() && field->is_number_integer() ? field->get<long long>() : 0;
}

long long process_id()
{
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

// "2026-12-17 14:05:00" in local time.
std::string local_text(TimePoint at)
{
    return calendar_text(local_calendar_time(at));
}

// The address part of a state's "{ip}:{port}".
std::string address_of(const std::string& terminal)
{
    const auto colon = terminal.rfind(':');
    return colon == std::string::npos ? terminal : terminal.substr(0, colon);
}

int port_of(const std::string& terminal)
{
    const auto colon = terminal.rfind(':');
    if (colon == std::string::npos) {
        return 0;
    }
    try {
        const int port = std::stoi(terminal.substr(colon + 1));
        return port >= 1 && port <= 65535 ? port : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// The newest word on the stored sign-in: the watcher's own question, or a sync that was
// refused (or that went well, which it could not have without the sign-in).
bool sign_in_refused(const WatchMemory& memory, const std::vector<WatchedTerminal>& terminals)
{
    // Starts from the memory's own answer. A sync that failed for some other reason says nothing
    // about the sign-in and is skipped. Only a strictly later start replaces the answer. Example:
    // memory refused at 10:00, and a sync that went well at 10:05 makes the result false.
    std::optional<TimePoint> newest = memory.sign_in_checked_at;
    bool refused = memory.sign_in_refused.value_or(false);
    for (const WatchedTerminal& t : terminals) {
        const SyncState* synced = last_sync(t);
        if (synced == nullptr) {
            continue;
        }
        const bool this_refused = is_sign_in_refusal(synced->error);
        if (!this_refused && !synced->ok) {
            continue;
        }
        if (!newest || synced->started_at > *newest) {
            newest = synced->started_at;
            refused = this_refused;
        }
    }
    return refused;
}

} // namespace

fs::path watch_folder(const RunContext& context)
{
    // An empty data folder gives an empty path; every caller that writes checks data_folder before
    // using it.
    return context.data_folder.empty() ? fs::path() : context.data_folder / "watch";
}

WatchMemory read_memory(const RunContext& context)
{
    WatchMemory memory;
    if (context.data_folder.empty()) {
        return memory;
    }
    const auto read = platform::read_private_file(memory_file(context), max_memory_bytes);
    // A problem is reported even when bytes were still returned, and those bytes are then used.
    if (!read.problem.empty()) {
        platform::report_left_alone(memory_file(context), read.problem);
    }
    if (!read.bytes) {
        return memory;
    }
    Json json;
    try {
        json = read_json(*read.bytes);
    } catch (const std::exception&) {
        return memory;
    }
    if (!json.is_object()) {
        return memory;
    }
    // Each section is optional and read on its own, so a damaged "terminals" list still leaves
    // "scheduled", the sign-in answer and the alerts readable.
    if (const auto list = json.find("terminals"); list != json.end() && list->is_array()) {
        for (const Json& entry : *list) {
            if (!entry.is_object() || memory.terminals.size() >= max_listed_terminals) {
                continue;
            }
            // The port is clamped, so a stored 70000 becomes 65535 and -1 becomes 0. The interval
            // is taken as stored, which is 0 when absent.
            memory.terminals.push_back(ListedTerminal{
                whole_field(entry, "id"), text_field(entry, "name"), text_field(entry, "address"),
                static_cast<int>(std::clamp(whole_field(entry, "port"), 0LL, 65535LL)),
                whole_field(entry, "interval")});
        }
    }
    memory.listed_at = time_field(json, "listed_at");
    if (const auto ids = json.find("scheduled"); ids != json.end() && ids->is_array()) {
        for (const Json& id : *ids) {
            if (id.is_number_integer() && memory.scheduled.size() < max_listed_terminals) {
                memory.scheduled.insert(id.get<long long>());
            }
        }
    }
    // sign_in_checked_at is only read alongside a boolean refusal, matching write_memory, which
    // writes it only in that case.
    if (const auto refused = json.find("sign_in_refused");
        refused != json.end() && refused->is_boolean()) {
        memory.sign_in_refused = refused->get<bool>();
        memory.sign_in_checked_at = time_field(json, "sign_in_checked_at");
    }
    if (const auto book = json.find("alerts"); book != json.end()) {
        memory.book = AlertBook::from_json(*book);
    }
    return memory;
}

// Mirrors read_memory field for field, so a memory written here reads back the same. If
// ready_to_write_private_file declines, nothing is written and no line is logged.
void write_memory(const RunContext& context, const WatchMemory& memory)
{
    if (context.data_folder.empty()) {
        return;
    }
    Json terminals = Json::array();
    for (const ListedTerminal& t : memory.terminals) {
        terminals.push_back({{"id", t.device_id},
                             {"name", t.name},
                             {"address", t.address},
                             {"port", t.port},
                             {"interval", t.interval}});
    }
    Json json{{"terminals", terminals}, {"scheduled", memory.scheduled}};
    if (memory.listed_at) {
        json["listed_at"] = epoch_seconds(*memory.listed_at);
    }
    if (memory.sign_in_refused) {
        json["sign_in_refused"] = *memory.sign_in_refused;
        if (memory.sign_in_checked_at) {
            json["sign_in_checked_at"] = epoch_seconds(*memory.sign_in_checked_at);
        }
    }
    json["alerts"] = memory.book.to_json();
    try {
        if (platform::ready_to_write_private_file(memory_file(context))) {
            platform::replace_file_atomically(memory_file(context), json.dump(2));
        }
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Cannot keep the watcher's memory: ") + e.what());
    }
}

std::vector<long long> state_file_ids(const fs::path& folder)
{
    std::vector<long long> ids;
    std::error_code error;
    // symlink_status means a symlink in place of the folder is not followed and yields no ids.
    if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, error))) {
        return ids;
    }
    // Iteration stops at the first error, keeping the ids found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(state_prefix) || !name.ends_with(state_suffix)) {
            continue;
        }
        // "terminal-42.json" gives "42". "terminal-.json" gives an empty string and
        // "terminal-4a.json" fails the digit check; both are skipped.
        const std::string digits =
            name.substr(std::char_traits<char>::length(state_prefix),
                        name.size() - std::char_traits<char>::length(state_prefix) -
                            std::char_traits<char>::length(state_suffix));
        // At most 18 digits keeps every value below 10^18, so std::stoll cannot overflow.
        if (digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        ids.push_back(std::stoll(digits));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

WatchFacts gather_facts(const RunContext& context, WatchMemory& memory)
{
    // Keyed by id, so a terminal that has both a state file and a listing entry is merged into one
    // WatchedTerminal. The map also returns the terminals in ascending id order.
    std::map<long long, WatchedTerminal> terminals;
    for (const long long id : state_file_ids(context.state_folder())) {
        WatchedTerminal& t = terminals[id];
        t.device_id = id;
        t.state = read_state(context.state_folder(), id);
        if (t.state) {
            t.address = address_of(t.state->terminal);
            t.port = port_of(t.state->terminal);
        }
    }
    for (const ListedTerminal& listed : memory.terminals) {
        WatchedTerminal& t = terminals[listed.device_id];
        t.device_id = listed.device_id;
        t.name = listed.name;
        // An address taken from the last sync's state wins over the listed one; the listed name
        // always replaces the name from the state.
        if (t.address.empty()) {
            t.address = listed.address;
            t.port = listed.port;
        }
        // A listed interval of 0 means unknown, so the terminal's interval is left unset.
        if (listed.interval > 0) {
            t.interval = listed.interval;
        }
    }
    // A null listing makes every terminal unscheduled below, but the memory's "scheduled" set
    // survives because ids are only removed for switched-off terminals.
    std::unique_ptr<platform::TaskListing> tasks;
    try {
        tasks = context.task_scheduler()->list_tasks();
    } catch (const std::exception&) {
        // A scheduler that cannot be asked lists nothing; the terminals keep what was known.
    }
    const std::set<long long> off =
        context.data_folder.empty() ? std::set<long long>() : switched_off(context);
    WatchFacts facts;
    for (auto& [id, t] : terminals) {
        if (t.name.empty() && t.state && t.state->terminal_name &&
            !t.state->terminal_name->empty()) {
            t.name = *t.state->terminal_name; // the name the last sync saw
        }
        if (t.name.empty()) {
            // Name fallback order: the listing's name, the name seen by the last sync, the
            // address, then e.g. "Terminal 42".
            t.name = t.address.empty() ? "Terminal " + std::to_string(id) : t.address;
        }
        try {
            t.scheduled = tasks && tasks->contains(get_task_name(id));
        } catch (const std::exception&) {
            t.scheduled = false;
        }
        // A listed task is remembered. An unlisted task is forgotten only when the operator
        // switched it off. Otherwise was_scheduled stays true for a task that once existed and has
        // now disappeared.
        if (t.scheduled) {
            memory.scheduled.insert(id);
        } else if (off.contains(id)) {
            memory.scheduled.erase(id);
        }
        t.was_scheduled = memory.scheduled.contains(id);
        // Moves each terminal out of the map; the map is not read again after this.
        facts.terminals.push_back(std::move(t));
    }
    // Computed after the loop so that it can see every terminal's last sync.
    facts.sign_in_refused = sign_in_refused(memory, facts.terminals);
    return facts;
}

void note_auto_sync_switch(const RunContext& context, long long device_id, bool on)
{
    if (context.data_folder.empty()) {
        return;
    }
    std::set<long long> ids = switched_off(context);
    // Switching on removes the id and switching off adds it. Example: switching on an id that is
    // not in the file changes nothing, so nothing is written.
    const bool changed = on ? ids.erase(device_id) > 0 : ids.insert(device_id).second;
    if (!changed) {
        return;
    }
    try {
        if (platform::ready_to_write_private_file(switched_off_file(context))) {
            platform::replace_file_atomically(switched_off_file(context), Json(ids).dump());
        }
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Cannot note the Auto Sync switch for the watcher: ") +
                        e.what());
    }
}

// The memory is read once here and afterwards lives in memory_. The context is held by reference
// and must outlive the watcher. last_token_ starts empty, so the first round with a stored token
// counts as a change and asks for the list.
Watcher::Watcher(const RunContext& context) : context_(context), memory_(read_memory(context)) {}

void Watcher::ask_for_terminals(const std::string& token)
{
    const TimePoint now = context_.now();
    // Stamped before the request, so a failed request is not retried until listing_period has
    // passed, unless the token changes.
    memory_.listed_at = now;
    try {
        const APIService service(config::read_service_location(context_));
        const ServiceAnswer answer = service.get_settings(token);
        if (answer.status == 401) {
            memory_.sign_in_refused = true;
            memory_.sign_in_checked_at = now;
            return;
        }
        const DeviceListing listing = read_device_listing(answer);
        // On a fault the previous list is kept, and so is the previous sign-in answer.
        if (listing.fault) {
            diagnostic_line("The watcher cannot read the terminal list: " + listing.fault->text);
            return;
        }
        memory_.sign_in_refused = false;
        memory_.sign_in_checked_at = now;
        // A good answer replaces the whole list. Devices without an id are dropped, and the port
        // is not clamped here.
        memory_.terminals.clear();
        for (const DeviceRecord& device : listing.devices) {
            if (!device.id || memory_.terminals.size() >= max_listed_terminals) {
                continue;
            }
            memory_.terminals.push_back(ListedTerminal{*device.id, device.name,
                                                       device.address.value_or(""),
                                                       device.port.value_or(0), device.interval});
        }
    } catch (const std::exception& e) {
        diagnostic_line(std::string("The watcher cannot ask for the terminal list: ") + e.what());
    }
}

// Sends the oldest event first and stops at the first event that does not reach the service, or at
// a 401. Only the events sent are erased, so the order holds. Example: with 5 pending and the
// third unreached, 2 are removed and 3 wait.
void Watcher::send_pending(const std::string& token)
{
    if (memory_.book.pending.empty()) {
        return;
    }
    const APIService service(config::read_service_location(context_));
    std::size_t sent = 0;
    for (const WatchEvent& event : memory_.book.pending) {
        const auto answer = service.store_log(token, event.summary(), event.text);
        if (!answer) {
            break; // not reached: the entry waits for the next round
        }
        if (answer->status == 401) {
            memory_.sign_in_refused = true;
            memory_.sign_in_checked_at = context_.now();
            break;
        }
        ++sent;
    }
    memory_.book.pending.erase(memory_.book.pending.begin(),
                               memory_.book.pending.begin() + static_cast<std::ptrdiff_t>(sent));
}

std::vector<WatchEvent> Watcher::round()
{
    std::vector<WatchEvent> events;
    try {
        const TimePoint now = context_.now();
        const std::string token = config::read_token(context_);
        const bool token_changed = token != last_token_;
        last_token_ = token;
        // Asks the service when the token changed, the list was never fetched, an hour has passed,
        // or the clock went back. Example: listed at 10:00, it asks again at 11:00 but not at
        // 10:59, and at once if the clock reads 09:30.
        if (!token.empty() &&
            (token_changed || !memory_.listed_at || now - *memory_.listed_at >= listing_period ||
             now < *memory_.listed_at)) {
            if (token_changed && memory_.sign_in_refused.value_or(false)) {
                // A new sign-in: the old refusal says nothing about it.
                memory_.sign_in_refused.reset();
                memory_.sign_in_checked_at.reset();
            }
            ask_for_terminals(token);
        }
        // Runs after ask_for_terminals, so these facts include a refusal or a new list from this
        // very round.
        const WatchFacts facts = gather_facts(context_, memory_);
        events = memory_.book.update(facts, evaluate_alerts(facts, now), now);
        for (const WatchEvent& event : events) {
            diagnostic_line(event.text);
        }
        // Both checks are needed: facts may show a newer sync refusal than the memory's last
        // question does.
        if (!token.empty() && !facts.sign_in_refused && !memory_.sign_in_refused.value_or(false)) {
            send_pending(token);
        }
        // Any exception earlier in the round skips this write; memory_ still keeps the round's
        // changes for the next attempt.
        write_memory(context_, memory_);
    } catch (const std::exception& e) {
        diagnostic_line(std::string("The watcher's round failed: ") + e.what());
    }
    return events;
}

namespace {

// Set only by the signal handler and read by stop_requested.
std::atomic<bool> stop_signalled{false};

extern "C" void on_stop_signal(int)
{
    stop_signalled = true;
}

bool stop_requested(const RunContext& context)
{
    std::error_code error;
    // symlink_status means a dangling symlink named "stop" still counts as a request. A status
    // error counts as no request.
    return stop_signalled || fs::exists(fs::symlink_status(stop_file(context), error));
}

std::string running_pid(const RunContext& context)
{
    const auto read = platform::read_private_file(pid_file(context), max_pid_file_bytes);
    // Keeps only the digits, so "1234\n" gives "1234". A missing file, or one with no digits,
    // gives "unknown".
    std::string pid = read.bytes.value_or("");
    pid.erase(std::remove_if(pid.begin(), pid.end(), [](char c) { return c < '0' || c > '9'; }),
              pid.end());
    return pid.empty() ? "unknown" : pid;
}

} // namespace

int run_watch(const RunContext& context)
{
    if (context.data_folder.empty()) {
        error_line("Error: there is no data folder to keep watch over");
        return 1;
    }
    std::unique_ptr<platform::FileLock> lock;
    try {
        // A zero wait means a null lock when another process holds it. The lock is held for as
        // long as this function runs.
        lock = platform::lock_file(lock_path(context), milliseconds(0));
    } catch (const std::exception& e) {
        error_line(std::string("Error: cannot keep watch: ") + e.what());
        return 1;
    }
    if (!lock) {
        std::cout << "Already keeping watch (process " << running_pid(context) << ")" << std::endl;
        return 0;
    }
    start_run_records(context);
    std::error_code error;
    // Removes a leftover stop request so that it cannot end this watcher before its first round.
    fs::remove(stop_file(context), error);
    try {
        if (platform::ready_to_write_private_file(pid_file(context))) {
            platform::replace_file_atomically(pid_file(context), std::to_string(process_id()));
        }
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Cannot write the watcher's process id: ") + e.what());
    }
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGINT, on_stop_signal);
    diagnostic_line("Keeping watch over " + context.data_folder.string());
    Watcher watcher(context);
    // Waits in one-second steps up to round_period, so a stop request takes effect within about a
    // second rather than at the next round.
    while (!stop_requested(context)) {
        (void)watcher.round();
        // A look for the stop request every second costs next to nothing.
        for (auto waited = seconds(0); waited < round_period && !stop_requested(context);
             waited += seconds(1)) {
            std::this_thread::sleep_for(seconds(1));
        }
    }
    // Both files are removed while the lock is still held, so a new watcher cannot have written
    // them yet.
    fs::remove(stop_file(context), error);
    fs::remove(pid_file(context), error);
    diagnostic_line("Stopped keeping watch");
    return 0;
}

void request_watch_stop(const RunContext& context)
{
    // Without a watcher holding the lock, the stop file would linger until the next run_watch
    // start removes it.
    if (context.data_folder.empty() || !watcher_running(context)) {
        return;
    }
    try {
        if (platform::ready_to_write_private_file(stop_file(context))) {
            platform::replace_file_atomically(stop_file(context), "stop");
        }
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Cannot ask the watcher to stop: ") + e.what());
    }
}

bool watcher_running(const RunContext& context)
{
    if (context.data_folder.empty()) {
        return false;
    }
    try {
        // A null result means another process holds the lock. A lock obtained here is discarded at
        // once. A failure to lock counts as not running.
        return platform::lock_file(lock_path(context), milliseconds(0)) == nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

Json run_json(const SyncState& state)
{
    Json run{{"started_at", local_text(state.started_at)},
             {"ok", state.ok},
             {"outcome", outcome_name(state.ok, incomplete(state))}};
    // "error" is null after a success. "missing" is null unless the run was incomplete.
    run["error"] = state.ok ? Json(nullptr) : Json(state.error);
    run["missing"] = incomplete(state) ? Json(state.records_missing) : Json(nullptr);
    return run;
}

std::optional<TimePoint> next_run(const WatchedTerminal& t, TimePoint now)
{
    const SyncState* synced = last_sync(t);
    if (!t.scheduled || synced == nullptr) {
        return std::nullopt;
    }
    // Falls back to assumed_interval_minutes when the terminal has no known interval.
    const minutes interval(t.interval.value_or(assumed_interval_minutes));
    TimePoint next = synced->started_at + interval;
    // Moves forward by whole intervals to the first time strictly after now. Example: last start
    // 10:00, interval 15, now 10:40: next is 10:15, behind = 25/15 + 1 = 2, so next becomes 10:45.
    // When next equals now it moves one interval on.
    if (next <= now) {
        const auto behind = duration_cast<minutes>(now - next) / interval + 1;
        next += behind * interval;
    }
    return next;
}

} // namespace

StatusReport status_report(const RunContext& context)
{
    // Any change gather_facts makes to this copy of the memory is dropped; only the watcher writes
    // the memory.
    WatchMemory memory = read_memory(context);
    const TimePoint now = context.now();
    const WatchFacts facts = gather_facts(context, memory);
    // Evaluated once; alerts with a device id go to their terminal and the rest to the general
    // list.
    const std::vector<Alert> alerts = evaluate_alerts(facts, now);
    Json terminals = Json::array();
    for (const WatchedTerminal& t : facts.terminals) {
        Json alert_texts = Json::array();
        for (const Alert& alert : alerts) {
            if (alert.device_id == t.device_id) {
                alert_texts.push_back(alert.text);
            }
        }
        Json entry{{"id", t.device_id}, {"name", t.name}, {"address", t.address}};
        // Port 0 and a missing interval are written as null; print_status relies on these nulls.
        entry["port"] = t.port > 0 ? Json(t.port) : Json(nullptr);
        entry["interval"] = t.interval ? Json(*t.interval) : Json(nullptr);
        entry["scheduled"] = t.scheduled;
        const SyncState* synced = last_sync(t);
        entry["last_run"] = synced != nullptr ? run_json(*synced) : Json(nullptr);
        entry["last_good_sync"] = synced != nullptr && synced->last_ok_at
                                      ? Json(local_text(*synced->last_ok_at))
                                      : Json(nullptr);
        const auto next = next_run(t, now);
        entry["next_run"] = next ? Json(local_text(*next)) : Json(nullptr);
        entry["alerts"] = std::move(alert_texts);
        terminals.push_back(std::move(entry));
    }
    Json general = Json::array();
    for (const Alert& alert : alerts) {
        if (!alert.device_id) {
            general.push_back(alert.text);
        }
    }
    StatusReport report;
    const bool signed_in = !config::read_token(context).empty();
    // Alerts come first: a signed-out folder with one alert gives 1, not 2. Without alerts, a
    // missing token or no known terminal gives 2.
    report.exit_status = !alerts.empty() ? 1 : (!signed_in || facts.terminals.empty()) ? 2 : 0;
    const char* state = report.exit_status == 0   ? "ok"
                        : report.exit_status == 1 ? "attention"
                                                  : "unknown";
    report.document = Json{{"state", state},         {"checked_at", local_text(now)},
                           {"signed_in", signed_in}, {"watching", watcher_running(context)},
                           {"alerts", general},      {"terminals", terminals}};
    return report;
}

int print_status(const RunContext& context, bool json)
{
    const StatusReport report = status_report(context);
    const Json& doc = report.document;
    if (json) {
        std::cout << doc.dump(2) << std::endl;
        return report.exit_status;
    }
    std::string text;
    // Reads back the document from status_report, so the text and JSON outputs cannot disagree.
    for (const Json& alert : doc["alerts"]) {
        text += "Alert: " + alert.get<std::string>() + "\n";
    }
    for (const Json& t : doc["terminals"]) {
        text += t["name"].get<std::string>();
        if (!t["address"].get<std::string>().empty()) {
            text += " (" + t["address"].get<std::string>();
            if (!t["port"].is_null()) {
                text += ":" + std::to_string(t["port"].get<int>());
            }
            text += ")";
        }
        text += t["scheduled"].get<bool>() && !t["interval"].is_null()
                    ? ", every " + std::to_string(t["interval"].get<long long>()) + " min\n"
                : t["scheduled"].get<bool>() ? ", scheduled\n"
                                             : ", not scheduled\n";
        const Json& run = t["last_run"];
        if (run.is_null()) {
            text += "  Never synced on this computer\n";
        } else {
            text += "  Last run " + run["started_at"].get<std::string>();
            // A failed run prints its error string. An incomplete run prints the records_missing
            // count.
            text +=
                !run["ok"].get<bool>() ? ": failed: " + run["error"].get<std::string>() + "\n"
                : run["missing"].is_null()
                    ? std::string(": synced\n")
                    : ": synced, incomplete: " + std::to_string(run["missing"].get<std::size_t>()) +
                          " records missing\n";
        }
        if (!t["next_run"].is_null()) {
            text += "  Next run expected " + t["next_run"].get<std::string>() + "\n";
        }
        for (const Json& alert : t["alerts"]) {
            text += "  Alert: " + alert.get<std::string>() + "\n";
        }
    }
    if (doc["terminals"].empty()) {
        text += "No terminal is known on this computer.\n";
    }
    if (!doc["signed_in"].get<bool>()) {
        text += "Nobody is signed in: sign in in the window.\n";
    }
    // Uses the same three exit statuses as the "state" field: ok, attention, unknown.
    text += report.exit_status == 0   ? "All is well.\n"
            : report.exit_status == 1 ? "Something needs attention.\n"
                                      : "Cannot tell whether all is well.\n";
    std::cout << text << std::flush;
    return report.exit_status;
}

} // namespace velkora::watch
