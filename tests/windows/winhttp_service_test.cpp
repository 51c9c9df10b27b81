// The WinHTTP transport against the fake service over real HTTPS, its test authority trusted
// in the Windows certificate store. Run by with_fake_service.sh, which serves
// winhttp_service_scenario.json and names the service in VELKORA_FAKE_SERVICE_URL.
#include "api_service/http_transport.h"
#include "common/error.h"
#include "common/json_values.h"

#include <chrono>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string token = "fake-token-winhttp";

class AgainstTheService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* url = std::getenv("VELKORA_FAKE_SERVICE_URL");
        if (url == nullptr) {
            GTEST_SKIP() << "run through with_fake_service.sh";
        }
        origin = url;
    }

    Request request(std::string method, const std::string& path, std::vector<Header> headers = {},
                    std::string body = {}) const
    {
        Request made;
        made.method = std::move(method);
        made.url = origin + path;
        made.headers = std::move(headers);
        made.body = std::move(body);
        // Far beyond what any exchange here takes, also under wine on a busy machine: only the
        // test of the time-out itself waits for less.
        made.timeout = std::chrono::seconds(60);
        return made;
    }

    std::string origin;
};

std::string failure_of(const Request& request)
{
    try {
        (void)send(request);
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

TEST_F(AgainstTheService, AnyStatusIsAnAnswer)
{
    const Response settings =
        send(request("GET", "/api/get-machine-setting", {{"Authorization", "Bearer " + token}}));
    EXPECT_EQ(settings.status, 200);
    EXPECT_THAT(settings.body, HasSubstr("\"Front Door\""));

    EXPECT_EQ(send(request("GET", "/api/get-machine-setting", {{"Authorization", "Bearer wrong"}}))
                  .status,
              401);
    EXPECT_EQ(send(request("GET", "/no/such/place?x=1")).status, 404);

    const Response refused =
        send(request("POST", "/api/store-log", {{"Content-Type", "application/json"}}, "{}"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "down for maintenance");
}

TEST_F(AgainstTheService, DeliversALargeBodyWhole)
{
    Json logs = Json::array();
    for (int i = 0; i < 20'000; ++i) {
        logs.push_back({{"user_id", std::to_string(1000 + i)},
                        {"timestamp", "2026-12-01 08:00:00"},
                        {"status", 1}});
    }
    const std::string body = Json{{"logs", logs}}.dump();
    ASSERT_GT(body.size(), 1'000'000U);

    const Response answer =
        send(request("POST", "/api/attandance/zkt/dorvex",
                     {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, body));

    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Json::parse(answer.body).value("count", 0), 20'000) << answer.body;
}

TEST_F(AgainstTheService, StopsWaitingForAnAnswerAfterTheTimeOut)
{
    // The service holds the request for 120 s; the receive-response time-out ends the wait at
    // 1 s, and long before the service would answer.
    const std::string url = origin + "/api/get-logs";
    Request held = request("GET", "/api/get-logs", {{"Authorization", "Bearer " + token}});
    held.timeout = std::chrono::milliseconds(1000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(held),
              "no answer from " + url + ": timed out after 1 s waiting for the service");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST_F(AgainstTheService, NamesAConnectionDroppedWithoutAnAnswer)
{
    const std::string url = origin + "/api/login/attendance";
    const std::string failure = failure_of(
        request("POST", "/api/login/attendance", {{"Content-Type", "application/json"}}, "{}"));
    EXPECT_THAT(failure, StartsWith("no answer from " + url +
                                    ": the service closed the connection without answering"));
}

} // namespace
} // namespace velkora::http
