// Whether a cron daemon runs on this machine (Linux). A crontab line is only a wish until a
// daemon reads the table; without one, a task that looks scheduled never runs.
#pragma once

#include <filesystem>

namespace velkora::platform {

/// True when a process named cron, crond or fcron shows in `root`/proc, or when one of the
/// daemon's pid files under `root`/run or `root`/var/run names a living process (that covers
/// a /proc mounted to hide other users' processes). `root` is "/" except in tests.
[[nodiscard]] bool cron_daemon_running(const std::filesystem::path& root = "/");

} // namespace velkora::platform
