/*
 * Linux's scheduler keeps tasks in the user's crontab and refuses new tasks while no cron daemon
 * runs.
 */
#include "platform/cron_daemon.h"
#include "platform/task_scheduler.h"

namespace velkora::platform {

std::shared_ptr<TaskScheduler> make_system_task_scheduler()
{
    return make_crontab_scheduler("crontab", [] { return cron_daemon_running(); });
}

} // namespace velkora::platform
