/*
 * Maps a device to a scheduler task named after its id, and turns a flip of the card's Auto Sync
 * switch into creating or deleting that task. Ids come either from a DeviceRecord, whose missing
 * id throws its own fault text, or from JSON read by device_id_number, where an Error becomes no
 * id. The existence checks ask the scheduler on every call, while DeviceTaskListing asks it once
 * in its constructor and answers later look-ups from what it holds. Enabling reports a failure in
 * a box and sets the switch back to off; disabling reports a failure only as a diagnostic line.
 */
#include "auto_sync/auto_sync.h"

#include "common/diagnostics.h"
#include "common/error.h"
#include "common/message_boxes.h"
#include "platform/task_scheduler.h"

#include <optional>
#include <string_view>

namespace velkora {
namespace {

// The scheduler knows a task only by this prefix plus the id, so tasks created under another
// prefix are no longer found or removed.
constexpr std::string_view task_name_prefix = "Velkora_Sync_";

// The device's id, or the failure that says why it has none.
long long id_of(const DeviceRecord& device)
{
    // A record without an id carries id_fault as the reason, and that text becomes what the box or
    // diagnostic line shows.
    if (!device.id) {
        throw Error(device.id_fault);
    }
    return *device.id;
}

// The number a record's `id` names, or none.
std::optional<long long> named_id(const Json& device_id)
{
    try {
        return device_id_number(device_id);
    } catch (const Error&) {
        // Only Error becomes no id; any other exception from device_id_number reaches the caller.
        return std::nullopt;
    }
}

bool task_exists(const RunContext& context, const std::optional<long long>& id)
{
    if (!id) {
        return false;
    }
    try {
        return context.task_scheduler()->exists(get_task_name(*id));
    } catch (...) {
        return false; // a scheduler that cannot be asked has no task to show
    }
}

void enable_auto_sync(const RunContext& context, const DeviceRecord& device, SwitchValue& var)
{
    try {
        const long long id = id_of(device);
        const long long interval = device.interval;
        // Checked before the scheduler is called, so 1440 creates nothing and throws, while 1439
        // passes; the message quotes interval_text, the record's own text of the period.
        if (interval > max_auto_sync_interval) {
            throw Error("the interval " + device.interval_text + " is longer than the " +
                        std::to_string(max_auto_sync_interval) +
                        " minutes a schedule by the minute allows");
        }
        context.task_scheduler()->create(get_task_name(id), context.program_to_schedule(), id,
                                         interval);
        // Reached only after create returned, so the information box never follows a failed
        // create.
        message_boxes()->show(MessageKind::information, "Auto Sync",
                              "Auto-sync enabled for " + device.name + ".\nRuns every " +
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

void disable_auto_sync(const RunContext& context, const DeviceRecord& device)
{
    try {
        context.task_scheduler()->remove(get_task_name(id_of(device)));
        message_boxes()->show(MessageKind::information, "Auto Sync",
                              "Auto-sync disabled for " + device.name + ".");
    } catch (const std::exception& e) {
        // The switch is already off and stays off; no box is shown for a failed delete.
        diagnostic_line(std::string("Error deleting task: ") + e.what());
    } catch (...) {
        diagnostic_line("Error deleting task: unknown error");
    }
}

} // namespace

std::string get_task_name(long long device_id)
{
    // Example: id 42 gives "Velkora_Sync_42", and id -5 gives "Velkora_Sync_-5".
    return std::string(task_name_prefix) + std::to_string(device_id);
}

std::string get_task_name(const Json& device_id)
{
    // Unlike the JSON form of is_device_task_scheduled, the Error from device_id_number reaches
    // the caller here.
    return get_task_name(device_id_number(device_id));
}

bool is_device_task_scheduled(const RunContext& context, const DeviceRecord& device)
{
    return task_exists(context, device.id);
}

bool is_device_task_scheduled(const RunContext& context, const Json& device_id)
{
    return task_exists(context, named_id(device_id));
}

DeviceTaskListing::DeviceTaskListing(const RunContext& context)
{
    try {
        // Taken once, so later look-ups never see tasks created or removed after construction.
        tasks_ = context.task_scheduler()->list_tasks();
    } catch (...) {
        // A null listing is what listed treats as a scheduler with no tasks.
        tasks_.reset(); // a scheduler that cannot be asked has no task to show
    }
}

DeviceTaskListing::~DeviceTaskListing() = default;

bool DeviceTaskListing::is_scheduled(const DeviceRecord& device) const
{
    return listed(device.id);
}

bool DeviceTaskListing::is_scheduled(const Json& device_id) const
{
    return listed(named_id(device_id));
}

bool DeviceTaskListing::listed(const std::optional<long long>& id) const
{
    if (!tasks_ || !id) {
        return false;
    }
    try {
        // A failure while naming or looking up the task counts as no task.
        return tasks_->contains(get_task_name(*id));
    } catch (...) {
        return false;
    }
}

void toggle_device_task(const RunContext& context, const DeviceRecord& device, SwitchValue& var)
{
    if (var.get()) {
        enable_auto_sync(context, device, var);
    } else {
        disable_auto_sync(context, device);
    }
}

} // namespace velkora
