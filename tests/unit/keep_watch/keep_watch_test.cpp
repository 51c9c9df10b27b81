// The watcher's rounds through simulated days: a real sync of the simulated terminal every four
// hours (as its scheduled task would start it), the watcher every hour, all by the context's
// clock; its entries arrive at the fake service. Each fault raises one alert and, once mended,
// one recovery; a week without faults raises nothing.
#include "api_service/api_service.h"
#include "auto_sync/auto_sync.h"
#include "fake_service.h"
#include "keep_watch/keep_watch.h"
#include "main/config_file.h"
#include "seam_doubles.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::watch {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using simulator::TerminalSimulator;
using ::testing::MatchesRegex;
using testing_support::MemoryScheduler;
using testing_support::TemporaryFolder;

// The one id under which the service lists the terminal, the scheduled task is named and its state
// is written.
constexpr long long device_id = 7;
// Four hours: pass() gives the watcher four hourly rounds per run, so six runs make a day and 42 a
// week.
constexpr long long interval_minutes = 240;
// With this capacity 400 punches leave the log 44% full and raise nothing, while 800 leave it 88%
// full with 105 records free; at twenty a day that is the "full in about 5 days" the log case
// expects.
constexpr std::uint32_t capacity = 905;

// Registered as a global environment so the variable is set before the first test runs; the folder
// it names lives as long as the environment object does.
class KeysFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The stored token's key lives beside the user's configuration: a folder of the test's.
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "user-config").c_str(), 1);
    }

private:
    TemporaryFolder folder_{"velkora-watch-keys"};
};
const auto* const keys = ::testing::AddGlobalTestEnvironment(new KeysFolder);

simulator::SimulatorOptions terminal_options()
{
    simulator::SimulatorOptions options;
    options.record_capacity = capacity;
    return options;
}

// One computer with one scheduled terminal, the service, and the watcher, on a clock of its own.
class WatchedWorld
{
public:
    // The configuration gets the service address, its CA file and the token before anything runs;
    // then the service lists the one terminal, its task exists so Auto Sync counts as on, and the
    // log starts at the ten-a-day rate.
    WatchedWorld()
    {
        config::update_config_file(context, "service_url", service.base_url());
        config::update_config_file(context, "ca_file", FakeService::ca_file());
        config::save_token_to_config(context, service.token());
        service.set_devices(Json::array({record_json()}));
        scheduler->tasks.insert(get_task_name(device_id));
        set_punches(400);
    }

    Json record_json() const
    {
        return Json{{"id", device_id},
                    {"device_name", "Front Door"},
                    {"ip_address", "127.0.0.1"},
                    {"port", terminal.port()},
                    {"interval", interval_minutes}};
    }

    // `count` punches over the last 40 days: 400 is ten a day, 800 twenty.
    void set_punches(std::size_t count)
    {
        // The spread ends at the simulated now, read as local calendar time.
        terminal.set_punches(simulator::spread_punches(count, local_calendar_time(now), 40 * 24h));
    }

    // What the scheduled run does: asks the service for the terminal, then syncs it.
    void scheduled_run()
    {
        // A refused sign-in is recorded as a failed sync carrying this exact error text, which the
        // rules turn into the single sign-in alert instead of a terminal's failure alert; the sync
        // itself is skipped.
        if (api.get_settings(service.token()).status == 401) {
            record_sync_failure(context, device_id, service.token(),
                                "the service refused the stored sign-in (401): sign in again");
            return;
        }
        // Otherwise a real sync against the simulator, with the record built from the same JSON
        // the service lists.
        sync_device(context, api, service.token(), read_device_record(record_json()));
    }

    // `runs` periods of the interval; each starts with a run (unless the runs stopped) and has
    // the watcher look every hour.
    void pass(int runs)
    {
        for (int run = 0; run < runs; ++run) {
            if (runs_happen) {
                scheduled_run();
            }
            // 240 / 60 = 4 rounds; now moves before each round, so the first look comes an hour
            // after the run and the last at the next run's time.
            for (int hour = 0; hour < interval_minutes / 60; ++hour) {
                now += 1h;
                // Events are kept in the order the rounds returned them, across the whole pass.
                for (WatchEvent& event : watcher.round()) {
                    events.push_back(std::move(event));
                }
            }
        }
    }

