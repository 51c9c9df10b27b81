// The arguments of the Windows Task Scheduler's command-line tool for one task: query,
// create (every N minutes, replacing a task of the same name) and delete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkora::platform {

/// The command line a task runs: the program in double quotes, then --device-id and the id.
/// Throws Error for a program path that is empty or holds a double quote.
[[nodiscard]] std::string task_action(std::string_view program_path, long long device_id);

/// /query /tn <name>
[[nodiscard]] std::vector<std::string> schtasks_query_arguments(std::string_view task_name);

/// /create /tn <name> /tr <action> /sc minute /mo <interval> /f
[[nodiscard]] std::vector<std::string> schtasks_create_arguments(std::string_view task_name,
                                                                 std::string_view action,
                                                                 long long interval_minutes);

/// /delete /tn <name> /f
[[nodiscard]] std::vector<std::string> schtasks_delete_arguments(std::string_view task_name);

} // namespace velkora::platform
