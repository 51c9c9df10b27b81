// The terminal sync: read a terminal's punches, deliver the last 30 days to the service and
// record how it went in the service's activity log.
#pragma once

#include "api_service/service_documents.h"
#include "common/json_values.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velkora {

class APIService;

/// Gives the current time; a parameter so that tests can place punches at the window's edge.
using Clock = std::function<std::chrono::system_clock::time_point()>;

/// The computer's clock.
[[nodiscard]] std::chrono::system_clock::time_point system_now();

/// Syncs one terminal described by a device record, delivering to `service`. Reports
/// through diagnostic lines and the activity log and never throws: a record without an
/// address or with a bad port fails that terminal's sync before any connection, like a
/// terminal that cannot be reached.
void sync_device(const APIService& service, const std::string& token, const DeviceRecord& device,
                 const Clock& clock = system_now);

/// Records in terminal `device_id`'s state a sync that failed before its terminal could be
/// reached (the service refused the run, or no longer lists the terminal), keeping the facts
/// and the last good sync. Does nothing where no state is kept; never throws.
void record_sync_failure(long long device_id, const std::string& token, const std::string& failure,
                         const Clock& clock = system_now);

/// Syncs the given terminal: the same as sync_device.
void run_sync_process(const APIService& service, const std::string& token,
                      const DeviceRecord& device, const Clock& clock = system_now);

/// How many terminals the all-devices run syncs at once unless told otherwise.
constexpr int default_sync_parallelism = 4;
/// The most terminals the all-devices run syncs at once.
constexpr int max_sync_parallelism = 16;

/// `wanted` brought into 1..max_sync_parallelism.
[[nodiscard]] constexpr int clamp_sync_parallelism(long long wanted)
{
    return wanted < 1                      ? 1
           : wanted > max_sync_parallelism ? max_sync_parallelism
                                           : static_cast<int>(wanted);
}

/// Syncs every terminal of the account, up to `parallelism` (clamped to 1..16) at once; each
/// terminal's lines and activity-log entry are those of a lone sync of it. Never throws.
void run_sync_process(const APIService& service, const std::string& token,
                      const Clock& clock = system_now, int parallelism = default_sync_parallelism);

/// How long a sync waits while another sync, in this process or another, holds the terminal.
constexpr std::chrono::milliseconds default_terminal_lock_wait = std::chrono::minutes(2);

/// Sets how long later syncs wait for a terminal held by another sync; returns the previous
/// wait. For tests; the program keeps the default.
std::chrono::milliseconds set_terminal_lock_wait(std::chrono::milliseconds wait);

/// The folder of the per-terminal lock files: "locks" beside config.json, in the program's
/// data folder (platform/data_folder.h), unless use_terminal_lock_folder chose another.
[[nodiscard]] std::filesystem::path terminal_lock_folder();

/// Points later syncs at another lock folder (tests); an empty path restores the default.
void use_terminal_lock_folder(std::filesystem::path folder);

/// The lock file's name for the terminal at `address` and `port`: the address in lower case
/// with every character other than a letter, digit, '.' or '-' written as %XX, so that it is
/// a plain file name on every system; an address too long for a file name is cut short and
/// followed by a hash of the whole of it.
[[nodiscard]] std::string terminal_lock_name(std::string_view address, long long port);

} // namespace velkora
