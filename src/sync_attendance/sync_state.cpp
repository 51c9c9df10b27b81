/*
 * Converts per-terminal sync state to and from JSON files named by device id, and keeps the
 * calendar and clock helpers the sync uses. Reading is strict: state_from_json returns nothing for
 * a missing required member, an unknown outcome or a member of the wrong kind, instead of a partly
 * filled state. add_sent_span keeps the delivered time spans merged, sorted and capped, and is
 * also how spans read from a file are cleaned. write_state checks the folder and target before an
 * atomic replace. The two read_state overloads differ only in where a file left alone is reported:
 * through platform reporting or into a caller's string.
 */
#include "sync_attendance/sync_state.h"

#include "common/error.h"
#include "platform/atomic_file.h"
#include "platform/data_folder.h"
#include "platform/private_files.h"
#include "terminal/punch_time_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <type_traits>

namespace velkora {
namespace {

using std::chrono::milliseconds;

// What every good sync of the release before sent spans were kept delivered: the 30 days before
// it.
constexpr auto earlier_release_window = std::chrono::days(30);

// duration_cast truncates toward zero, so any part of a millisecond is dropped.
long long to_millis(TimePoint at)
{
    return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
}

TimePoint from_millis(long long ms)
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(milliseconds(ms)));
}

// Writes the member only when the value is present, so an absent optional leaves no key and reads
// back through take as nothing.
template <typename T> void put(Json& json, const char* key, const std::optional<T>& value)
{
    if (value) {
        json[key] = *value;
    }
}

void put_time(Json& json, const char* key, const std::optional<TimePoint>& value)
{
    if (value) {
        json[key] = to_millis(*value);
    }
}

// A member of the expected kind, or nothing; a member of another kind (also a negative or
// fractional count) makes the file invalid.
template <typename T> std::optional<T> take(const Json& json, const char* key)
{
    // A missing member and an explicit null are both treated as absent.
    const Json& value = member_or_null(json, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if constexpr (std::is_integral_v<T>) {
        const bool fits =
            std::is_unsigned_v<T> ? value.is_number_unsigned() : value.is_number_integer();
        // The comparison with long double catches a whole number that does not fit T, for example
        // an upload_status of 5000000000 read as int. A negative value read as an unsigned count
        // already fails is_number_unsigned.
        if (!fits || value.get<T>() != value.get<long double>()) {
            throw Error(std::string("not a whole number: ") + key);
        }
    }
    // For other kinds, such as strings or doubles, get throws when the member holds a different
    // kind, and state_from_json turns that into no state.
    return value.get<T>();
}

std::optional<TimePoint> take_time(const Json& json, const char* key)
{
    const auto ms = take<long long>(json, key);
    return ms ? std::optional(from_millis(*ms)) : std::nullopt;
}

Json history_to_json(const std::vector<SyncHistoryEntry>& history)
{
    Json list = Json::array();
    for (const SyncHistoryEntry& entry : history) {
        // Each entry becomes an object, with outcome_name giving the outcome so that the names
        // match those of the whole state.
        list.push_back(Json{{"started_at_ms", to_millis(entry.started_at)},
                            {"outcome", outcome_name(entry.ok, entry.incomplete)},
                            {"records_sent", entry.records_sent},
                            {"duration_ms", entry.duration.count()}});
    }
    return list;
}

// The history of a state file; a file from before the history has none. Throws for entries
// that are not history entries.
std::vector<SyncHistoryEntry> history_from_json(const Json& json)
{
    const Json& list = member_or_null(json, "history");
    std::vector<SyncHistoryEntry> history;
    if (list.is_null()) {
        return history;
    }
    if (!list.is_array()) {
        throw Error("history is not a list");
    }
    for (const Json& item : list) {
        if (!item.is_object()) {
            throw Error("a history entry is not an object");
        }
        SyncHistoryEntry entry;
        // started_at_ms and outcome are required and at throws without them, while records_sent
        // and duration_ms fall back to 0.
        entry.started_at = from_millis(item.at("started_at_ms").get<long long>());
        const auto outcome = item.at("outcome").get<std::string>();
        if (outcome != "ok" && outcome != "incomplete" && outcome != "error") {
            throw Error("unknown outcome in the history");
        }
        // "incomplete" counts as a good sync that left something unsent, not as a failure.
        entry.ok = outcome != "error";
        entry.incomplete = outcome == "incomplete";
        entry.records_sent = take<std::size_t>(item, "records_sent").value_or(0);
        entry.duration = milliseconds(take<long long>(item, "duration_ms").value_or(0));
        history.push_back(entry);
    }
    // A file edited by hand may hold more: the newest are the ones kept.
    if (history.size() > sync_history_size) {
        history.erase(history.begin(),
                      history.end() - static_cast<std::ptrdiff_t>(sync_history_size));
    }
    return history;
}

Json spans_to_json(const std::vector<SentSpan>& spans)
{
    Json list = Json::array();
    for (const SentSpan& span : spans) {
        // A span is written as a two-element array of calendar texts, with the start first.
        list.push_back(Json::array({calendar_text(span.from), calendar_text(span.to)}));
    }
    return list;
}

std::vector<SentSpan> spans_from_json(const Json& json)
{
    const Json& list = member_or_null(json, "sent_spans");
    std::vector<SentSpan> spans;
    if (list.is_null()) {
        return spans;
    }
    if (!list.is_array()) {
        throw Error("sent_spans is not a list");
    }
    // Every span goes through add_sent_span into a scratch state, so a hand-edited list that
    // overlaps or is out of order comes back merged, sorted and capped. The scratch state has no
    // unsent gap, so nothing else is touched.
    SyncState merged;
    for (const Json& item : list) {
        if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
            throw Error("a sent span is not two times");
        }
        const auto from = calendar_time(item[0].get<std::string>());
        const auto to = calendar_time(item[1].get<std::string>());
        // A span whose end equals its start is accepted as a single second.
        if (!from || !to || *to < *from) {
            throw Error("a sent span is not a span of time");
        }
        add_sent_span(merged, *from, *to);
    }
    return merged.sent_spans;
}

