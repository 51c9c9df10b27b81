// The location in force before anything sets one; a process of its own, as the location is
// process-wide.
#include "api_service/api_service.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(DefaultServiceLocation, IsTheBuildTimeUrlWithTenAndHundredTwentySecondTimeouts)
{
    const ServiceLocation location = APIService::location();
    EXPECT_EQ(location.base_url, VELKORA_DEFAULT_SERVICE_URL);
    EXPECT_EQ(location.ca_file, "");
    EXPECT_EQ(location.timeout, std::chrono::seconds(10));
    EXPECT_EQ(location.upload_timeout, std::chrono::seconds(120));
}

} // namespace
} // namespace velkora
