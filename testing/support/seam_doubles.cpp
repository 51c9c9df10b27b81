/*
 * Test doubles for three seams: a recorder of message boxes, a background runner that runs work at
 * once or holds it for the test, and a task scheduler that keeps task names in a set and can be
 * made to throw. Each double records its calls in public members that a test reads afterwards. The
 * install functions pass the double on to the matching install_ function.
 */
#include "seam_doubles.h"

#include "common/error.h"

#include <ostream>

namespace velkora::testing_support {
namespace {

// A snapshot: the names are copied when list_tasks is called, so tasks created or removed later do
// not show in it.
class ListedTasks final : public platform::TaskListing
{
public:
    explicit ListedTasks(std::set<std::string> tasks) : tasks_(std::move(tasks)) {}
    bool contains(const std::string& name) const override { return tasks_.contains(name); }

private:
    std::set<std::string> tasks_;
};

} // namespace

std::ostream& operator<<(std::ostream& out, const ShownBox& box)
{
    // The kind is printed as its number, so a box can be written out when a test needs to show it.
    return out << static_cast<int>(box.kind) << " [" << box.title << "] " << box.text;
}

std::shared_ptr<MessageBoxes> MessageBoxRecorder::install(std::shared_ptr<MessageBoxes> boxes)
{
    return install_message_boxes(std::move(boxes));
}

void MessageBoxRecorder::show(MessageKind kind, const std::string& title, const std::string& text)
{
    // The box is recorded before on_show runs, so the callback sees it both as its argument and as
    // shown.back().
    shown.push_back({kind, title, text});
    if (on_show) {
        on_show(shown.back());
    }
}

std::shared_ptr<BackgroundRunner> CapturedRunner::install(std::shared_ptr<BackgroundRunner> runner)
{
    return install_background_runner(std::move(runner));
}

void CapturedRunner::start(std::function<void()> work)
{
    // Counted in both modes; held work runs only when a test takes it from held and calls it.
    ++started;
    if (run_at_once) {
        work();
    } else {
        held.push_back(std::move(work));
    }
}

std::ostream& operator<<(std::ostream& out, const CreatedTask& task)
{
    return out << task.name << " " << task.exe_path << " " << task.device_id << " "
               << task.interval_minutes;
}

bool MemoryScheduler::exists(const std::string& name)
{
    // The name is recorded even when the call then throws.
    queried.push_back(name);
    fail_if_asked();
    return tasks.contains(name);
}

std::unique_ptr<platform::TaskListing> MemoryScheduler::list_tasks()
{
    ++listings;
    // With lists_by_query, the listing comes from TaskScheduler's own list_tasks instead of the
    // snapshot, and failure is not checked here.
    if (lists_by_query) {
        return TaskScheduler::list_tasks();
    }
    fail_if_asked();
    return std::make_unique<ListedTasks>(tasks);
}

void MemoryScheduler::create(const std::string& name, const std::filesystem::path& exe_path,
                             long long device_id, long long interval_minutes)
{
    fail_if_asked();
    created.push_back({name, exe_path, device_id, interval_minutes});
    tasks.insert(name);
}

void MemoryScheduler::create_watch_task(const std::string& name,
                                        const std::filesystem::path& exe_path)
{
    fail_if_asked();
    watch_programs.push_back(exe_path);
    tasks.insert(name);
}

void MemoryScheduler::remove(const std::string& name)
{
    fail_if_asked();
    // Removing a name that is not present throws the same text as a failed schtasks run.
    if (tasks.erase(name) == 0) {
        throw Error("schtasks /delete exited with status 1");
    }
}

void MemoryScheduler::fail_if_asked() const
{
    // While failure holds a text, every checked call throws Error with that text before it changes
    // anything.
    if (failure) {
        throw Error(*failure);
    }
}

} // namespace velkora::testing_support
