// The Keep Watch switch's work: the watcher started at logon (Windows: a Task Scheduler task;
// Linux: an XDG autostart entry for desktop sessions and a crontab line every ten minutes that
// starts it when it is not running), remembered as `keep_watch` in config.json.
#pragma once

#include "run_context/run_context.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velkora::watch {

/// The scheduled task that keeps the watcher running.
inline constexpr const char* watch_task_name = "Velkora_Watch";

/// The autostart entry's file name.
inline constexpr const char* autostart_file_name = "velkora-watch.desktop";

/// The user's autostart folder: autostart/ in the user's configuration folder
/// ($XDG_CONFIG_HOME, else ~/.config). Empty on Windows or when no such folder is known.
[[nodiscard]] std::filesystem::path autostart_folder();

/// The autostart entry that starts `program_path --watch`. Throws Error for a path that is not
/// absolute or holds a character an entry's Exec key cannot carry plainly (a control
/// character, '"', '`', '$', '\\' or '%').
[[nodiscard]] std::string autostart_entry(std::string_view program_path);

/// Whether the switch was left on (`keep_watch` true in config.json).
[[nodiscard]] bool keep_watch_switched_on(const RunContext& context);

/// Starts `program --watch` apart from this process; it goes on when this process ends.
using WatcherStart = std::function<void(const std::filesystem::path& program)>;

/// The system's way: on Linux through /bin/sh in the background, on Windows by running the
/// watch task now. Throws Error.
void start_watcher_process(const std::filesystem::path& program);

/// Switches keeping watch on: the context's program in the scheduler's watch task and, on
/// Linux, in the autostart entry (in `autostart`, unless that is empty); remembers it and
/// starts the watcher. Throws Error with the reason, undoing what it made, when either cannot be
/// made; a watcher that cannot be started now is only a diagnostic line.
void switch_keep_watch_on(const RunContext& context,
                          const std::filesystem::path& autostart = autostart_folder(),
                          const WatcherStart& start = start_watcher_process);

/// Switches keeping watch off: removes the watch task and the autostart entry, remembers it and
/// asks the running watcher to stop. Failures are diagnostic lines.
void switch_keep_watch_off(const RunContext& context,
                           const std::filesystem::path& autostart = autostart_folder());

} // namespace velkora::watch
