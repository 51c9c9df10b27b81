// The threads the window's background work runs on: sign-in, the pages' requests and the syncs.
#pragma once

#include "common/background_runner.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velkora {

/// `work` wrapped so that an exception escaping it is written to standard error instead of
/// leaving the thread.
[[nodiscard]] std::function<void()> guarded(std::function<void()> work);

/// Runs each piece of work on a thread of its own that it keeps track of; no thread outlives
/// it. An exception that escapes the work is written to standard error and ends only that
/// work. The destructor waits for the work still running.
class WindowExecutor final : public BackgroundRunner
{
public:
    WindowExecutor() = default;
    ~WindowExecutor() override;
    WindowExecutor(const WindowExecutor&) = delete;
    WindowExecutor& operator=(const WindowExecutor&) = delete;

    void start(std::function<void()> work) override;

    /// How many pieces of work have not ended yet.
    [[nodiscard]] std::size_t running() const;

private:
    struct Worker
    {
        std::thread thread;
        bool done = false;
    };

    // Joins the threads whose work has ended; called with mutex_ held.
    void reap_finished();

    mutable std::mutex mutex_;
    std::list<Worker> workers_;
};

} // namespace velkora
