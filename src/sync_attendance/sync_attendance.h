// The terminal sync: read a terminal's punches, deliver the last 30 days to the service and
// record how it went in the service's activity log.
#pragma once

#include "api_service/service_documents.h"
#include "common/json_values.h"
#include "run_context/run_context.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velkora {

class APIService;

/// Syncs one terminal described by a device record, delivering to `service`, with the state,
/// locks and clock of `context`. Reports through diagnostic lines and the activity log and
/// never throws: a record without an address or with a bad port fails that terminal's sync
/// before any connection, like a terminal that cannot be reached.
void sync_device(const RunContext& context, const APIService& service, const std::string& token,
                 const DeviceRecord& device);

/// Records in terminal `device_id`'s state a sync that failed before its terminal could be
/// reached (the service refused the run, or no longer lists the terminal), keeping the facts
/// and the last good sync. Does nothing where no state is kept; never throws.
void record_sync_failure(const RunContext& context, long long device_id, const std::string& token,
                         const std::string& failure);

/// Syncs the given terminal: the same as sync_device.
void run_sync_process(const RunContext& context, const APIService& service,
                      const std::string& token, const DeviceRecord& device);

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
void run_sync_process(const RunContext& context, const APIService& service,
                      const std::string& token, int parallelism = default_sync_parallelism);

/// The lock file's name for the terminal at `address` and `port`: the address in lower case
/// with every character other than a letter, digit, '.' or '-' written as %XX, so that it is
/// a plain file name on every system; an address too long for a file name is cut short and
/// followed by a hash of the whole of it.
[[nodiscard]] std::string terminal_lock_name(std::string_view address, long long port);

} // namespace velkora
