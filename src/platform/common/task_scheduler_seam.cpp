#include "platform/task_scheduler.h"

#include <mutex>

namespace velkora::platform {
namespace {

std::mutex scheduler_mutex;
std::shared_ptr<TaskScheduler> installed_scheduler;

// A listing that asks the scheduler about each name as it is looked up.
class ListingByQuery final : public TaskListing
{
public:
    explicit ListingByQuery(TaskScheduler& scheduler) : scheduler_(scheduler) {}
    bool contains(const std::string& name) const override { return scheduler_.exists(name); }

private:
    TaskScheduler& scheduler_;
};

} // namespace

std::unique_ptr<TaskListing> TaskScheduler::list_tasks()
{
    return std::make_unique<ListingByQuery>(*this);
}

std::shared_ptr<TaskScheduler> task_scheduler()
{
    const std::lock_guard lock(scheduler_mutex);
    if (!installed_scheduler) {
        installed_scheduler = make_system_task_scheduler();
    }
    return installed_scheduler;
}

std::shared_ptr<TaskScheduler> install_task_scheduler(std::shared_ptr<TaskScheduler> scheduler)
{
    const std::lock_guard lock(scheduler_mutex);
    if (!scheduler) {
        scheduler = make_system_task_scheduler();
    }
    installed_scheduler.swap(scheduler);
    return scheduler;
}

} // namespace velkora::platform
