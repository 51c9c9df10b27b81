// Syncs at the same time: on threads of one process against terminals of their own and one
// service, as several headless processes for the same and for different terminals, and headless
// runs reading config.json while it is rewritten a thousand times.
#include "api_service/api_service.h"
#include "headless_scene.h"
#include "main/config_file.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"

#include <atomic>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace velkora::e2e {
namespace {

using namespace std::chrono_literals;
using simulator::TerminalSimulator;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using testing_support::CapturedLines;

const std::string success_line = "Sync Success! Data successfully reached the server.";

// Punches of terminal `index`: users index*100+1 .. index*100+count, all inside the window.
void add_punches(TerminalSimulator& terminal, int index, int count)
{
    const auto now = simulator::local_now();
    for (int k = 1; k <= count; ++k) {
        terminal.add_punch(std::to_string(index * 100 + k), simulator::add_seconds(now, -600L * k),
                           1);
    }
}

std::multiset<std::string> uploaded_users(const std::vector<Json>& uploads)
{
    std::multiset<std::string> users;
    for (const Json& upload : uploads) {
        for (const Json& item : upload["logs"]) {
            users.insert(item["user_id"].get<std::string>());
        }
    }
    return users;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(Concurrency, SixteenSyncsOnThreadsAgainstSixteenTerminalsAndOneService)
{
    constexpr int terminals = 16;
    constexpr int punches = 5;
    fake::FakeService service;
    const APIService api{
        ServiceLocation{service.base_url(), fake::FakeService::ca_file(), 10s, 120s}};
    std::vector<std::unique_ptr<TerminalSimulator>> sims;
    std::multiset<std::string> expected;
    for (int i = 0; i < terminals; ++i) {
        sims.push_back(std::make_unique<TerminalSimulator>(
            simulator::SimulatorOptions{.inline_threshold = 0, .fragment_size = 64}));
        add_punches(*sims.back(), i + 1, punches);
        for (int k = 1; k <= punches; ++k) {
            expected.insert(std::to_string((i + 1) * 100 + k));
        }
    }
    const testing_support::TemporaryFolder folder("velkora-e2e-threads");
    const RunContext context{.data_folder = folder.path()};
    CapturedLines lines;
    std::vector<std::thread> threads;
    for (int i = 0; i < terminals; ++i) {
        threads.emplace_back([&, i] {
            sync_device(context, api, service.token(),
                        read_device_record(terminal_record(i + 1, sims[i]->port())));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    const auto all = lines.lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), success_line), terminals) << joined(all);
    EXPECT_EQ(service.uploads().size(), std::size_t{terminals});
    EXPECT_EQ(uploaded_users(service.uploads()), expected);
    EXPECT_EQ(service.stored_logs().size(), std::size_t{terminals});
    std::printf("concurrency: %d syncs held at once on threads\n", terminals);
}

TEST(Concurrency, HeadlessProcessesAtOnceForTheSameAndForDifferentTerminals)
{
    testing_support::TemporaryFolder keys("velkora-e2e-keys");
    use_private_key_folder(keys.path());
    constexpr int runs_per_scene = 3;
    constexpr int scenes_count = 3;
    std::vector<std::unique_ptr<HeadlessScene>> scenes;
    for (int i = 0; i < scenes_count; ++i) {
        scenes.push_back(std::make_unique<HeadlessScene>());
        add_punches(scenes.back()->terminal, i + 1, 4);
        scenes.back()->service.set_devices(
            Json::array({terminal_record(7, scenes.back()->terminal.port())}));
        scenes.back()->write_config();
    }
    // Every scene's executable runs several times at once against its own terminal, and the
    // scenes run at the same time as each other.
    std::vector<std::future<TimedRun>> runs;
    for (const auto& scene : scenes) {
        for (int r = 0; r < runs_per_scene; ++r) {
            runs.push_back(
                std::async(std::launch::async, [&s = *scene] { return s.run_device(7); }));
        }
    }
    for (auto& run : runs) {
        const TimedRun done = run.get();
        EXPECT_EQ(done.result.exit_status, 0);
        EXPECT_THAT(output_lines(done.result.standard_output), Contains(success_line))
            << done.result.standard_output;
    }
    for (int i = 0; i < scenes_count; ++i) {
        const auto uploads = scenes[i]->service.uploads();
        ASSERT_EQ(uploads.size(), std::size_t{runs_per_scene});
        for (const Json& upload : uploads) {
            EXPECT_EQ(upload["logs"].size(), 4U);
        }
        EXPECT_EQ(scenes[i]->terminal.connections_accepted(), std::size_t{runs_per_scene});
    }
    std::printf("concurrency: %d headless processes at once\n", runs_per_scene * scenes_count);
}

// Whether `holds` becomes true within `limit`, looking every few milliseconds.
template <class Condition> bool becomes_true(std::chrono::seconds limit, Condition holds)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Two scheduled runs of one terminal: the first syncs it well, the second waits for it meanwhile,
// the terminal then leaves and the second fails. The state shows the failure and still knows the
// good sync and the terminal's facts.
TEST(Concurrency, ASyncThatWaitedAndFailedKeepsTheGoodSyncBeforeIt)
{
    testing_support::TemporaryFolder keys("velkora-e2e-keys");
    use_private_key_folder(keys.path());
    HeadlessScene scene(simulator::SimulatorOptions{.serial_number = "GOOD0001"});
    add_punches(scene.terminal, 1, 3);
    scene.service.set_devices(Json::array({terminal_record(7, scene.terminal.port())}));
    scene.write_config();
    // The first run holds the terminal while its upload waits: time for the second to queue.
    scene.service.fail_next(fake::Endpoint::upload, fake::Fault::hang(3s));
    const auto began = std::chrono::system_clock::now();

    auto first = std::async(std::launch::async, [&scene] { return scene.run_device(7); });
    ASSERT_TRUE(becomes_true(
        60s, [&scene] { return !scene.service.requests_to(fake::Endpoint::upload).empty(); }));
    // The terminal keeps its port but drops every new connection: a port given up could be
    // taken meanwhile by a server of another test running at the same time.
    scene.terminal.fail({simulator::FaultKind::close_at_accept});
    auto second = std::async(std::launch::async, [&scene] { return scene.run_device(7); });
    const TimedRun good = first.get();
    const TimedRun failed = second.get();

    EXPECT_THAT(output_lines(good.result.standard_output), Contains(success_line))
        << good.result.standard_output;
    EXPECT_THAT(output_lines(failed.result.standard_output),
                Contains("Error during sync 127.0.0.1: the terminal closed the connection"))
        << failed.result.standard_output;
    const auto state = read_state(scene.folder.path() / "state", 7);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->ok);
    EXPECT_EQ(state->error, "the terminal closed the connection");
    ASSERT_TRUE(state->last_ok_at.has_value()) << "the good sync was lost";
    EXPECT_GE(*state->last_ok_at, began - 1s);
    EXPECT_LT(*state->last_ok_at, state->started_at);
    EXPECT_EQ(state->serial_number, "GOOD0001");
    EXPECT_TRUE(state->facts_at.has_value());
    EXPECT_EQ(state->records, 3U);
    EXPECT_EQ(scene.terminal.connections_accepted(), 2U) << "the second waited for the first";
    EXPECT_EQ(scene.terminal.most_sessions_at_once(), 1U);
}

// A reader never sees a half-written config.json: the file always parses whole with every key,
// and every headless run started during the rewrites finds its token and service and syncs.
TEST(Concurrency, ConfigRewrittenAThousandTimesWhileHeadlessRunsReadIt)
{
    testing_support::TemporaryFolder keys("velkora-e2e-keys");
    use_private_key_folder(keys.path());
    HeadlessScene scene;
    add_punches(scene.terminal, 1, 2);
    scene.service.set_devices(Json::array({terminal_record(7, scene.terminal.port())}));
    scene.write_config();
    const RunContext context = scene.context();
    const auto path = context.config_file();

    std::atomic<bool> writing{true};
    std::atomic<int> broken_reads{0};
    std::atomic<int> file_reads{0};
    auto read_raw = [&] {
        while (writing) {
            std::ifstream in(path, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            const Json content = Json::parse(text, nullptr, false);
            if (content.is_discarded() || !content.contains("auth_token") ||
                !content.contains("service_url")) {
                ++broken_reads;
            }
            ++file_reads;
        }
    };
    auto run_headless = [&] {
        std::vector<TimedRun> done;
        while (writing) {
            done.push_back(scene.run_device(7));
        }
        return done;
    };
    std::thread raw_reader(read_raw);
    auto headless_a = std::async(std::launch::async, run_headless);
    auto headless_b = std::async(std::launch::async, run_headless);
    for (int i = 0; i < 1000; ++i) {
        config::update_config_file(context, "rewrites", i);
    }
    writing = false;
    raw_reader.join();
    std::size_t headless_runs = 0;
    for (auto* runs : {&headless_a, &headless_b}) {
        for (const TimedRun& run : runs->get()) {
            ++headless_runs;
            EXPECT_EQ(run.result.exit_status, 0);
            EXPECT_THAT(run.result.standard_output, HasSubstr(success_line));
        }
    }
    EXPECT_EQ(broken_reads, 0);
    EXPECT_GT(file_reads, 0);
    EXPECT_GE(headless_runs, 2U);
    std::printf("concurrency: 1000 rewrites, %d file reads, %zu headless runs, none broken\n",
                file_reads.load(), headless_runs);
}

} // namespace
} // namespace velkora::e2e
