#include "auto_sync/auto_sync.h"

#include "common/diagnostics.h"
#include "common/error.h"
#include "common/message_boxes.h"
#include "platform/executable.h"
#include "platform/task_scheduler.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

namespace velkora {
namespace {

constexpr std::string_view task_name_prefix = "Velkora_Sync_";

std::mutex source_mutex;
ExecutablePathSource path_source;

std::filesystem::path program_to_schedule()
{
    ExecutablePathSource source;
    {
        const std::lock_guard lock(source_mutex);
        source = path_source;
    }
    return source ? source() : platform::executable_path_to_start();
}

std::string device_name(const Json& device)
{
    return text_or(device, "device_name", "Unknown Device");
}

// Whether `text` is a whole number in decimal (spaces around it and a sign allowed), of any
// size. Gives its sign: -1 or +1.
std::optional<int> sign_of_whole_text(std::string_view text)
{
    constexpr std::string_view spaces = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(spaces) - first + 1);
    int sign = 1;
    if (text.front() == '+' || text.front() == '-') {
        sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return sign;
}

// The interval as a whole number; one beyond a long long's range is held at its bound.
std::optional<long long> whole_minutes(const Json& interval)
{
    if (const auto minutes = to_whole_number(interval)) {
        return minutes;
    }
    std::optional<int> sign;
    if (interval.is_number_unsigned()) {
        sign = 1;
    } else if (interval.is_number_float() && !std::isnan(interval.get<double>())) {
        sign = interval.get<double>() < 0 ? -1 : 1;
    } else if (interval.is_string()) {
        sign = sign_of_whole_text(interval.get_ref<const std::string&>());
    }
    if (!sign) {
        return std::nullopt;
    }
    return *sign < 0 ? std::numeric_limits<long long>::min()
                     : std::numeric_limits<long long>::max();
}

// The record's interval as JSON text, cut short when it is long (a number may come as a
// text of any length).
std::string shown_interval(const Json& interval)
{
    constexpr std::size_t longest = 40;
    std::string text = interval.dump();
    if (text.size() > longest) {
        text = text.substr(0, longest) + "...";
    }
    return text;
}

void enable_auto_sync(const Json& device, SwitchValue& var)
{
    try {
        const long long id = device_id_number(member_or_null(device, "id"));
        const long long interval = auto_sync_interval(device);
        if (interval > max_auto_sync_interval) {
            throw Error("the interval " + shown_interval(member_or_null(device, "interval")) +
                        " is longer than the " + std::to_string(max_auto_sync_interval) +
                        " minutes a schedule by the minute allows");
        }
        platform::task_scheduler()->create(get_task_name(id), program_to_schedule(), id, interval);
        message_boxes()->show(MessageKind::information, "Auto Sync",
                              "Auto-sync enabled for " + device_name(device) + ".\nRuns every " +
                                  std::to_string(interval) + " minutes.");
    } catch (const std::exception& e) {
        message_boxes()->show(MessageKind::error, "Error",
                              std::string("Failed to enable auto-sync: ") + e.what());
        var.set(false);
    } catch (...) {
        message_boxes()->show(MessageKind::error, "Error",
                              "Failed to enable auto-sync: unknown error");
        var.set(false);
    }
}

void disable_auto_sync(const Json& device)
{
    try {
        platform::task_scheduler()->remove(get_task_name(member_or_null(device, "id")));
        message_boxes()->show(MessageKind::information, "Auto Sync",
                              "Auto-sync disabled for " + device_name(device) + ".");
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error deleting task: ") + e.what());
    } catch (...) {
        diagnostic_line("Error deleting task: unknown error");
    }
}

} // namespace

std::string get_task_name(long long device_id)
{
    return std::string(task_name_prefix) + std::to_string(device_id);
}

std::string get_task_name(const Json& device_id)
{
    return get_task_name(device_id_number(device_id));
}

long long device_id_number(const Json& device_id)
{
    if (device_id.is_null()) {
        throw Error("the device record has no id");
    }
    if (device_id.is_number_unsigned() &&
        device_id.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        throw Error("the device id " + device_id.dump() + " is too large");
    }
    if (!device_id.is_number_integer()) {
        throw Error("the device id " + device_id.dump() + " is not a whole number");
    }
    return device_id.get<long long>();
}

long long auto_sync_interval(const Json& device)
{
    const Json& interval = member_or_null(device, "interval");
    if (!counts_as_true(interval)) {
        return default_auto_sync_interval;
    }
    const auto minutes = whole_minutes(interval);
    if (!minutes) {
        return default_auto_sync_interval;
    }
    return *minutes < 1 ? 1 : *minutes;
}

bool is_device_task_scheduled(const Json& device_id)
{
    try {
        return platform::task_scheduler()->exists(get_task_name(device_id));
    } catch (...) {
        return false; // a scheduler that cannot be asked has no task to show
    }
}

DeviceTaskListing::DeviceTaskListing()
{
    try {
        tasks_ = platform::task_scheduler()->list_tasks();
    } catch (...) {
        tasks_.reset(); // a scheduler that cannot be asked has no task to show
    }
}

DeviceTaskListing::~DeviceTaskListing() = default;

bool DeviceTaskListing::is_scheduled(const Json& device_id) const
{
    if (!tasks_) {
        return false;
    }
    try {
        return tasks_->contains(get_task_name(device_id));
    } catch (...) {
        return false;
    }
}

void toggle_device_task(const Json& device, SwitchValue& var)
{
    if (var.get()) {
        enable_auto_sync(device, var);
    } else {
        disable_auto_sync(device);
    }
}

ExecutablePathSource install_executable_path_source(ExecutablePathSource source)
{
    const std::lock_guard lock(source_mutex);
    path_source.swap(source);
    return source;
}

} // namespace velkora
