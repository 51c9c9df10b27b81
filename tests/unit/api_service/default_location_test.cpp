// The location built into the program, before config.json has its say.
#include "api_service/api_service.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(DefaultServiceLocation, IsTheBuildTimeUrlWithTenAndHundredTwentySecondTimeouts)
{
    const ServiceLocation location = APIService::default_location();
    EXPECT_EQ(location.base_url, VELKORA_DEFAULT_SERVICE_URL);
    EXPECT_EQ(location.ca_file, "");
    EXPECT_EQ(location.timeout, std::chrono::seconds(10));
    EXPECT_EQ(location.upload_timeout, std::chrono::seconds(120));
}

} // namespace
} // namespace velkora