Json gap_to_json(const UnsentGap& gap)
{
    return Json{
        {"from", calendar_text(gap.from)}, {"to", calendar_text(gap.to)}, {"punches", gap.punches}};
}

std::optional<UnsentGap> gap_from_json(const Json& json)
{
    const Json& gap = member_or_null(json, "unsent");
    if (gap.is_null()) {
        return std::nullopt;
    }
    // from, to and a whole, non-negative punches count are all required, and a gap that runs
    // backwards is rejected.
    const auto from = calendar_time(gap.at("from").get<std::string>());
    const auto to = calendar_time(gap.at("to").get<std::string>());
    const auto punches = take<std::size_t>(gap, "punches");
    if (!from || !to || !punches || *to < *from) {
        throw Error("unsent is not a gap");
    }
    return UnsentGap{*from, *to, *punches};
}

Json replaced_to_json(const ReplacedTerminal& replaced)
{
    return Json{{"serial_number", replaced.serial_number},
                {"previous_serial_number", replaced.previous_serial_number},
                {"previous_seen_at_ms", to_millis(replaced.previous_seen_at)}};
}

std::optional<ReplacedTerminal> replaced_from_json(const Json& json)
{
    const Json& replaced = member_or_null(json, "replaced");
    if (replaced.is_null()) {
        return std::nullopt;
    }
    // All three members are required, and at or get throws for a missing or mistyped one.
    return ReplacedTerminal{replaced.at("serial_number").get<std::string>(),
                            replaced.at("previous_serial_number").get<std::string>(),
                            from_millis(replaced.at("previous_seen_at_ms").get<long long>())};
}

} // namespace

