#include "platform/common/schtasks_arguments.h"

#include "common/error.h"

#include <algorithm>
#include <optional>

namespace velkora::platform {

namespace {

// The program in double quotes, checked for what the scheduler would split or expand.
std::string quoted_program(std::string_view program_path)
{
    if (program_path.empty()) {
        throw Error("the program's path is empty");
    }
    // The action is split again when the task starts; a quote inside the path would end the
    // program's name early. Windows file names cannot hold one.
    if (program_path.find('"') != std::string_view::npos) {
        throw Error("the program's path holds a double quote: " + std::string(program_path));
    }
    // The scheduler expands %NAME% in an action before it starts it, so a '%' in the path
    // could start another program than this one.
    if (program_path.find('%') != std::string_view::npos) {
        throw Error("the program's path contains %");
    }
    std::string quoted;
    quoted.reserve(program_path.size() + 2);
    quoted.push_back('"');
    quoted.append(program_path);
    quoted.push_back('"');
    return quoted;
}

} // namespace

std::string task_action(std::string_view program_path, long long device_id)
{
    return quoted_program(program_path) + " --device-id " + std::to_string(device_id);
}

std::string watch_task_action(std::string_view program_path)
{
    return quoted_program(program_path) + " --watch";
}

std::vector<std::string> schtasks_logon_arguments(std::string_view task_name,
                                                  std::string_view action)
{
    return {"/create", "/tn", std::string(task_name), "/tr", std::string(action), "/sc",
            "onlogon", "/f"};
}

std::vector<std::string> schtasks_query_arguments(std::string_view task_name)
{
    return {"/query", "/tn", std::string(task_name)};
}

std::vector<std::string> schtasks_list_arguments()
{
    return {"/query", "/fo", "csv", "/nh"};
}

namespace {

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first field of a CSV line when it is quoted: "a""b" is a"b. Nothing for other lines.
std::optional<std::string> first_quoted_field(std::string_view line)
{
    if (line.empty() || line.front() != '"') {
        return std::nullopt;
    }
    std::string field;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '"') {
            field += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
        } else {
            return field;
        }
    }
    return std::nullopt; // the quote never closes
}

} // namespace

std::string schtasks_listing_key(std::string_view task_name)
{
    std::string key = task_name.starts_with('\\') ? std::string() : std::string("\\");
    for (const char c : task_name) {
        key += ascii_lower(c);
    }
    return key;
}

std::set<std::string> schtasks_listed_tasks(std::string_view output)
{
    std::set<std::string> tasks;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        std::string_view line = output.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (const auto name = first_quoted_field(line); name && !name->empty()) {
            tasks.insert(schtasks_listing_key(*name));
        }
        start = end + 1;
    }
    return tasks;
}

std::vector<std::string> schtasks_create_arguments(std::string_view task_name,
                                                   std::string_view action,
                                                   long long interval_minutes)
{
    return {"/create", "/tn", std::string(task_name),           "/tr", std::string(action), "/sc",
            "minute",  "/mo", std::to_string(interval_minutes), "/f"};
}

std::vector<std::string> schtasks_delete_arguments(std::string_view task_name)
{
    return {"/delete", "/tn", std::string(task_name), "/f"};
}

} // namespace velkora::platform
