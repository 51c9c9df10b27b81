// The OS's task scheduler as automatic sync uses it: named tasks that start this program's
// headless run every so many minutes. Windows drives schtasks; Linux keeps one line per
// task in the user's crontab. Tests give the run's context (run_context/run_context.h) a fake.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velkora::platform {

/// The tasks a scheduler knew when it was asked once, for looking up many names.
class TaskListing
{
public:
    virtual ~TaskListing() = default;

    /// Whether a task of this name was listed: the answer exists(name) gave at that moment.
    /// Throws Error when the scheduler cannot be asked (only listings that ask per name).
    [[nodiscard]] virtual bool contains(const std::string& name) const = 0;
};

/// Named periodic tasks of the current user. Every failure is thrown as Error with a
/// readable text; a tool's non-zero exit names the exit status.
class TaskScheduler
{
public:
    virtual ~TaskScheduler() = default;

    /// Whether a task of this name exists. Throws Error when the scheduler cannot be asked.
    [[nodiscard]] virtual bool exists(const std::string& name) = 0;

    /// Asks the scheduler once for all of the user's tasks. The default asks exists() for each
    /// name looked up instead. Throws Error when the scheduler cannot be asked.
    [[nodiscard]] virtual std::unique_ptr<TaskListing> list_tasks();

    /// Creates the task that starts `exe_path --device-id <device_id>` every
    /// `interval_minutes` minutes, replacing a task of the same name. Throws Error.
    virtual void create(const std::string& name, const std::filesystem::path& exe_path,
                        long long device_id, long long interval_minutes) = 0;

    /// Creates the task that keeps `exe_path --watch` running, replacing a task of the same
    /// name: started when the user logs on (Windows), or every watch_restart_minutes minutes
    /// (crontab), where a start while the watcher runs ends at once. The default refuses.
    /// Throws Error.
    virtual void create_watch_task(const std::string& name, const std::filesystem::path& exe_path);

    /// Deletes the task. Throws Error when that fails, also when there is no such task.
    virtual void remove(const std::string& name) = 0;
};

/// How often the crontab's watch task starts the watcher when it is not running.
inline constexpr long long watch_restart_minutes = 10;

/// Drives the Task Scheduler's tool `tool` (a bare name is looked up the OS's way).
/// A query whose tool fails in any way answers "no such task".
[[nodiscard]] std::shared_ptr<TaskScheduler> make_schtasks_scheduler(std::string tool = "schtasks");

/// Answers whether a daemon runs that carries out the lines of a crontab.
using CronDaemonCheck = std::function<bool()>;

/// Keeps the tasks in the user's crontab through the command `crontab_command`. Creating a
/// task fails with "no cron daemon is running on this machine", before the table is touched,
/// while `cron_daemon_running` answers no.
[[nodiscard]] std::shared_ptr<TaskScheduler>
make_crontab_scheduler(std::string crontab_command, CronDaemonCheck cron_daemon_running);

/// The scheduler of this OS: schtasks from the system folder on Windows; elsewhere the
/// crontab command found on the PATH, with the check for a running cron daemon.
[[nodiscard]] std::shared_ptr<TaskScheduler> make_system_task_scheduler();

} // namespace velkora::platform
