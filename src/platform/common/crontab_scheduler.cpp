#include "platform/common/crontab_line.h"
#include "platform/common/scheduler_support.h"
#include "platform/data_folder.h"
#include "platform/task_scheduler.h"

namespace velkora::platform {
namespace {

// The folder that XDG_CONFIG_HOME names for this user as this process sees it (its own value,
// or ~/.config): the scheduled run is given it, so that it finds the same folders.
std::string scheduled_config_home()
{
    const auto folder = user_config_folder();
    return folder ? path_text(folder->parent_path()) : std::string();
}

class CrontabListing final : public TaskListing
{
public:
    explicit CrontabListing(std::set<std::string> tasks) : tasks_(std::move(tasks)) {}
    bool contains(const std::string& name) const override { return tasks_.contains(name); }

private:
    std::set<std::string> tasks_;
};

class CrontabScheduler final : public TaskScheduler
{
public:
    CrontabScheduler(std::string command, CronDaemonCheck cron_daemon_running)
        : command_(std::move(command)), cron_daemon_running_(std::move(cron_daemon_running))
    {
    }

    bool exists(const std::string& name) override { return crontab_has_task(read_table(), name); }

    std::unique_ptr<TaskListing> list_tasks() override
    {
        return std::make_unique<CrontabListing>(crontab_task_names(read_table()));
    }

    void create(const std::string& name, const std::filesystem::path& exe_path, long long device_id,
                long long interval_minutes) override
    {
        // Without a daemon the line would sit in the table and never run, while the switch
        // showed the terminal as synced automatically.
        if (!cron_daemon_running_()) {
            throw Error("no cron daemon is running on this machine");
        }
        const std::string line = crontab_line(name, path_text(exe_path), device_id,
                                              interval_minutes, scheduled_config_home());
        write_table(crontab_with_task(read_table(), name, line));
    }

    void create_watch_task(const std::string& name, const std::filesystem::path& exe_path) override
    {
        if (!cron_daemon_running_()) {
            throw Error("no cron daemon is running on this machine");
        }
        const std::string line = crontab_watch_line(name, path_text(exe_path),
                                                    watch_restart_minutes, scheduled_config_home());
        write_table(crontab_with_task(read_table(), name, line));
    }

    void remove(const std::string& name) override
    {
        const std::string table = read_table();
        if (!crontab_has_task(table, name)) {
            throw Error("there is no scheduled task named " + name);
        }
        write_table(crontab_without_task(table, name));
    }

private:
    std::string read_table() const
    {
        const ProcessRequest request{command_, {"-l"}, ChildOutput::capture, {}};
        ProcessResult result = run_process(request);
        // A user who never had a crontab gets exit status 1 and "no crontab for <user>".
        if (result.exit_status == 1 &&
            result.error_output.find("no crontab for") != std::string::npos) {
            return {};
        }
        check_exit_status(request, result);
        return std::move(result.standard_output);
    }

    void write_table(const std::string& table) const
    {
        run_checked({command_, {"-"}, ChildOutput::capture, table});
    }

    std::string command_;
    CronDaemonCheck cron_daemon_running_;
};

} // namespace

std::shared_ptr<TaskScheduler> make_crontab_scheduler(std::string crontab_command,
                                                      CronDaemonCheck cron_daemon_running)
{
    return std::make_shared<CrontabScheduler>(std::move(crontab_command),
                                              std::move(cron_daemon_running));
}

} // namespace velkora::platform
