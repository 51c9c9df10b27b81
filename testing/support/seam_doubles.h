// Test doubles for the seams the core shows boxes, starts background work and schedules tasks
// through: the boxes and the runner are installed by an Installed guard for as long as the guard
// lives; the scheduler goes into the run's context (RunContext::scheduler).
#pragma once

#include "common/background_runner.h"
#include "common/message_boxes.h"
#include "platform/task_scheduler.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velkora::testing_support {

/// Installs a new `Double` in its seam while it lives and puts back what was installed before
/// when it goes away. `Double` names the seam's interface `Seam` and its installer `install`.
template <typename Double> class Installed
{
public:
    template <typename... Args>
    explicit Installed(Args&&... args)
        : double_(std::make_shared<Double>(std::forward<Args>(args)...)),
          previous_(Double::install(double_))
    {
    }
    ~Installed() { Double::install(std::move(previous_)); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    Double& operator*() const { return *double_; }
    Double* operator->() const { return double_.get(); }

private:
    std::shared_ptr<Double> double_;
    std::shared_ptr<typename Double::Seam> previous_;
};

/// A message box as the core asked for it.
struct ShownBox
{
    MessageKind kind = MessageKind::information;
    std::string title;
    std::string text;
    bool operator==(const ShownBox&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ShownBox& box);

/// Records the boxes instead of showing them. Boxes are shown on the test's thread.
class MessageBoxRecorder final : public MessageBoxes
{
public:
    using Seam = MessageBoxes;
    static std::shared_ptr<MessageBoxes> install(std::shared_ptr<MessageBoxes> boxes);

    void show(MessageKind kind, const std::string& title, const std::string& text) override;

    std::vector<ShownBox> shown;
    /// Called with each box once it is recorded, while the caller still waits for it to close.
    std::function<void(const ShownBox&)> on_show;
};

/// Takes background work instead of starting a thread for it: holds it for the test to run,
/// or, while run_at_once is set, runs it at once on the caller's thread.
class CapturedRunner final : public BackgroundRunner
{
public:
    using Seam = BackgroundRunner;
    static std::shared_ptr<BackgroundRunner> install(std::shared_ptr<BackgroundRunner> runner);

    void start(std::function<void()> work) override;

    bool run_at_once = false;
    std::size_t started = 0; ///< work started so far, held or run
    std::vector<std::function<void()>> held;
};

/// A task as it was created.
struct CreatedTask
{
    std::string name;
    std::filesystem::path exe_path;
    long long device_id = 0;
    long long interval_minutes = 0;
    bool operator==(const CreatedTask&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CreatedTask& task);

/// Keeps the tasks in memory and behaves like the Task Scheduler's tool: creating replaces a
/// task of the same name, deleting a missing one fails, and while `failure` holds a text every
/// query, listing and change fails with it.
class MemoryScheduler final : public platform::TaskScheduler
{
public:
    bool exists(const std::string& name) override;
    /// A copy of `tasks`; or, while lists_by_query is set, the listing that asks exists() for
    /// each name looked up, as a scheduler without a listing of its own gives.
    std::unique_ptr<platform::TaskListing> list_tasks() override;
    void create(const std::string& name, const std::filesystem::path& exe_path, long long device_id,
                long long interval_minutes) override;
    void create_watch_task(const std::string& name, const std::filesystem::path& exe_path) override;
    void remove(const std::string& name) override;

    std::set<std::string> tasks;
    std::vector<std::filesystem::path> watch_programs; ///< what create_watch_task was given
    std::vector<std::string> queried;                  ///< the names exists() was asked about
    std::vector<CreatedTask> created;
    int listings = 0;
    bool lists_by_query = false;
    std::optional<std::string> failure;

private:
    void fail_if_asked() const;
};

} // namespace velkora::testing_support
