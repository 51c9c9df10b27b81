// The signed-in operator's bearer token, readable from background threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace velkora {

/// Text shared between the window and the threads it starts. Copies share one value, so a
/// thread that holds a copy can read it even after the window is gone.
class SessionToken
{
public:
    /// The value as it is now.
    [[nodiscard]] std::string get() const
    {
        const std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void set(std::string value)
    {
        const std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        std::string value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace velkora