// The new span absorbs every stored span that overlaps it or touches it within one second, taking
// the earliest start and latest end among them. All other spans are kept unchanged.
void add_sent_span(SyncState& state, const terminal::PunchTime& from, const terminal::PunchTime& to)
{
    std::int64_t start = calendar_seconds(from);
    std::int64_t end = calendar_seconds(to);
    std::vector<SentSpan> kept;
    SentSpan joined{from, to};
    for (const SentSpan& span : state.sent_spans) {
        const std::int64_t span_start = calendar_seconds(span.from);
        const std::int64_t span_end = calendar_seconds(span.to);
        // Touching spans count as one. For example, stored 10:00:00–10:59:59 and new
        // 11:00:00–12:00:00 give span_end + 1 == start, so they merge into 10:00:00–12:00:00,
        // while a stored span ending at 10:59:58 stays separate.
        if (span_end + 1 < start || span_start > end + 1) {
            kept.push_back(span);
            continue;
        }
        if (span_start < start) {
            start = span_start;
            joined.from = span.from;
        }
        if (span_end > end) {
            end = span_end;
            joined.to = span.to;
        }
    }
    // The joined span is always added, even when nothing merged into it, and the list is then
    // ordered by start.
    kept.push_back(joined);
    std::sort(kept.begin(), kept.end(),
              [](const SentSpan& a, const SentSpan& b) { return a.from < b.from; });
    // Past the limit, the earliest spans are dropped, so the most recent deliveries are the ones
    // remembered.
    if (kept.size() > sent_span_limit) {
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(sent_span_limit));
    }
    state.sent_spans = std::move(kept);
    // The gap is cleared only when the joined span covers all of it. Partial coverage leaves the
    // recorded gap as it was.
    if (state.unsent && joined.from <= state.unsent->from && state.unsent->to <= joined.to) {
        state.unsent.reset();
    }
}

std::string calendar_text(const terminal::PunchTime& time)
{
    return terminal::punch_time_text(time);
}

std::optional<terminal::PunchTime> calendar_time(const std::string& text)
{
    terminal::PunchTime t;
    char tail = 0;
    // The %c catches trailing characters because sscanf would then return 7. The round trip
    // through calendar_text rejects forms that sscanf accepts but the writer never produces, such
    // as a field with a sign or a leading space.
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &t.second, &tail) != 6 ||
        calendar_text(t) != text) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{t.year},
                                           std::chrono::month{unsigned(t.month)},
                                           std::chrono::day{unsigned(t.day)}};
    // date.ok() rejects impossible days, so "2023-02-29 00:00:00" gives nothing.
    if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    return t;
}

// Appends the run held in the state as a history entry, then drops the oldest entries beyond
// sync_history_size.
void add_to_history(SyncState& state)
{
    state.history.push_back(SyncHistoryEntry{state.started_at, state.ok, state.records_uploaded,
                                             state.duration, incomplete(state)});
    if (state.history.size() > sync_history_size) {
        state.history.erase(state.history.begin(),
                            state.history.end() - static_cast<std::ptrdiff_t>(sync_history_size));
    }
}

const char* outcome_name(bool ok, bool incomplete)
{
    // A failure is named "error" whatever incomplete says.
    return !ok ? "error" : incomplete ? "incomplete" : "ok";
}

Json state_to_json(const SyncState& s)
{
    Json json = Json::object();
    json["started_at_ms"] = to_millis(s.started_at);
    json["duration_ms"] = s.duration.count();
    // "none" marks a state with no sync recorded yet, and an error text is stored only for a sync
    // that failed.
    json["outcome"] = !s.synced ? "none" : outcome_name(s.ok, incomplete(s));
    if (s.synced && !s.ok) {
        json["error"] = s.error;
    }
    json["terminal"] = s.terminal;
    put(json, "terminal_name", s.terminal_name);
    json["records_read"] = s.records_read;
    json["records_kept"] = s.records_kept;
    json["records_uploaded"] = s.records_uploaded;
    json["skipped_unreadable"] = s.skipped_unreadable;
    json["records_held_back"] = s.records_held_back;
    // Left out when zero and read back as 0, so files without it stay equivalent.
    if (s.records_missing > 0) {
        json["records_missing"] = s.records_missing;
    }
    put(json, "upload_status", s.upload_status);
    put_time(json, "last_ok_at_ms", s.last_ok_at);
    put_time(json, "facts_at_ms", s.facts_at);
    put(json, "serial_number", s.serial_number);
    put(json, "firmware", s.firmware);
    put(json, "transport", s.transport);
    put(json, "clock_offset_s", s.clock_offset_seconds);
    put(json, "users", s.users);
    put(json, "records", s.records);
    put(json, "record_capacity", s.record_capacity);
    put(json, "records_free", s.records_free);
    put(json, "punches_per_day", s.punches_per_day);
    // History and sent_spans are written even when empty. A file written here therefore always has
    // sent_spans and is never mistaken for one from the earlier release.
    json["history"] = history_to_json(s.history);
    json["sent_spans"] = spans_to_json(s.sent_spans);
    if (s.unsent) {
        json["unsent"] = gap_to_json(*s.unsent);
    }
    put(json, "good_serial_number", s.good_serial_number);
    if (s.replaced) {
        json["replaced"] = replaced_to_json(*s.replaced);
    }
    return json;
}

