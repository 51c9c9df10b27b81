/*
 * Derives the program's files from its data folder and supplies the clock, task scheduler and
 * executable path, each from an override field when set and from the platform otherwise.
 */
#include "run_context/run_context.h"

#include "platform/data_folder.h"
#include "platform/executable.h"
#include "platform/task_scheduler.h"

namespace velkora {
namespace {

std::filesystem::path in_data_folder(const std::filesystem::path& data_folder,
                                     const std::filesystem::path& relative)
{
    // An empty data folder gives an empty path, not a bare relative name such as state.
    return data_folder.empty() ? std::filesystem::path() : data_folder / relative;
}

} // namespace

std::filesystem::path RunContext::config_file() const
{
    // Joins directly, so with an empty data folder the result is the relative path config.json.
    return data_folder / "config.json";
}

std::filesystem::path RunContext::state_folder() const
{
    return in_data_folder(data_folder, "state");
}

std::filesystem::path RunContext::log_file() const
{
    return in_data_folder(data_folder, std::filesystem::path("logs") / "velkora.log");
}

std::filesystem::path RunContext::lock_folder() const
{
    return in_data_folder(data_folder, "locks");
}

std::chrono::system_clock::time_point RunContext::now() const
{
    return clock ? clock() : std::chrono::system_clock::now();
}

std::shared_ptr<platform::TaskScheduler> RunContext::task_scheduler() const
{
    // Without an override each call makes a new system scheduler.
    return scheduler ? scheduler : platform::make_system_task_scheduler();
}

std::filesystem::path RunContext::program_to_schedule() const
{
    return executable_path ? executable_path() : platform::executable_path_to_start();
}

RunContext program_run_context()
{
    RunContext context;
    context.data_folder = platform::data_folder();
    return context;
}

} // namespace velkora
