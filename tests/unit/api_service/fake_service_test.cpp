// The fake service's own behaviour, which the sync, window and end-to-end tests build on.
// Driven through the real client.
#include "api_service/api_service.h"
#include "child_process.h"
#include "common/error.h"
#include "fake_service.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using fake::Fault;
using ::testing::MatchesRegex;

// Fixture pairing a fake service with a real client. The service member is declared before api so
// that it is built first, because members initialize in declaration order and api reads
// service.base_url() while being constructed.
class FakeServiceTest : public ::testing::Test
{
protected:
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
};

TEST_F(FakeServiceTest, RequestsWithoutTheAccountsTokenAreRefused)
{
    // Each entry pairs a trace label with a call that needs the account token. store_log's result
    // is unwrapped with value() so that all three calls yield a ServiceAnswer.
    const std::vector<std::pair<const char*, std::function<ServiceAnswer(const std::string&)>>>
        guarded{
            {"settings", [this](const std::string& t) { return api.get_settings(t); }},
            {"logs", [this](const std::string& t) { return api.get_logs(t); }},
            {"store-log",
             [this](const std::string& t) { return api.store_log(t, "a", "b").value(); }},
        };
    for (const auto& [name, call] : guarded) {
        SCOPED_TRACE(name);
        // Any token other than service.token() must get a 401 whose JSON envelope has is_success
        // false.
        const ServiceAnswer answer = call("not-the-token");
        EXPECT_EQ(answer.status, 401);
        EXPECT_FALSE(answer.json()["is_success"].get<bool>());
        // The same call with the right token succeeds, so the store-log entry is sent once refused
        // and once accepted in this loop.
        EXPECT_EQ(call(service.token()).status, 200);
    }
    // Only the accepted store-log call counts, so one entry is expected, not two.
    EXPECT_EQ(service.stored_logs().size(), 1U) << "a refused entry is not stored";
}

TEST_F(FakeServiceTest, SignInAnswersWithTheConfiguredAccount)
{
    fake::Account account;
    account.email = "ana@example.com";
    account.password = "s3cret";
    account.token = "tok-123";
    account.name = "Ana";
    // A second service built with a custom account, separate from the fixture's default one.
    FakeService other(account);
    const APIService other_api{
        ServiceLocation{other.base_url(), FakeService::ca_file(), 10s, 120s}};

    // The sign-in body is compared byte for byte, so key order and spacing in the fake's reply are
    // part of the contract.
    EXPECT_EQ(
        other_api.login("ana@example.com", "s3cret").body,
        R"({"is_success":true,"message":"Login successful","data":{"token":"tok-123","name":"Ana"}})");
    // A wrong password and an unknown email are both refused with 401.
    EXPECT_EQ(other_api.login("ana@example.com", "wrong").status, 401);
    EXPECT_EQ(other_api.login("other@example.com", "s3cret").status, 401);
}

TEST_F(FakeServiceTest, SettingsCarryTheDevicesSet)
{
    const Json devices = Json::parse(R"([{"id": 3, "device_name": "Gate", "port": "4370"}])");
    service.set_devices(devices);
    const Json envelope = api.get_settings(service.token()).json();
    EXPECT_TRUE(envelope["is_success"].get<bool>());
    EXPECT_EQ(envelope["data"]["settings"], devices);
}

TEST_F(FakeServiceTest, ActivityLogListsNewestFirstWithStoredEntriesStamped)
{
    // Seeded entries have older dates; the entry stored below must still list first.
    service.set_logs({{"2024-05-01T10:20:30.000000Z", "first", "ok"},
                      {"2024-05-02T10:20:30.000000Z", "second", "ok"}});
    api.store_log(service.token(), "third", "Status: 200 | Response: success");

    const Json entries = api.get_logs(service.token()).json()["data"]["data"];
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0]["logs"], "third");
    EXPECT_EQ(entries[1]["logs"], "second");
    EXPECT_EQ(entries[2]["logs"], "first");
    // The stored entry gets a created_at stamp with whole seconds and six zero fraction digits,
    // matching the seeded style.
    EXPECT_THAT(entries[0]["created_at"].get<std::string>(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.000000Z"));
    ASSERT_EQ(service.stored_logs().size(), 1U);
    EXPECT_EQ(service.stored_logs()[0].response, "Status: 200 | Response: success");
    // activity_log holds seeded and stored entries (2 + 1 = 3), while stored_logs holds only the
    // one sent through store_log.
    EXPECT_EQ(service.activity_log().size(), 3U);
}

TEST_F(FakeServiceTest, UploadsAreKeptParsedAndAnsweredWithJson)
{
    const Json items =
        Json::parse(R"([{"user_id": "7", "timestamp": "2024-05-01 08:00:00", "status": 1}])");
    const ServiceAnswer answer = api.upload_attendance_logs(items);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json()["count"], 1);
    ASSERT_EQ(service.uploads().size(), 1U);
    // The upload is kept as parsed JSON wrapped under a "logs" key, not as raw text.
    EXPECT_EQ(service.uploads()[0], Json({{"logs", items}}));
    EXPECT_EQ(service.requests_to(Endpoint::upload).size(), 1U);
    EXPECT_TRUE(service.requests_to(Endpoint::login).empty());
}

