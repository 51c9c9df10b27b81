/*
 * Builds and edits crontab text that runs the program on a schedule: one line syncs a device every
 * N minutes, another runs the watcher, and the table functions add, replace, find or drop a task's
 * lines in a whole table. Each task's line ends with " # <task name>", and that marker is how
 * every table function recognises it; lines that are commented out never count. Task names and
 * paths are checked before they go into a line, and a command longer than max_cron_command_length
 * is refused. The table's text comes in as an argument and the new text goes back as a string.
 */
#include "platform/common/crontab_line.h"

#include "common/error.h"

#include <algorithm>
#include <optional>

namespace velkora::platform {
namespace {

// cron fires the line each minute; for a sync, the shell guard that follows decides which of those
// minutes actually run.
constexpr std::string_view every_minute = "* * * * * ";

std::string marker(std::string_view task_name)
{
    return " # " + std::string(task_name);
}

// Limiting names to these characters keeps the marker free of spaces and '#', so
// crontab_task_names can read the name back after the last " # ".
bool is_plain_task_name(std::string_view task_name)
{
    return !task_name.empty() &&
           task_name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789_-.") == std::string_view::npos;
}

void check_task_name(std::string_view task_name)
{
    if (!is_plain_task_name(task_name)) {
        throw Error("a task name must be made of letters, digits, '_', '-' and '.': " +
                    std::string(task_name));
    }
}

// `what` names the path in the error: "the program's path".
void check_path(std::string_view path, const std::string& what)
{
    // cron's working folder and PATH are not the caller's, so only a path starting with '/' is
    // accepted.
    if (path.empty() || path.front() != '/') {
        throw Error(what + " must be absolute to be scheduled: " + std::string(path));
    }
    // cron ends a line at a line break and turns '%' into one; NUL ends its text early.
    if (path.find_first_of(std::string_view("\n%\0", 3)) != std::string_view::npos) {
        throw Error(what + " holds a line break, '%' or NUL, which a crontab line cannot carry: " +
                    std::string(path));
    }
}

// In a crontab, '%' must be written as "\%"; cron turns it back before /bin/sh sees it.
std::string epoch_minute_guard(long long interval_minutes)
{
    // The test passes only when the count of minutes since the epoch is a multiple of the
    // interval. With interval 7, minute 700 runs (700 % 7 = 0) and minute 701 is skipped, so the
    // gap stays 7 minutes even across hours.
    return "[ $(( $(date +\\%s) / 60 \\% " + std::to_string(interval_minutes) + " )) -eq 0 ]";
}

bool is_active_line_of(std::string_view line, std::string_view task_name)
{
    const auto first = line.find_first_not_of(" \t");
    // A line that is blank or starts with '#' after its indentation is inactive, even if it
    // carries the marker.
    if (first == std::string_view::npos || line[first] == '#') {
        return false;
    }
    // The marker must end the line and includes the leading space, so task "sync" does not match a
    // line ending " # presync".
    return line.ends_with(marker(task_name));
}

// Copies `table` line by line, leaving out the task's lines; `replacement` goes where the
// first of them was, or at the end.
std::string rebuild(std::string_view table, std::string_view task_name,
                    std::optional<std::string_view> replacement)
{
    std::string result;
    bool placed = false;
    std::size_t start = 0;
    while (start < table.size()) {
        const std::size_t end = table.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? table.size() : end + 1;
        const std::string_view line = table.substr(start, next - start);
        // The check uses the line without its '\n', but the whole line, newline included, is
        // copied; a last line without one stays without one.
        const std::string_view text = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
        if (!is_active_line_of(text, task_name)) {
            result += line;
        } else if (replacement && !placed) {
            result.append(*replacement).append("\n");
            placed = true;
        }
        start = next;
    }
    if (replacement && !placed) {
        // When the table's last line lacks a newline, one is added so the new line does not join
        // it.
        if (!result.empty() && !result.ends_with('\n')) {
            result += '\n';
        }
        result.append(*replacement).append("\n");
    }
    return result;
}

} // namespace

std::string quote_for_shell(std::string_view text)
{
    // Each quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

namespace {

// XDG_CONFIG_HOME='…' exec '/path/program' <arguments> >/dev/null 2>&1 # <task>, checked.
std::string program_command(std::string_view task_name, std::string_view program_path,
                            const std::string& arguments, std::string_view config_home)
{
    check_task_name(task_name);
    check_path(program_path, "the program's path");
    std::string environment;
    if (!config_home.empty()) {
        check_path(config_home, "the configuration folder's path");
        environment = "XDG_CONFIG_HOME=" + quote_for_shell(config_home) + " ";
    }
    // The program's output goes nowhere, as it does for a Windows scheduled task; cron would
    // otherwise mail it.
    return environment + "exec " + quote_for_shell(program_path) + " " + arguments +
           " >/dev/null 2>&1" + marker(task_name);
}

void check_length(const std::string& command, std::string_view program_path,
                  std::string_view config_home)
{
    if (command.size() > max_cron_command_length) {
        throw Error(
            "the program's path is too long for a crontab line: " + std::string(program_path) +
            (config_home.empty() ? "" : " (with " + std::string(config_home) + ")"));
    }
}

} // namespace

std::string crontab_line(std::string_view task_name, std::string_view program_path,
                         long long device_id, long long interval_minutes,
                         std::string_view config_home)
{
    const std::string program = program_command(
        task_name, program_path, "--device-id " + std::to_string(device_id), config_home);
    // This check comes after program_command, so a bad name or path is reported before a bad
    // interval.
    if (interval_minutes < 1) {
        throw Error("the interval must be at least 1 minute, not " +
                    std::to_string(interval_minutes));
    }
    const std::string command = epoch_minute_guard(interval_minutes) + " && " + program;
    // The length counts the guard as well as the program command.
    check_length(command, program_path, config_home);
    return std::string(every_minute) + command;
}

std::string crontab_watch_line(std::string_view task_name, std::string_view program_path,
                               long long every_minutes, std::string_view config_home)
{
    const std::string command = program_command(task_name, program_path, "--watch", config_home);
    if (every_minutes < 1 || 60 % every_minutes != 0) {
        throw Error("the watcher's period must divide an hour, not " +
                    std::to_string(every_minutes) + " minutes");
    }
    check_length(command, program_path, config_home);
    return "*/" + std::to_string(every_minutes) + " * * * * " + command;
}

bool crontab_has_task(std::string_view table, std::string_view task_name)
{
    check_task_name(task_name);
    std::size_t start = 0;
    while (start < table.size()) {
        // For a last line with no newline, find returns npos, which is clamped to the table's
        // size; start then passes the size and the loop ends.
        const std::size_t end = std::min(table.find('\n', start), table.size());
        if (is_active_line_of(table.substr(start, end - start), task_name)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::set<std::string> crontab_task_names(std::string_view table)
{
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < table.size()) {
        const std::size_t end = std::min(table.find('\n', start), table.size());
        const std::string_view line = table.substr(start, end - start);
        // A line is marked with the name after its last " # ", when that is a task name.
        const std::size_t mark = line.rfind(" # ");
        if (mark != std::string_view::npos) {
            const std::string_view name = line.substr(mark + 3);
            if (is_plain_task_name(name) && is_active_line_of(line, name)) {
                names.emplace(name);
            }
        }
        start = end + 1;
    }
    return names;
}

std::string crontab_with_task(std::string_view table, std::string_view task_name,
                              std::string_view line)
{
    check_task_name(task_name);
    // A break would split the line, and its second part would lack the marker.
    if (line.find('\n') != std::string_view::npos) {
        throw Error("a crontab line cannot hold a line break");
    }
    return rebuild(table, task_name, line);
}

std::string crontab_without_task(std::string_view table, std::string_view task_name)
{
    check_task_name(task_name);
    return rebuild(table, task_name, std::nullopt);
}

} // namespace velkora::platform
