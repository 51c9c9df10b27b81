#include "platform/task_scheduler.h"

namespace velkora::platform {

std::shared_ptr<TaskScheduler> make_system_task_scheduler()
{
    return make_schtasks_scheduler();
}

} // namespace velkora::platform
