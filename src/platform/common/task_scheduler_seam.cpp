#include "common/error.h"
#include "platform/task_scheduler.h"

namespace velkora::platform {
namespace {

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

void TaskScheduler::create_watch_task(const std::string& name, const std::filesystem::path&)
{
    throw Error("this scheduler cannot start the watcher (" + name + ")");
}

std::unique_ptr<TaskListing> TaskScheduler::list_tasks()
{
    return std::make_unique<ListingByQuery>(*this);
}

} // namespace velkora::platform
