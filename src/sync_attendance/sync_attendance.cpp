#include "sync_attendance/sync_attendance.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "sync_attendance/terminal_client.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

namespace velkora {
namespace {

using terminal::AttendanceRecord;
using terminal::PunchTime;

constexpr int default_terminal_port = 4370;
constexpr auto terminal_timeout = std::chrono::seconds(15);
constexpr auto sync_window = std::chrono::days(30);
// The longest one read of a terminal's records may take. A table of 100 000 punches is about
// 5 MB and comes in seconds over a LAN, or in a few minutes over a slow link; a peer still
// sending after this is trickling, and the next scheduled run must not find this one going.
constexpr auto terminal_read_limit = std::chrono::minutes(10);

std::tm local_calendar(std::time_t seconds)
{
    std::tm calendar{};
#ifdef _WIN32
    localtime_s(&calendar, &seconds);
#else
    localtime_r(&seconds, &calendar);
#endif
    return calendar;
}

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
    const auto whole_seconds = floor<seconds>(now);
    const std::tm local = local_calendar(system_clock::to_time_t(whole_seconds));
    const year_month_day today{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                               day{unsigned(local.tm_mday)}};
    const year_month_day start_day{sys_days{today} - sync_window};
    WindowStart start;
    start.whole = PunchTime{int(start_day.year()),
                            int(unsigned(start_day.month())),
                            int(unsigned(start_day.day())),
                            local.tm_hour,
                            local.tm_min,
                            local.tm_sec};
    start.has_fraction = now != whole_seconds;
    return start;
}

std::string timestamp_text(const PunchTime& time)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return text;
}

std::vector<AttendanceItem> items_in_window(const std::vector<AttendanceRecord>& records,
                                            const WindowStart& start)
{
    std::vector<AttendanceItem> items;
    for (const AttendanceRecord& record : records) {
        if (start.contains(record.time)) {
            items.push_back({record.user_id, timestamp_text(record.time), record.status});
        }
    }
    return items;
}

// Sends the items and records how the service answered.
void deliver(const std::string& token, const std::string& ip,
             const std::vector<AttendanceItem>& items)
{
    const std::string count = std::to_string(items.size());
    diagnostic_line("Sending " + count + " logs to server...");
    const ServiceAnswer answer = APIService::upload_attendance_logs(items);
    const std::string code = std::to_string(answer.status);
    (void)APIService::store_log(token, "Sync " + ip + " (" + count + " records)",
                                "Status: " + code + " | Response: " + answer.body);
    diagnostic_line("Server Response Code: " + code);
    if (answer.status == 200) {
        diagnostic_line("Sync Success! Data successfully reached the server.");
    } else {
        diagnostic_line("Sync Failed! Server returned: " + answer.body);
    }
}

// The line and the activity-log entry of a terminal whose sync failed.
void report_sync_error(const std::string& token, const std::string& ip, const std::string& failure)
{
    diagnostic_line("Error during sync " + ip + ": " + failure);
    (void)APIService::store_log(token, "Sync Error " + ip, failure);
}

// Steps from connecting to delivering; sets `connected` once the terminal has accepted us.
void read_and_deliver(terminal::TerminalClient& client, bool& connected, const std::string& token,
                      const std::string& ip, const Clock& clock)
{
    diagnostic_line("Connecting to " + ip + "...");
    client.connect();
    connected = true;
    diagnostic_line("Connected! Fetching logs...");
    const auto records = client.read_attendance();
    if (const std::size_t skipped = client.skipped_records(); skipped > 0) {
        diagnostic_line("Skipped " + std::to_string(skipped) + " unreadable records");
    }
    const auto items = items_in_window(records, window_start(clock()));
    if (items.empty()) {
        diagnostic_line("No logs found for " + ip + " in the last 30 days.");
        return;
    }
    deliver(token, ip, items);
}

void sync_session(const std::string& token, const std::string& ip, int port, const Clock& clock)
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
    bool connected = false;
    try {
        read_and_deliver(client, connected, token, ip, clock);
    } catch (const std::exception& e) {
        report_sync_error(token, ip, e.what());
    }
    if (connected) {
        client.disconnect();
        diagnostic_line("Disconnected from " + ip + ".");
    }
}

// Why a record names no terminal address, or nothing when its `ip_address` is usable text.
std::string missing_address(const Json& device)
{
    const std::string missing = "the terminal's address is missing: ";
    if (!device.is_object()) {
        return missing + "the device record is not a JSON object";
    }
    const Json& address = member_or_null(device, "ip_address");
    if (address.is_null()) {
        return missing + "the device record has no ip_address";
    }
    if (!address.is_string()) {
        return missing + "ip_address is not text";
    }
    if (address.get_ref<const std::string&>().empty()) {
        return missing + "ip_address is empty";
    }
    return {};
}

// The port as the heading shows it: the number in use, or the value as the record gives it.
std::string port_text(const Json& device, const std::optional<int>& port)
{
    return port ? std::to_string(*port) : text_or(device, "port", "");
}

} // namespace

int terminal_port(const Json& device)
{
    const Json& port = member_or_null(device, "port");
    if (!counts_as_true(port)) {
        return default_terminal_port;
    }
    const std::string shown = port.is_string() ? port.get<std::string>() : port.dump();
    const auto number = to_whole_number(port);
    if (!number) {
        throw Error("invalid port " + shown + ": not a whole number");
    }
    if (*number < 1 || *number > 0xFFFF) {
        throw Error("invalid port " + shown + ": outside 1 to 65535");
    }
    return static_cast<int>(*number);
}

std::chrono::system_clock::time_point system_now()
{
    return std::chrono::system_clock::now();
}

void sync_device(const std::string& token, const Json& device, const Clock& clock)
{
    const std::string ip = text_or(device, "ip_address", "");
    std::optional<int> port;
    std::string failure = missing_address(device);
    try {
        port = terminal_port(device);
    } catch (const Error& e) {
        if (failure.empty()) {
            failure = e.what();
        }
    }
    diagnostic_line("--- Syncing Device: " + ip + ":" + port_text(device, port) + " ---");
    if (!failure.empty()) {
        report_sync_error(token, ip, failure);
        return;
    }
    try {
        sync_session(token, ip, *port, clock);
    } catch (const std::exception& e) {
        diagnostic_line("Connection Error " + ip + ": " + e.what());
    }
}

void run_sync_process(const std::string& token, const Json& device, const Clock& clock)
{
    sync_device(token, device, clock);
}

void run_sync_process(const std::string& token, const Clock& clock)
{
    try {
        const Json body = APIService::get_settings(token).json();
        for (const Json& device : device_records(body)) {
            sync_device(token, device, clock);
        }
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error fetching settings: ") + e.what());
    }
}

} // namespace velkora
