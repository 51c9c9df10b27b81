#include "platform/task_scheduler.h"

namespace velkora::platform {

std::shared_ptr<TaskScheduler> make_system_task_scheduler()
{
    return make_crontab_scheduler();
}

} // namespace velkora::platform
