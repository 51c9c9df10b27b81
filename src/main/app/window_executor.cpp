/*
 * Runs each piece of background work on a std::thread of its own, tracked as a Worker entry in a
 * list guarded by one mutex. Each thread sets its entry's done flag under that mutex once its
 * guarded work returns. start joins and erases finished entries before adding the new one, so the
 * list holds only live or unreaped threads. The destructor takes the whole list and joins every
 * thread left.
 */
#include "main/app/window_executor.h"

#include "common/diagnostics.h"

#include <algorithm>
#include <exception>
#include <string>

namespace velkora {

std::function<void()> guarded(std::function<void()> work)
{
    // Exceptions are caught inside the thread's callable, so none reaches std::thread, where it
    // would call std::terminate.
    return [work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            error_line(std::string("Background task failed: ") + e.what());
        } catch (...) {
            error_line("Background task failed: unknown error");
        }
    };
}

WindowExecutor::~WindowExecutor()
{
    std::list<Worker> workers;
    {
        const std::lock_guard lock(mutex_);
        // The list is swapped out under the lock and joined after releasing it. A thread still
        // finishing needs mutex_ to set done, so joining with the lock held would deadlock.
        workers.swap(workers_);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

void WindowExecutor::start(std::function<void()> work)
{
    const std::lock_guard lock(mutex_);
    reap_finished();
    Worker& worker = workers_.emplace_back();
    // The thread marks its own entry; the entry stays in place until the thread is joined.
    worker.thread = std::thread([this, &worker, work = guarded(std::move(work))] {
        work();
        // Because start holds mutex_ while creating the thread, a very short job blocks here until
        // start returns, and it never sets done on a half-built entry.
        const std::lock_guard done_lock(mutex_);
        worker.done = true;
    });
}

std::size_t WindowExecutor::running() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        workers_.begin(), workers_.end(), [](const Worker& worker) { return !worker.done; }));
}

void WindowExecutor::reap_finished()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace velkora
