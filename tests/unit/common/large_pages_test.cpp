// The large-page hint changes nothing a program can see: buffers keep what they hold, whatever
// their size and alignment.
#include "common/large_pages.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace velkora {
namespace {

TEST(LargePages, AdvisedBuffersKeepTheirBytesAtAnySizeAndOffset)
{
    constexpr std::size_t mib = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, 2 * mib - 1,
                                   2 * mib + 7, 9 * mib + 3}) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4095}}) {
            SCOPED_TRACE(std::to_string(size) + " bytes at offset " + std::to_string(offset));
            std::vector<std::uint8_t> buffer(size + offset + 1);
            std::iota(buffer.begin(), buffer.end(), std::uint8_t{3});
            const std::vector<std::uint8_t> before = buffer;

            prefer_large_pages(buffer.data() + offset, size);

            EXPECT_EQ(buffer, before);
        }
    }
}

} // namespace
} // namespace velkora
