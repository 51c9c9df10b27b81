// Where background work runs: detached threads in the product; tests install their own runner.
#pragma once

#include <functional>
#include <memory>

namespace velkora {

/// Starts work away from the caller.
class BackgroundRunner
{
public:
    virtual ~BackgroundRunner() = default;
    virtual void start(std::function<void()> work) = 0;
};

/// Runs `work` on a new detached thread. An exception that escapes `work` is written to
/// standard error and ends only that thread.
void run_in_background(std::function<void()> work);

/// Installs the runner every later run_in_background uses (detached threads by default);
/// returns the previous one.
std::shared_ptr<BackgroundRunner>
install_background_runner(std::shared_ptr<BackgroundRunner> runner);

} // namespace velkora
