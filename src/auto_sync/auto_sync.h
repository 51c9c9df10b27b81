// Automatic sync of one terminal: its scheduled task (named after the device id), the task's
// period from the device record, and the handler of the card's Auto Sync switch. The task's
// existence is the only record of whether auto-sync is on.
#pragma once

#include "common/json_values.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velkora {

/// The on/off value bound to a card's Auto Sync switch; setting it moves the switch.
class SwitchValue
{
public:
    virtual ~SwitchValue() = default;
    [[nodiscard]] virtual bool get() const = 0;
    virtual void set(bool on) = 0;
};

/// A switch value that lives in memory only.
class StoredSwitchValue final : public SwitchValue
{
public:
    explicit StoredSwitchValue(bool on = false) : on_(on) {}
    [[nodiscard]] bool get() const override { return on_; }
    void set(bool on) override { on_ = on; }

private:
    bool on_;
};

/// Minutes between runs when the record gives no usable interval.
constexpr long long default_auto_sync_interval = 15;

/// The longest period a task may have: Windows' schedule by the minute refuses more than
/// 1439 minutes, and the crontab is held to the same bound so both systems agree.
constexpr long long max_auto_sync_interval = 1439;

/// "Velkora_Sync_" followed by the id in decimal.
[[nodiscard]] std::string get_task_name(long long device_id);

/// The task name for a device record's `id`. Throws Error unless it is a JSON whole number.
[[nodiscard]] std::string get_task_name(const Json& device_id);

/// A device record's `id` as a number. Throws Error unless it is a JSON number without a
/// fraction (an id given as text is refused too).
[[nodiscard]] long long device_id_number(const Json& device_id);

/// The period of a device's task in minutes, from its `interval`: 15 when that is missing,
/// counts as false or holds no whole number; otherwise its whole part, and at least 1. A
/// whole number too large for a long long gives the largest long long, never 15, so that
/// switching on refuses it as too long.
[[nodiscard]] long long auto_sync_interval(const Json& device);

/// Whether the scheduler knows the task of this `id`. Any failure, an id that is not a
/// whole number among them, answers false.
[[nodiscard]] bool is_device_task_scheduled(const Json& device_id);

namespace platform {
class TaskListing;
}

/// The scheduler asked once for the tasks of many devices, as the devices page does: each
/// look-up gives what is_device_task_scheduled would have given when the listing was taken.
class DeviceTaskListing
{
public:
    /// Lists the scheduler's tasks now. A scheduler that cannot be asked gives a listing in
    /// which no device has a task.
    DeviceTaskListing();
    ~DeviceTaskListing();
    DeviceTaskListing(const DeviceTaskListing&) = delete;
    DeviceTaskListing& operator=(const DeviceTaskListing&) = delete;

    /// Whether the listing holds the task of this `id`; any failure, an id that is not a whole
    /// number among them, answers false.
    [[nodiscard]] bool is_scheduled(const Json& device_id) const;

private:
    std::unique_ptr<platform::TaskListing> tasks_;
};

/// Handles a flip of the Auto Sync switch, whose new position `var` holds: on creates (or
/// replaces) the device's task and shows the outcome in a box, setting the switch back to
/// off on failure (an interval above max_auto_sync_interval is one); off deletes the task,
/// and a failure is only a diagnostic line.
void toggle_device_task(const Json& device, SwitchValue& var);

/// Gives the path of the program that scheduled tasks start.
using ExecutablePathSource = std::function<std::filesystem::path()>;

/// Installs where the program's path comes from (by default the running executable's path,
/// refused when no executable file is there any more; an empty source brings that back). Returns
/// the previous source.
ExecutablePathSource install_executable_path_source(ExecutablePathSource source);

} // namespace velkora
