// One owner for a handle the operating system gives out (a file descriptor, a Windows HANDLE):
// closed exactly once, when its owner goes away, whichever way that happens.
#pragma once

#include <utility>

namespace velkora::platform {

/// Owns a handle whose kind `Traits` describes: `Traits::Value` its type,
/// `Traits::invalid()` the value that holds nothing, `Traits::is_open(value)` whether a value
/// must be closed, and `Traits::close(value)` how.
template <typename Traits> class OwnedHandle
{
public:
    using Value = typename Traits::Value;

    OwnedHandle() = default;
    explicit OwnedHandle(Value value) : value_(value) {}
    OwnedHandle(OwnedHandle&& other) noexcept : value_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    [[nodiscard]] Value get() const { return value_; }
    [[nodiscard]] bool is_open() const { return Traits::is_open(value_); }

    /// Gives the handle up without closing it.
    [[nodiscard]] Value release() { return std::exchange(value_, Traits::invalid()); }

    /// Closes the handle held, if any, and holds `value` instead.
    void reset(Value value = Traits::invalid())
    {
        if (Traits::is_open(value_)) {
            Traits::close(value_);
        }
        value_ = value;
    }

private:
    Value value_ = Traits::invalid();
};

} // namespace velkora::platform
