// Small helpers for taking a fuzzer's input apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace velkora::fuzz {

/// Reads fields off the front of the input; missing bytes read as zero.
class InputReader
{
public:
    InputReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    std::uint8_t u8()
    {
        if (rest_.empty()) {
            return 0;
        }
        const std::uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }

    std::uint32_t u32()
    {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i) {
            value |= std::uint32_t{u8()} << (8U * i);
        }
        return value;
    }

    /// Everything not yet read.
    [[nodiscard]] std::span<const std::uint8_t> rest() const { return rest_; }

private:
    std::span<const std::uint8_t> rest_;
};

/// Stops the run: an invariant the code promises does not hold for this input.
inline void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace velkora::fuzz
