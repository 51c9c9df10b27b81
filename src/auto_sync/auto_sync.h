// Automatic sync of one terminal: its scheduled task (named after the device id), the task's
// period from the device record, and the handler of the card's Auto Sync switch. The task's
// existence is the only record of whether auto-sync is on.
#pragma once

#include "api_service/service_documents.h"
#include "common/json_values.h"
#include "run_context/run_context.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

/// The longest period a task may have: Windows' schedule by the minute refuses more than
/// 1439 minutes, and the crontab is held to the same bound so both systems agree.
constexpr long long max_auto_sync_interval = 1439;

/// "Velkora_Sync_" followed by the id in decimal.
[[nodiscard]] std::string get_task_name(long long device_id);

/// Whether the context's scheduler knows the task of this device. Any failure, a record without
/// an id among them, answers false.
[[nodiscard]] bool is_device_task_scheduled(const RunContext& context, const DeviceRecord& device);

// For an id as the record's JSON gives it: each reads it by DeviceRecord's rule for ids, then
// is the function above of the same name.

/// The task name for a device record's `id`. Throws Error unless it names a device.
[[nodiscard]] std::string get_task_name(const Json& device_id);

/// Whether the scheduler knows the task of this `id`; false unless it names a device.
[[nodiscard]] bool is_device_task_scheduled(const RunContext& context, const Json& device_id);

namespace platform {
class TaskListing;
}

/// The scheduler asked once for the tasks of many devices, as the devices page does: each
/// look-up gives what is_device_task_scheduled would have given when the listing was taken.
class DeviceTaskListing
{
public:
    /// Lists the tasks of the context's scheduler now. A scheduler that cannot be asked gives a
    /// listing in which no device has a task.
    explicit DeviceTaskListing(const RunContext& context);
    ~DeviceTaskListing();
    DeviceTaskListing(const DeviceTaskListing&) = delete;
    DeviceTaskListing& operator=(const DeviceTaskListing&) = delete;

    /// Whether the listing holds the task of this device; any failure, a record without an id
    /// among them, answers false.
    [[nodiscard]] bool is_scheduled(const DeviceRecord& device) const;

    /// The same for a device record's `id` as JSON, read as read_device_record does.
    [[nodiscard]] bool is_scheduled(const Json& device_id) const;

private:
    [[nodiscard]] bool listed(const std::optional<long long>& id) const;

    std::unique_ptr<platform::TaskListing> tasks_;
};

/// Handles a flip of the Auto Sync switch, whose new position `var` holds: on creates (or
/// replaces) the device's task in the context's scheduler, starting the context's program, and
/// shows the outcome in a box, setting the switch back to off on failure (an interval above
/// max_auto_sync_interval is one); off deletes the task, and a failure is only a diagnostic line.
void toggle_device_task(const RunContext& context, const DeviceRecord& device, SwitchValue& var);

} // namespace velkora
