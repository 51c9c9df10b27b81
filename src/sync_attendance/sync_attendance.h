// The terminal sync: read a terminal's punches, deliver the last 30 days to the service and
// record how it went in the service's activity log.
#pragma once

#include "common/json_values.h"

#include <chrono>
#include <functional>
#include <string>

namespace velkora {

/// Gives the current time; a parameter so that tests can place punches at the window's edge.
using Clock = std::function<std::chrono::system_clock::time_point()>;

/// The computer's clock.
[[nodiscard]] std::chrono::system_clock::time_point system_now();

/// The terminal port of a device record: 4370 when `port` is missing or counts as false, else
/// its whole-number value. Throws Error naming the port when that is not a whole number from
/// 1 to 65535.
[[nodiscard]] int terminal_port(const Json& device);

/// Syncs one terminal described by a device record. Reports through diagnostic lines and the
/// activity log and never throws: a record without an address or with a bad port fails that
/// terminal's sync before any connection, like a terminal that cannot be reached.
void sync_device(const std::string& token, const Json& device, const Clock& clock = system_now);

/// Syncs the given terminal: the same as sync_device.
void run_sync_process(const std::string& token, const Json& device,
                      const Clock& clock = system_now);

/// Syncs every terminal of the account, one after the other; never throws.
void run_sync_process(const std::string& token, const Clock& clock = system_now);

} // namespace velkora
