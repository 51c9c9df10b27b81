/*
 * Drives the Task Scheduler's command-line tool, whose name or path is kept in tool_, through
 * run_process and run_checked, with argument lists built by the schtasks_arguments functions.
 * exists starts one query per name. list_tasks runs one listing and wraps the set of keys in
 * SchtasksListing, so later lookups start no process. create and create_watch_task build the
 * task's command line first.
 */
#include "platform/common/scheduler_support.h"
#include "platform/common/schtasks_arguments.h"
#include "platform/task_scheduler.h"

namespace velkora::platform {
namespace {

class SchtasksListing final : public TaskListing
{
public:
    explicit SchtasksListing(std::set<std::string> tasks) : tasks_(std::move(tasks)) {}
    bool contains(const std::string& name) const override
    {
        // Both sides are listing keys: the stored ones came from schtasks_listed_tasks, and the
        // looked-up name is turned the same way, so a name that differs only in ASCII case still
        // matches.
        return tasks_.contains(schtasks_listing_key(name));
    }

private:
    std::set<std::string> tasks_;
};

class SchtasksScheduler final : public TaskScheduler
{
public:
    explicit SchtasksScheduler(std::string tool) : tool_(std::move(tool)) {}

    bool exists(const std::string& name) override
    {
        // The tool answers a missing task and every other trouble alike, with a non-zero exit.
        const auto result =
            run_process({tool_, schtasks_query_arguments(name), ChildOutput::discard, {}});
        return result.exit_status == 0;
    }

    std::unique_ptr<TaskListing> list_tasks() override
    {
        const ProcessResult result =
            run_checked({tool_, schtasks_list_arguments(), ChildOutput::capture, {}});
        return std::make_unique<SchtasksListing>(schtasks_listed_tasks(result.standard_output));
    }

    void create(const std::string& name, const std::filesystem::path& exe_path, long long device_id,
                long long interval_minutes) override
    {
        // task_action throws Error for an empty path, a double quote or a '%', so nothing reaches
        // the tool then.
        const std::string action = task_action(path_text(exe_path), device_id);
        run_checked({tool_,
                     schtasks_create_arguments(name, action, interval_minutes),
                     ChildOutput::inherit,
                     {}});
    }

    void create_watch_task(const std::string& name, const std::filesystem::path& exe_path) override
    {
        run_checked({tool_,
                     schtasks_logon_arguments(name, watch_task_action(path_text(exe_path))),
                     ChildOutput::inherit,
                     {}});
    }

    void remove(const std::string& name) override
    {
        run_checked({tool_, schtasks_delete_arguments(name), ChildOutput::inherit, {}});
    }

private:
    std::string tool_;
};

} // namespace

std::shared_ptr<TaskScheduler> make_schtasks_scheduler(std::string tool)
{
    return std::make_shared<SchtasksScheduler>(std::move(tool));
}

} // namespace velkora::platform