// Trace: a standing 503 is set first, then 500 and 502 are queued. The four calls return 500 and
// 502 in queue order, then the standing 503 twice. After clear_faults the fifth returns 200.
TEST_F(FakeServiceTest, QueuedFaultsComeFirstThenTheStandingOneUntilCleared)
{
    service.fail_always(Endpoint::upload, Fault::status(503, "down"));
    service.fail_next(Endpoint::upload, 500, "oops");
    service.fail_next(Endpoint::upload, Fault::empty_body(502));

    std::vector<std::pair<long, std::string>> seen;
    for (int i = 0; i < 4; ++i) {
        const ServiceAnswer answer = api.upload_attendance_logs(Json::array());
        seen.emplace_back(answer.status, answer.body);
    }
    service.clear_faults();
    seen.emplace_back(api.upload_attendance_logs(Json::array()).status, "");

    const std::vector<std::pair<long, std::string>> expected{
        {500, "oops"}, {502, ""}, {503, "down"}, {503, "down"}, {200, ""}};
    EXPECT_EQ(seen, expected);
    // Only the post-clear upload reaches processing; the four faulted ones are not kept.
    EXPECT_EQ(service.uploads().size(), 1U) << "a faulted request is not processed";
    // The upload faults leave the settings endpoint untouched.
    EXPECT_EQ(api.get_settings(service.token()).status, 200) << "faults are per endpoint";
}

TEST_F(FakeServiceTest, StopReleasesAHangingRequestAtOnce)
{
    // The next settings request is held for 60 s, far longer than the 10 s bound checked below.
    service.fail_next(Endpoint::settings, Fault::hang(60s));
    std::string failure;
    std::thread caller([&] {
        try {
            api.get_settings(service.token());
        } catch (const Error& e) {
            failure = e.what();
        }
    });
    // Waits until the fake has recorded the request, so stop() is called while the request is
    // actually hanging.
    while (service.requests().empty()) {
        std::this_thread::sleep_for(10ms);
    }
    const auto start = std::chrono::steady_clock::now();
    service.stop();
    caller.join();
    // stop() must release the held request well before the hang ends, and the client then throws
    // an Error naming the missing answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_THAT(failure, ::testing::HasSubstr("no answer from"));
}

// ---- The command-line server ------------------------------------------------------------

TEST(FakeServiceProgram, ServesTheScenarioUntilStandardInputCloses)
{
    const std::string scenario = ::testing::TempDir() + "fake_service_scenario.json";
    std::ofstream(scenario) << R"json({
        "account": {"email": "demo@example.com", "password": "demo", "token": "demo-token", "name": "Demo"},
        "devices": [{"id": 9, "device_name": "Lobby", "ip_address": "127.0.0.1"}],
        "logs": [{"created_at": "2024-05-01 10:20:30", "logs": "Sync 127.0.0.1 (2 records)", "response": "ok"}],
        "faults": [{"endpoint": "upload", "fault": "status", "status": 500, "body": "oops", "once": true}]
    })json";
    // Runs the fake as a separate program on the scenario file. The first three output lines give
    // the port, the URL and the CA file.
    testing_support::ChildProcess server(VELKORA_FAKE_SERVICE_PROGRAM, {"--quiet", scenario});
    const std::string first = server.read_line();
    ASSERT_THAT(first, MatchesRegex("port [0-9]+"));
    // Skips the five characters of "port ", so "port 8443" yields "8443".
    const std::string port = first.substr(5);
    EXPECT_EQ(server.read_line(), "url https://localhost:" + port);
    EXPECT_EQ(server.read_line(), "ca_file " + FakeService::ca_file());

    const APIService demo{
        ServiceLocation{"https://localhost:" + port, FakeService::ca_file(), 10s, 120s}};
    const Json signed_in = demo.login("demo@example.com", "demo").json();
    EXPECT_EQ(signed_in["data"]["token"], "demo-token");
    EXPECT_EQ(demo.get_settings("demo-token").json()["data"]["settings"][0]["id"], 9);
    EXPECT_EQ(demo.get_logs("demo-token").json()["data"]["data"].size(), 1U);
    // The scenario's fault has once set, so only the first upload gets 500 and the next one
    // succeeds.
    EXPECT_EQ(demo.upload_attendance_logs(Json::array()).status, 500);
    EXPECT_EQ(demo.upload_attendance_logs(Json::array()).status, 200);

    // Closing standard input is the signal for the server to stop, and it must exit cleanly within
    // 10 s.
    server.close_stdin();
    ASSERT_TRUE(server.exited_within(10s));
    EXPECT_EQ(server.exit_status(), 0);
}

} // namespace
} // namespace velkora
