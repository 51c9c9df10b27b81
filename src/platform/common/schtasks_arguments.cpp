#include "platform/common/schtasks_arguments.h"

#include "common/error.h"

namespace velkora::platform {

std::string task_action(std::string_view program_path, long long device_id)
{
    if (program_path.empty()) {
        throw Error("the program's path is empty");
    }
    // The action is split again when the task starts; a quote inside the path would end the
    // program's name early. Windows file names cannot hold one.
    if (program_path.find('"') != std::string_view::npos) {
        throw Error("the program's path holds a double quote: " + std::string(program_path));
    }
    return "\"" + std::string(program_path) + "\" --device-id " + std::to_string(device_id);
}

std::vector<std::string> schtasks_query_arguments(std::string_view task_name)
{
    return {"/query", "/tn", std::string(task_name)};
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