    [[nodiscard]] std::vector<fake::LogEntry> watch_entries() const
    {
        std::vector<fake::LogEntry> entries;
        for (const auto& entry : service.stored_logs()) {
            // Other entries the runs store at the same service are left out by their prefix.
            if (entry.logs.starts_with("Alert") || entry.logs.starts_with("Recovered")) {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    TemporaryFolder folder{"velkora-watch"};
    FakeService service;
    TerminalSimulator terminal{terminal_options()};
    std::shared_ptr<MemoryScheduler> scheduler = std::make_shared<MemoryScheduler>();
    TimePoint now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const RunContext context{
        .data_folder = folder.path(), .scheduler = scheduler, .clock = [this] { return now; }};
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    // False means the scheduler no longer starts the task: pass() skips the run but the watcher
    // still looks every hour.
    bool runs_happen = true;
    // Declared after context because it is built from it; members are initialised in declaration
    // order.
    Watcher watcher{context};
    std::vector<WatchEvent> events;
};

// One fault: applied, left for runs_at_fault intervals, then mended for a day.
struct FaultCase
{
    const char* name;
    std::function<void(WatchedWorld&)> fault;
    std::function<void(WatchedWorld&)> mend;
    int runs_at_fault; ///< intervals the fault lasts
    std::string alert; ///< as a regular expression
    // The expected logs field of the alert entry: "Alert" and the terminal's address, or "Alert"
    // alone for the sign-in, which belongs to no terminal; the recovery text and entry expected
    // are chosen from it.
    std::string summary;
};

// With a four-hour interval a run is overdue 8 h 5 min after the last one, twice the interval plus
// five minutes, so three intervals, 12 h, are enough for the missing-run cases. Four failing runs
// pass the third failure in a row, and one run is enough for the clock and the log, whose facts
// each sync reads.
std::vector<FaultCase> fault_cases()
{
    return {
        {"task gone",
         [](WatchedWorld& w) {
             // The task and its runs both go, which the watcher reports as the task gone; the next
             // case keeps the task and stops only the runs.
             w.scheduler->tasks.clear();
             w.runs_happen = false;
         },
         [](WatchedWorld& w) {
             w.scheduler->tasks.insert(get_task_name(device_id));
             w.runs_happen = true;
         },
         3, "No sync of Front Door since .*: the scheduled task is gone", "Alert 127.0.0.1"},
        {"runs stopped", [](WatchedWorld& w) { w.runs_happen = false; },
         [](WatchedWorld& w) { w.runs_happen = true; }, 3,
         "No sync of Front Door since .*: the scheduled task did not run", "Alert 127.0.0.1"},
        {"three failures",
         [](WatchedWorld& w) { w.terminal.fail({simulator::FaultKind::close_at_accept}); },
         [](WatchedWorld& w) { w.terminal.fail({simulator::FaultKind::none}); }, 4,
         "Front Door: the last 3 syncs failed: .+", "Alert 127.0.0.1"},
        {"sign-in refused",
         [](WatchedWorld& w) {
             // Settings, log storing and upload all answer 401, so the scheduled run records the
             // refusal and nothing sent with the stored token is accepted until the faults are
             // cleared.
             for (const auto endpoint :
                  {Endpoint::settings, Endpoint::store_log, Endpoint::upload}) {
                 w.service.fail_always(endpoint, fake::Fault::status(401, R"({"message":"no"})"));
             }
         },
         [](WatchedWorld& w) { w.service.clear_faults(); }, 4,
         "The service refused the stored sign-in: sign in again in the window", "Alert"},
        {"clock off by 10 min", [](WatchedWorld& w) { w.terminal.set_clock_offset(-10min); },
         [](WatchedWorld& w) { w.terminal.set_clock_offset(0s); }, 1,
         "Front Door: Clock 10 min behind", "Alert 127.0.0.1"},
        {"log full in 5 days", [](WatchedWorld& w) { w.set_punches(800); },
         [](WatchedWorld& w) { w.set_punches(400); }, 1,
         "Front Door: Log 88% full, full in about 5 days", "Alert 127.0.0.1"},
    };
}

TEST(KeepWatch, EachFaultRaisesOneAlertAndOnceMendedOneRecovery)
{
    for (const FaultCase& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        WatchedWorld world;
        world.pass(6); // a good day
        // The message is streamed only when the check fails, so front() is reached only when there
        // is an event to show.
        ASSERT_TRUE(world.events.empty()) << world.events.front().text;

        c.fault(world);
        world.pass(c.runs_at_fault);
        c.mend(world);
        // A day after mending, enough for the next good run and the watcher's recovery.
        world.pass(6);

        // Exactly one alert and one recovery: the longest fault, 16 h, plus the run that clears it
        // stays under a day, so the book's daily repeat never falls inside.
        ASSERT_EQ(world.events.size(), 2u);
        EXPECT_EQ(world.events[0].kind, WatchEvent::Kind::alert);
        EXPECT_THAT(world.events[0].text, MatchesRegex(c.alert));
        EXPECT_EQ(world.events[1].kind, WatchEvent::Kind::recovery);
        // The sign-in recovers without a terminal, so its text names no sync.
        const std::string recovery = c.summary == "Alert"
                                         ? "The stored sign-in works again"
                                         : "Front Door is well again: synced at .*";
        EXPECT_THAT(world.events[1].text, MatchesRegex(recovery));

        const auto entries = world.watch_entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].logs, c.summary);
        // Each event reaches the service as an entry with the summary as logs and the event text
        // as response.
        EXPECT_EQ(entries[0].response, world.events[0].text);
        EXPECT_EQ(entries[1].logs,
                  c.summary == "Alert" ? std::string("Recovered") : "Recovered 127.0.0.1");
        EXPECT_EQ(entries[1].response, world.events[1].text);
    }
}

TEST(KeepWatch, ACleanWeekRaisesNothingAndAsksForTheListAtMostHourly)
{
    WatchedWorld world;
    // Six runs a day for seven days: 42 runs and 7 × 24 = 168 watcher rounds, so the settings
    // bound below is 168 + 42 = 210 requests.
    world.pass(7 * 6);

    EXPECT_TRUE(world.events.empty()) << world.events.front().text;
    EXPECT_TRUE(world.watch_entries().empty());
    const auto status = status_report(world.context);
    EXPECT_EQ(status.exit_status, 0) << status.document.dump(2);
    // The watcher looked every hour; the scheduled runs asked once per run.
    EXPECT_LE(world.service.requests_to(Endpoint::settings).size(), 7u * 24 + 7u * 6);
}

TEST(KeepWatch, ATaskSwitchedOffInTheWindowIsNotMissed)
{
    WatchedWorld world;
    world.pass(2);
    world.scheduler->tasks.clear();
    // Noting the switch-off tells the watcher the task went away on purpose, so its absence and
    // the missing runs raise nothing for the six intervals that follow.
    note_auto_sync_switch(world.context, device_id, false);
    world.runs_happen = false;
    world.pass(6);
    EXPECT_TRUE(world.events.empty()) << world.events.front().text;

    // Switched on again, the task is watched again: deleted behind the window's back, it is
    // missed.
    note_auto_sync_switch(world.context, device_id, true);
    // One good run with the task back, then the task is deleted without a note and three
    // intervals, 12 h, pass the 8 h 5 min overdue mark.
    world.scheduler->tasks.insert(get_task_name(device_id));
    world.runs_happen = true;
    world.pass(1);
    world.scheduler->tasks.clear();
    world.runs_happen = false;
    world.pass(3);
    ASSERT_EQ(world.events.size(), 1u);
    EXPECT_THAT(world.events[0].text, MatchesRegex(".*: the scheduled task is gone"));
}

TEST(KeepWatch, ARestartedWatcherDoesNotRaiseTheSameAlertAgain)
{
    WatchedWorld world;
    world.pass(1);
    world.terminal.set_clock_offset(-10min);
    world.pass(1);
    ASSERT_EQ(world.events.size(), 1u);

    // A watcher started anew (after a crash, at the next logon) remembers what was said.
    Watcher restarted(world.context);
    // The restarted watcher shares only the context with the first, so whatever it remembers must
    // come through that.
    std::vector<WatchEvent> again;
    // The first alert came within the first watcher's last four hours, so 25 hours reach past a
    // day from it and exactly one repeat falls inside; a run every fourth hour keeps the clock
    // offset fresh.
    for (int hour = 1; hour <= 25; ++hour) {
        if (hour % 4 == 0) {
            world.scheduled_run();
        }
        world.now += 1h;
        for (auto& event : restarted.round()) {
            again.push_back(event);
        }
    }
    ASSERT_EQ(again.size(), 1u); // only a day after it was raised is it said again
    EXPECT_EQ(again[0].text, "Front Door: Clock 10 min behind");
}

TEST(KeepWatch, TheStatusNamesTheTerminalThatNeedsAttention)
{
    WatchedWorld world;
    // Every run is closed at accept, so three runs make three failures in a row.
    world.terminal.fail({simulator::FaultKind::close_at_accept});
    world.pass(3);

    const auto status = status_report(world.context);
    // Exit status 1 and state "attention" while an alert stands.
    EXPECT_EQ(status.exit_status, 1);
    const Json& doc = status.document;
    EXPECT_EQ(doc["state"], "attention");
    ASSERT_EQ(doc["terminals"].size(), 1u);
    const Json& terminal = doc["terminals"][0];
    EXPECT_EQ(terminal["name"], "Front Door");
    EXPECT_EQ(terminal["address"], "127.0.0.1");
    EXPECT_EQ(terminal["interval"], interval_minutes);
    EXPECT_EQ(terminal["last_run"]["ok"], false);
    EXPECT_FALSE(terminal["next_run"].is_null());
    ASSERT_EQ(terminal["alerts"].size(), 1u);
    EXPECT_THAT(terminal["alerts"][0].get<std::string>(),
                MatchesRegex("Front Door: the last 3 syncs failed: .+"));
}

TEST(KeepWatch, TheStatusTellsAnIncompleteSyncFromAStateOfActionsOnly)
{
    WatchedWorld world;
    world.pass(1);
    // The dereference needs the state the good run just wrote.
    SyncState incomplete = *read_state(world.context.state_folder(), device_id);
    ASSERT_TRUE(incomplete.ok);
    // Still ok, with three records missing: the run reads as incomplete, not as failed.
    incomplete.records_missing = 3;
    write_state(world.context.state_folder(), device_id, incomplete);
    SyncState actions_only;
    // A state for device 8 written only by an action two days back, never synced, under a task of
    // its own.
    actions_only.synced = false;
    actions_only.started_at = world.now - 48h;
    actions_only.terminal = "127.0.0.1:4370";
    actions_only.terminal_name = "Back Door";
    write_state(world.context.state_folder(), device_id + 1, actions_only);
    world.scheduler->tasks.insert(get_task_name(device_id + 1));

    const auto status = status_report(world.context);
    // Neither terminal needs attention: the incomplete run went well, and the other has no run
    // that could be late or failed.
    EXPECT_EQ(status.exit_status, 0) << status.document.dump(2);
    const Json& terminals = status.document["terminals"];
    ASSERT_EQ(terminals.size(), 2u);
    EXPECT_EQ(terminals[0]["last_run"]["ok"], true);
    EXPECT_EQ(terminals[0]["last_run"]["outcome"], "incomplete");
    EXPECT_EQ(terminals[0]["last_run"]["missing"], 3);
    EXPECT_EQ(terminals[1]["name"], "Back Door");
    EXPECT_TRUE(terminals[1]["last_run"].is_null());
    EXPECT_TRUE(terminals[1]["last_good_sync"].is_null());
    EXPECT_TRUE(terminals[1]["next_run"].is_null());
    EXPECT_TRUE(terminals[1]["alerts"].empty());
}

TEST(KeepWatch, TheStatusCannotTellWithoutASignInOrATerminal)
{
    // An empty data folder: no configuration, no token, no state.
    TemporaryFolder folder{"velkora-watch-empty"};
    const RunContext context{.data_folder = folder.path(),
                             .scheduler = std::make_shared<MemoryScheduler>()};
    const auto status = status_report(context);
    // Exit status 2 and state "unknown" when there is nothing to judge.
    EXPECT_EQ(status.exit_status, 2);
    EXPECT_EQ(status.document["state"], "unknown");
    EXPECT_TRUE(status.document["terminals"].empty());
}

} // namespace
} // namespace velkora::watch
