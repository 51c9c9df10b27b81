// Where background work runs: the window's own executor in the product; tests install a runner
// of their own for the syncs to hold or run them as they need.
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

/// The runner a test installed for the window's syncs; null when none is (the product).
[[nodiscard]] std::shared_ptr<BackgroundRunner> installed_background_runner();

/// Installs the runner the window's later syncs go to (none by default); returns the previous
/// one.
std::shared_ptr<BackgroundRunner>
install_background_runner(std::shared_ptr<BackgroundRunner> runner);

} // namespace velkora
