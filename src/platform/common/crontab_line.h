// One scheduled task as one line of a user's crontab, and finding that line again by the
// task's name. Every other line of the table is kept byte for byte.
//
// A task line runs every minute and lets the program start only in the minutes whose number
// since the epoch is a multiple of the interval, so the period is exactly the interval for
// any whole number of minutes, also one that does not divide an hour or a day:
//   * * * * * [ $(( $(date +\%s) / 60 \% 7 )) -eq 0 ] && XDG_CONFIG_HOME='/home/ann/.config'
//   exec '/opt/app/sync' --device-id 7 >/dev/null 2>&1 # Velkora_Sync_7
// The line carries the user's configuration folder as the program that scheduled it found it:
// cron starts the program with a bare environment, and the run must find the same config.json
// and token key as the window.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace velkora::platform {

/// The longest command part of a line that the cron daemon's crontab accepts.
constexpr std::size_t max_cron_command_length = 998;

/// `text` as one word for /bin/sh: in single quotes, each ' written as '\''.
[[nodiscard]] std::string quote_for_shell(std::string_view text);

/// The line (without its line break) that starts `program_path --device-id <device_id>`
/// every `interval_minutes` minutes, marked with `task_name`, with XDG_CONFIG_HOME set to
/// `config_home` unless that is empty. Throws Error for an interval below 1, a task name that
/// is not made of letters, digits, '_', '-' and '.', a program path or configuration folder
/// that is not absolute or holds a line break, a '%' or a NUL (a crontab line cannot carry them
/// safely), and a line longer than cron accepts.
[[nodiscard]] std::string crontab_line(std::string_view task_name, std::string_view program_path,
                                       long long device_id, long long interval_minutes,
                                       std::string_view config_home = {});

/// The line that starts `program_path --watch` every `every_minutes` minutes (at the minutes
/// of the hour divisible by it), marked with `task_name`, with XDG_CONFIG_HOME as above. Throws
/// Error as crontab_line does, and for a period that is not a whole divisor of 60 minutes.
[[nodiscard]] std::string crontab_watch_line(std::string_view task_name,
                                             std::string_view program_path, long long every_minutes,
                                             std::string_view config_home = {});

/// Whether an active (not commented-out) line of `table` is marked with `task_name`.
[[nodiscard]] bool crontab_has_task(std::string_view table, std::string_view task_name);

/// The names of all tasks that active lines of `table` are marked with: exactly the names for
/// which crontab_has_task answers true.
[[nodiscard]] std::set<std::string> crontab_task_names(std::string_view table);

/// `table` with the task's line replaced by `line`, or `line` appended when the task has
/// none. Further lines of the same task are dropped.
[[nodiscard]] std::string crontab_with_task(std::string_view table, std::string_view task_name,
                                            std::string_view line);

/// `table` without the task's lines.
[[nodiscard]] std::string crontab_without_task(std::string_view table, std::string_view task_name);

} // namespace velkora::platform
