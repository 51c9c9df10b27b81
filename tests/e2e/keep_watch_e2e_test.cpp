// The real program keeping watch, as a user would meet it: three failed scheduled runs of a
// terminal, then `velkora --watch` records the alert on the service and `velkora --status`
// names the terminal; after a good sync the recovery follows and the status is well again.
#include "child_process.h"
#include "headless_scene.h"
#include "keep_watch/keep_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace velkora::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Waits (with a wide margin: a round comes every minute) until the service holds an entry
// whose summary is `summary`.
bool service_gets(const HeadlessScene& scene, const std::string& summary)
{
    const auto limit = std::chrono::steady_clock::now() + 10min;
    while (std::chrono::steady_clock::now() < limit) {
        for (const auto& entry : scene.service.stored_logs()) {
            if (entry.logs == summary) {
                return true;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

TEST(KeepWatchRun, AlertsOnTheServiceAndInTheStatusThenRecovers)
{
    HeadlessScene scene;
    use_private_key_folder(scene.folder.path() / "user-config");
    scene.write_config();
    scene.service.set_devices(Json::array({terminal_record(7, scene.terminal.port())}));

    scene.terminal.fail({simulator::FaultKind::close_at_accept});
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    }

    testing_support::ChildProcess watcher(scene.executable().string(), {"--watch"});
    ASSERT_TRUE(service_gets(scene, "Alert 127.0.0.1"));
    const auto second = scene.run({"--watch"});
    EXPECT_EQ(second.result.exit_status, 0);
    EXPECT_THAT(second.result.standard_output, HasSubstr("Already keeping watch (process "));

    const auto attention = scene.run({"--status"});
    EXPECT_EQ(attention.result.exit_status, 1);
    EXPECT_THAT(attention.result.standard_output,
                HasSubstr("Alert: Front Door: the last 3 syncs failed: "));

    scene.terminal.fail({simulator::FaultKind::none});
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    ASSERT_TRUE(service_gets(scene, "Recovered 127.0.0.1"));
    const auto well = scene.run({"--status", "--json"});
    EXPECT_EQ(well.result.exit_status, 0) << well.result.standard_output;
    const Json status = Json::parse(well.result.standard_output);
    EXPECT_EQ(status["state"], "ok");
    EXPECT_EQ(status["watching"], true);
    EXPECT_EQ(status["terminals"][0]["name"], "Front Door");

    watch::request_watch_stop(scene.context());
    EXPECT_TRUE(watcher.exited_within(60s));
    EXPECT_EQ(watcher.exit_status(), 0);
}

} // namespace
} // namespace velkora::e2e
