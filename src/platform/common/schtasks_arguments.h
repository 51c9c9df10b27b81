// The arguments of the Windows Task Scheduler's command-line tool for one task: query,
// create (every N minutes, replacing a task of the same name) and delete; and reading the
// tool's listing of all tasks.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::platform {

/// The command line a task runs: the program in double quotes, then --device-id and the id.
/// Throws Error for a program path that is empty or holds a double quote, or a '%' (the
/// scheduler would expand %NAME% in it).
[[nodiscard]] std::string task_action(std::string_view program_path, long long device_id);

/// The command line of the watcher's task: the program in double quotes, then --watch; refused
/// as task_action refuses.
[[nodiscard]] std::string watch_task_action(std::string_view program_path);

/// /create /tn <name> /tr <action> /sc onlogon /f
[[nodiscard]] std::vector<std::string> schtasks_logon_arguments(std::string_view task_name,
                                                                std::string_view action);

/// /query /tn <name>
[[nodiscard]] std::vector<std::string> schtasks_query_arguments(std::string_view task_name);

/// /query /fo csv /nh: every task the user can see, one CSV line each, without header lines.
[[nodiscard]] std::vector<std::string> schtasks_list_arguments();

/// How a name given to /tn shows in a listing, for comparing: the path from the root folder
/// with a leading backslash, in lower case (the scheduler ignores the case of ASCII letters).
[[nodiscard]] std::string schtasks_listing_key(std::string_view task_name);

/// The tasks of a listing's output, each as schtasks_listing_key gives it: the first field of
/// every CSV line. Lines that are not CSV (such as a note that there are no tasks) are skipped.
[[nodiscard]] std::set<std::string> schtasks_listed_tasks(std::string_view output);

/// /create /tn <name> /tr <action> /sc minute /mo <interval> /f
[[nodiscard]] std::vector<std::string> schtasks_create_arguments(std::string_view task_name,
                                                                 std::string_view action,
                                                                 long long interval_minutes);

/// /delete /tn <name> /f
[[nodiscard]] std::vector<std::string> schtasks_delete_arguments(std::string_view task_name);

} // namespace velkora::platform