std::optional<SyncState> state_from_json(const Json& json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    try {
        SyncState s;
        // Only started_at_ms, duration_ms and outcome are required. Every other member has a
        // default or stays absent, and any exception below yields no state.
        s.started_at = from_millis(json.at("started_at_ms").get<long long>());
        s.duration = milliseconds(json.at("duration_ms").get<long long>());
        const auto outcome = json.at("outcome").get<std::string>();
        if (outcome != "ok" && outcome != "incomplete" && outcome != "error" && outcome != "none") {
            return std::nullopt;
        }
        s.synced = outcome != "none";
        s.ok = outcome == "ok" || outcome == "incomplete";
        // An error text kept in a file with a good outcome is ignored.
        s.error = s.ok ? std::string() : take<std::string>(json, "error").value_or("");
        s.terminal = take<std::string>(json, "terminal").value_or("");
        s.terminal_name = take<std::string>(json, "terminal_name");
        s.records_read = take<std::size_t>(json, "records_read").value_or(0);
        s.records_kept = take<std::size_t>(json, "records_kept").value_or(0);
        s.records_uploaded = take<std::size_t>(json, "records_uploaded").value_or(0);
        s.skipped_unreadable = take<std::size_t>(json, "skipped_unreadable").value_or(0);
        s.records_held_back = take<std::size_t>(json, "records_held_back").value_or(0);
        s.records_missing = take<std::size_t>(json, "records_missing").value_or(0);
        s.upload_status = take<int>(json, "upload_status");
        s.last_ok_at = take_time(json, "last_ok_at_ms");
        s.facts_at = take_time(json, "facts_at_ms");
        s.serial_number = take<std::string>(json, "serial_number");
        s.firmware = take<std::string>(json, "firmware");
        s.transport = take<std::string>(json, "transport");
        s.clock_offset_seconds = take<std::int64_t>(json, "clock_offset_s");
        s.users = take<std::uint32_t>(json, "users");
        s.records = take<std::uint32_t>(json, "records");
        s.record_capacity = take<std::uint32_t>(json, "record_capacity");
        s.records_free = take<std::uint32_t>(json, "records_free");
        s.punches_per_day = take<double>(json, "punches_per_day");
        // A non-finite rate is refused rather than carried into later calculations.
        if (s.punches_per_day && !std::isfinite(*s.punches_per_day)) {
            return std::nullopt;
        }
        s.history = history_from_json(json);
        s.sent_spans = spans_from_json(json);
        if (member_or_null(json, "sent_spans").is_null() && s.last_ok_at) {
            // A file from the release before sent spans were kept: each good sync sent the
            // window before it, so its last one ends what was sent, and a break longer than the
            // window after it still leaves a gap.
            add_sent_span(s, local_calendar_time(*s.last_ok_at - earlier_release_window),
                          local_calendar_time(*s.last_ok_at));
        }
        // The gap is read after the migrated span is added, so that span cannot clear a gap the
        // file recorded.
        s.unsent = gap_from_json(json);
        s.good_serial_number = take<std::string>(json, "good_serial_number");
        s.replaced = replaced_from_json(json);
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::filesystem::path state_file(const std::filesystem::path& folder, long long device_id)
{
    // Device 42 gives "terminal-42.json" inside the folder.
    return folder / ("terminal-" + std::to_string(device_id) + ".json");
}

namespace {

// Reads the state file; a file left alone is handed to `left_alone` with why.
std::optional<SyncState> read_state_file(
    const std::filesystem::path& folder, long long device_id,
    const std::function<void(const std::filesystem::path&, const std::string&)>& left_alone)
{
    try {
        const auto path = state_file(folder, device_id);
        // The read is capped at max_state_file_bytes. A non-empty problem means the file was left
        // alone and is reported, while absent bytes mean there is nothing to parse. Either can
        // happen without the other.
        auto text = platform::read_private_file(path, max_state_file_bytes);
        if (!text.problem.empty()) {
            left_alone(path, text.problem);
        }
        if (!text.bytes) {
            return std::nullopt;
        }
        // A parse failure throws and is caught below, so unreadable JSON also gives no state.
        return state_from_json(Json::parse(*text.bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<SyncState> read_state(const std::filesystem::path& folder, long long device_id)
{
    return read_state_file(folder, device_id, platform::report_left_alone);
}

std::optional<SyncState> read_state(const std::filesystem::path& folder, long long device_id,
                                    std::string& left_alone)
{
    // Cleared first so that a message from an earlier call does not survive a clean read.
    left_alone.clear();
    return read_state_file(folder, device_id,
                           [&](const std::filesystem::path& path, const std::string& problem) {
                               left_alone = platform::left_alone_text(path, problem);
                           });
}

void write_state(const std::filesystem::path& folder, long long device_id, const SyncState& state)
{
    // The folder is created before the target entry is checked. When the check fails, nothing is
    // written and nothing is reported, so that run's state is not kept.
    platform::create_private_folder(folder);
    const auto path = state_file(folder, device_id);
    // A folder or an entry that somebody else could have put there is not written through.
    if (!platform::ready_to_write_private_file(path)) {
        return;
    }
    // Every text in a state is valid UTF-8 already (a peer's is made so where it comes in); a
    // byte that slipped through still never keeps the state from being written.
    platform::replace_file_atomically(
        path, state_to_json(state).dump(4, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::int64_t calendar_seconds(const terminal::PunchTime& t)
{
    namespace ch = std::chrono;
    // The calendar fields are counted as if they were UTC, giving a number that orders and
    // subtracts local times without a time zone lookup. For example, 1970-01-02 00:00:01 gives
    // 86401.
    const ch::sys_days date{ch::year{t.year} / ch::month{unsigned(t.month)} /
                            ch::day{unsigned(t.day)}};
    return ch::duration_cast<ch::seconds>(date.time_since_epoch()).count() + t.hour * 3600LL +
           t.minute * 60LL + t.second;
}

terminal::PunchTime local_calendar_time(TimePoint at)
{
    // Floored to whole seconds and broken into calendar fields in the computer's time zone.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return terminal::PunchTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                               local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::int64_t clock_offset_seconds(const terminal::PunchTime& terminal_clock, TimePoint asked,
                                  TimePoint answered)
{
    using namespace std::chrono;
    // The terminal's reading is taken to apply midway between asking and answering. It shows only
    // whole seconds, so +0.5 places it at the middle of its second. Asked at 10:00:00.2 and
    // answered at 10:00:00.6 gives a middle of .4, and a terminal showing 10:00:05 gives 5.5 − 0.4
    // = 5.1, rounded to 5. A positive result means the terminal is ahead.
    const TimePoint middle = asked + (answered - asked) / 2;
    const auto whole = floor<seconds>(middle);
    const double fraction = duration<double>(middle - whole).count();
    const double computer = double(calendar_seconds(local_calendar_time(middle))) + fraction;
    const double terminal = double(calendar_seconds(terminal_clock)) + 0.5;
    return std::llround(terminal - computer);
}

std::string plural(long long count, const char* one, const char* many)
{
    // Only exactly one takes the singular, so 0 and −1 read "0 hours" and "-1 hours".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string span_text(std::int64_t seconds)
{
    constexpr std::int64_t hour = 3600;
    constexpr std::int64_t day = 24 * hour;
    constexpr std::int64_t year = 31'556'952; // 365.2425 days
    // Minutes are rounded to the nearest, so 5000 s gives "83 min". Hours, days and years are
    // whole and truncated, so 100000 s gives "27 hours" and 200000 s gives "2 days".
    const std::int64_t minutes = (seconds + 30) / 60;
    if (minutes < 120) {
        return std::to_string(minutes) + " min";
    }
    if (seconds < 48 * hour) {
        return plural(seconds / hour, "hour", "hours");
    }
    if (seconds < 2 * year) {
        return plural(seconds / day, "day", "days");
    }
    return plural(seconds / year, "year", "years");
}

} // namespace velkora
