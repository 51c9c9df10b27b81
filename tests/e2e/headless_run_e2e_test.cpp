// The headless run end to end: the real executable in a folder of its own, its config.json
// written by the configuration operations, a simulated terminal and the fake service.
#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "auto_sync/auto_sync.h"
#include "fake_service.h"
#include "headless_scene.h"
#include "main/config_file.h"
#include "main/health_texts.h"
#include "platform/process_runner.h"
#include "seam_doubles.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

namespace fs = std::filesystem;
using fake::Endpoint;
using fake::FakeService;
using simulator::TerminalSimulator;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::Installed;
using testing_support::MemoryScheduler;
using testing_support::MessageBoxRecorder;
using testing_support::TemporaryFolder;
using namespace std::chrono_literals;

// Each test gets a fresh temporary folder holding a copy of the executable and its config.json, a
// fake service whose address, CA file and token go into that config, and a simulated terminal that
// already holds two punches.
class HeadlessRun : public ::testing::Test
{
protected:
    // The order matters: write_config protects the token with a key found through XDG_CONFIG_HOME,
    // so the variable must point into the test folder before the config is written, and the child
    // started later must inherit the same value.
    void SetUp() override
    {
        // The child inherits this, so both find the same token key.
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "user-config").c_str(), 1);
        // Tests run this copy, so the program's data folder is the test folder and never the build
        // output.
        fs::copy_file(VELKORA_EXECUTABLE, executable());
        write_config();
        // One hour back lies inside the last 30 days, so this punch for user 1001 is the one
        // record a normal sync uploads.
        terminal.add_punch("1001", simulator::add_seconds(simulator::local_now(), -3600), 1);
        // 40 × 86,400 = 3,456,000 seconds back, outside the 30-day window: the run leaves this
        // punch unsent and only reports it, as the first test's expected output shows.
        terminal.add_punch("1002", simulator::add_seconds(simulator::local_now(), -40 * 86400), 1);
    }

    // Writes config.json as a signed-in window leaves it, replacing what a case changed.
    void write_config() const
    {
        // Besides SetUp, the failure loop calls this before every case, rewriting the service_url
        // and ca_file that some cases point elsewhere and restoring the token after the case that
        // truncates config.json.
        config::update_config_file(context, "service_url", service.base_url());
        config::update_config_file(context, "ca_file", FakeService::ca_file());
        config::save_token_to_config(context, service.token());
    }

    // The lines of the run's log file, none when there is none.
    std::vector<std::string> log_lines() const
    {
        // A missing log file leaves the stream failed, so the loop adds nothing and the result is
        // empty; the failure test compares line counts before and after each run.
        std::ifstream in(folder.path() / "logs" / "velkora.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path executable() const { return folder.path() / "velkora"; }

    // Starts the copied executable with both output streams captured and returns its exit status
    // and captured text, which the tests compare exactly.
    platform::ProcessResult run(std::vector<std::string> arguments) const
    {
        return platform::run_process(platform::ProcessRequest{
            executable().string(), std::move(arguments), platform::ChildOutput::capture, {}});
    }

    // The id is taken as Json so a test can send it as the string "7", the integer 7 or the float
    // 7.0; the address is always the local host where the simulators listen.
    Json terminal_record(Json id, int port) const
    {
        return Json{{"id", std::move(id)},
                    {"device_name", "Front Door"},
                    {"ip_address", "127.0.0.1"},
                    {"port", port}};
    }

    // Declared before context, and members are built in declaration order, so folder.path()
    // already exists when context is initialized from it.
    TemporaryFolder folder{"velkora-e2e"};
    // The context of the program copied into the folder: its config.json and state are there.
    const RunContext context{.data_folder = folder.path()};
    FakeService service;
    TerminalSimulator terminal;
};

TEST_F(HeadlessRun, SyncsTheFirstRecordWithTheNumericIdAndExitsZero)
{
    TerminalSimulator other;
    other.add_punch("9", simulator::local_now(), 1);
    // Three records compete: the string "7" and device 8 point at a second simulator, while only
    // the numeric 7 points at the fixture's terminal.
    service.set_devices(
        Json::array({terminal_record("7", other.port()), terminal_record(7, terminal.port()),
                     terminal_record(8, other.port())}));

    const auto result = run({"--device-id", "7"});

    EXPECT_EQ(result.exit_status, 0);
    // No connection to the second simulator shows that the string id was not taken as 7 and that
    // device 8 was left alone.
    EXPECT_EQ(other.connections_accepted(), 0U);
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1U);
    // The terminal holds two punches, but only the recent one for user 1001 is sent; the
    // 40-day-old one appears only in the notice below.
    ASSERT_EQ(uploads[0]["logs"].size(), 1U);
    EXPECT_EQ(uploads[0]["logs"][0]["user_id"], "1001");
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync 127.0.0.1 (1 records)");
    const std::string port = std::to_string(terminal.port());
    EXPECT_EQ(result.standard_output, "--- Syncing Device: 127.0.0.1:" + port +
                                          " ---\n"
                                          "Connecting to 127.0.0.1...\n"
                                          "Connected! Fetching logs...\n"
                                          "Sending 1 logs to server...\n"
                                          "Server Response Code: 200\n"
                                          "Sync Success! Data successfully reached the server.\n"
                                          "The terminal at 127.0.0.1 holds 1 punch older than "
                                          "the last 30 days: to send them, use Send punches from "
                                          "a period\n"
                                          "Disconnected from 127.0.0.1.\n");
    EXPECT_EQ(result.error_output, "");
    // The token that write_config stored reaches the service as a bearer header, so the run read
    // its sign-in back from config.json.
    EXPECT_EQ(service.requests().front().header("Authorization"), "Bearer " + service.token());
}

// An id written as 7.0 names device 7 all the way: the devices page reads it, Auto Sync
// schedules it, and the run the task starts syncs it and keeps its state file.
TEST_F(HeadlessRun, ARecordWithTheIdSevenPointZeroGetsAutoSyncAndAStateFile)
{
    // Json::parse("7.0") yields a floating-point number rather than an integer, which is the form
    // this case follows end to end.
    service.set_devices(Json::array({terminal_record(Json::parse("7.0"), terminal.port())}));
    // The listing is read through the service API as the devices page reads it, trusting the fake
    // service's own CA.
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    const DeviceListing listing = read_device_listing(api.get_settings(service.token()));
    ASSERT_FALSE(listing.fault.has_value());
    ASSERT_EQ(listing.devices.size(), 1U);
    const DeviceRecord& device = listing.devices[0];

    // The scheduler keeps created tasks in memory, and executable_path points each task at the
    // copied program.
    const auto scheduler = std::make_shared<MemoryScheduler>();
    RunContext window{.data_folder = folder.path(), .scheduler = scheduler};
    window.executable_path = [this] { return executable(); };
    Installed<MessageBoxRecorder> boxes;
    StoredSwitchValue auto_sync(true);
    // With the switch starting on, the test expects it still on afterwards, one task named after
    // the integer id, and both lookups finding it.
    toggle_device_task(window, device, auto_sync);

    EXPECT_TRUE(auto_sync.get());
    ASSERT_EQ(scheduler->created.size(), 1U);
    const auto& task = scheduler->created[0];
    EXPECT_EQ(task.name, "Velkora_Sync_7");
    EXPECT_EQ(task.device_id, 7);
    EXPECT_TRUE(is_device_task_scheduled(window, device));
    EXPECT_TRUE(DeviceTaskListing(window).is_scheduled(device));

    // Runs the command line the task would start, built from the integer id the task stores.
    const auto result = run({"--device-id", std::to_string(task.device_id)});

    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(service.uploads().size(), 1U);
    // The state file is looked up under device 7, so a run that keyed its state any other way
    // fails this check.
    const auto state = read_state(folder.path() / "state", 7);
    ASSERT_TRUE(state.has_value()) << "no state file for device 7";
    EXPECT_TRUE(state->ok);
    EXPECT_EQ(state->records_uploaded, 1U);
}

// A run that cannot sync writes nothing on standard output and exits 0, but the log file gets
// one line with the cause and the terminal's state records the failure for its card, keeping
// the last good sync.
TEST_F(HeadlessRun, EndsSilentlyButLeavesTheCauseInTheLogAndOnTheCard)
{
    service.set_devices(Json::array({terminal_record(7, terminal.port())}));
    const auto state_folder = folder.path() / "state";
    // A successful sync from an hour ago is stored first, so each device 7 case can show that a
    // failure keeps last_ok_at and terminal from it.
    SyncState good;
    // The state keeps whole milliseconds.
    good.started_at = std::chrono::floor<std::chrono::milliseconds>(
        std::chrono::system_clock::now() - std::chrono::hours(1));
    good.ok = true;
    good.terminal = "127.0.0.1:" + std::to_string(terminal.port());
    good.last_ok_at = good.started_at;
    write_state(state_folder, 7, good);
    const std::string settings_url = service.base_url() + "/api/get-machine-setting";
    // The service built here is destroyed when the lambda returns, so its URL names a port no
    // longer served, which the "service down" case expects to be refused.
    const std::string gone_url = [] {
        FakeService gone;
        return gone.base_url();
    }();
    // 200,000 opening brackets, then as many closing ones: balanced nesting far beyond the 64
    // levels the expected message names.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    struct Case
    {
        const char* name;
        long long device_id;
        std::function<void()> arrange;
        std::string log; ///< the line's text, '*' for any characters; empty: no line, no state
        std::string state_error;
    };
    // Device 0 expects no log line and no state; device 8 fails because the devices list holds
    // only 7.
    const Case cases[] = {
        {"device 0", 0, [] {}, "", ""},
        {"terminal gone from the account", 8, [] {}, "terminal 8 is no longer on the account",
         "terminal 8 is no longer on the account"},
        {"empty config.json", 7,
         [&] { std::ofstream(folder.path() / "config.json", std::ios::trunc); },
         "no stored sign-in: sign in in the window", "no stored sign-in: sign in in the window"},
        {"settings answered 401", 7,
         [&] { service.fail_next(Endpoint::settings, 401, R"({"message":"Unauthenticated."})"); },
         "the service refused the stored sign-in (status 401): sign in again in the window",
         "the service refused the stored sign-in (401): sign in again"},
        {"settings answered 500", 7,
         [&] { service.fail_next(Endpoint::settings, 500, "Server Error\nat line 2"); },
         "the service answered the settings request with status 500: Server Error\\nat line 2",
         "the service answered the settings request with status 500: Server Error\\nat line 2"},
        {"service down", 7, [&] { config::update_config_file(context, "service_url", gone_url); },
         "cannot reach the service: cannot reach " + gone_url +
             "/api/get-machine-setting: connection refused",
         "cannot reach the service: cannot reach " + gone_url +
             "/api/get-machine-setting: connection refused"},
        {"certificate from an authority not trusted", 7,
         [&] {
             config::update_config_file(context, "ca_file",
                                        fake::test_certificates().foreign_ca_file);
         },
         "cannot reach the service: cannot reach " + settings_url +
             ": the server's certificate is not trusted (*)",
         "cannot reach the service: cannot reach " + settings_url +
             ": the server's certificate is not trusted (*)"},
        {"settings answered with an empty body", 7,
         [&] { service.fail_next(Endpoint::settings, fake::Fault::empty_body(200)); },
         "the service sent an empty settings answer (status 200)",
         "the service sent an empty settings answer (status 200)"},
        {"settings answered with HTML", 7,
         [&] { service.fail_next(Endpoint::settings, fake::Fault::html(200)); },
         "cannot read the service's settings answer: the service's answer is not JSON (status "
         "200): *",
         "cannot read the service's settings answer: the service's answer is not JSON (status "
         "200): *"},
        {"settings nested 200,000 levels deep", 7,
         [&] {
             service.fail_next(Endpoint::settings, 200,
                               R"({"is_success": true, "data": {"settings": [{"id": 7, )"
                               R"("ip_address": )" +
                                   deep + "}]}}");
         },
         "cannot read the service's settings answer: the service's answer is not usable JSON "
         "(status 200): arrays or objects nested deeper than 64 levels",
         "cannot read the service's settings answer: the service's answer is not usable JSON "
         "(status 200): arrays or objects nested deeper than 64 levels"},
    };
    // Cases run one after another on the same folder, so each rewrites config.json first and
    // snapshots the log and state before its run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_config();
        c.arrange();
        const auto log_before = log_lines();
        const auto state_before = read_state(state_folder, c.device_id);

        const auto result = run({"--device-id", std::to_string(c.device_id)});

        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.error_output, "");
        EXPECT_THAT(service.uploads(), IsEmpty());
        // No case ever reaches the terminal, because each one fails before connecting.
        EXPECT_EQ(terminal.connections_accepted(), 0U);
        const auto log_after = log_lines();
        const auto state_after = read_state(state_folder, c.device_id);
        // An empty expected line means the run must leave both the log file and the state file
        // exactly as they were.
        if (c.log.empty()) {
            EXPECT_EQ(log_after, log_before);
            EXPECT_EQ(state_after, state_before);
            continue;
        }
        ASSERT_EQ(log_after.size(), log_before.size() + 1);
        // The pattern allows any leading text, then the device tag such as "[#8] ", then the
        // expected cause, where a '*' covers varying detail such as the certificate error.
        EXPECT_TRUE(e2e::line_matches(log_after.back(),
                                      "* [#" + std::to_string(c.device_id) + "] " + c.log))
            << log_after.back();
        ASSERT_TRUE(state_after.has_value());
        EXPECT_FALSE(state_after->ok);
        EXPECT_TRUE(e2e::line_matches(state_after->error, c.state_error)) << state_after->error;
        // Only device 7 had the good state written above, so only there can the kept fields be
        // checked.
        if (c.device_id == 7) {
            EXPECT_EQ(state_after->last_ok_at, good.last_ok_at);
            EXPECT_EQ(state_after->terminal, good.terminal);
        }
    }
    // What the card of the terminal shows after the refused sign-in.
    write_config();
    // The 401 is set up again after the loop so that the card below is built from the state this
    // refusal leaves.
    service.fail_next(Endpoint::settings, 401, R"({"message":"Unauthenticated."})");
    EXPECT_EQ(run({"--device-id", "7"}).standard_output, "");
    // The current time is passed in, and the card text includes a time that the regex below
    // matches as digits and colons.
    const StatusLine card =
        sync_status_line(read_state(state_folder, 7), std::chrono::system_clock::now());
    EXPECT_TRUE(card.failed);
    EXPECT_THAT(card.text, ::testing::MatchesRegex("Last sync failed [0-9:]+: the service refused "
                                                   "the stored sign-in \\(401\\): sign in again"));
}

TEST_F(HeadlessRun, ABadPortFailsThatTerminalAndStillExitsZero)
{
    Json record = terminal_record(7, terminal.port());
    // Twenty digits overflow any port number; the run must fail this terminal, log a sync error on
    // the service and still exit 0.
    record["port"] = "99999999999999999999";
    service.set_devices(Json::array({record}));

    const auto result = run({"--device-id", "7"});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output,
              "--- Syncing Device: 127.0.0.1:99999999999999999999 ---\n"
              "Error during sync 127.0.0.1: invalid port 99999999999999999999: not a whole "
              "number\n");
    EXPECT_EQ(result.error_output, "");
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync Error 127.0.0.1");
    EXPECT_THAT(logs[0].response, HasSubstr("port 99999999999999999999"));
    // The bad port is rejected before any connection is attempted.
    EXPECT_EQ(terminal.connections_accepted(), 0U);
}

TEST_F(HeadlessRun, TheDeviceIdIsADecimalNumber)
{
    TerminalSimulator eight;
    eight.add_punch("8", simulator::local_now(), 1);
    // Device 8 is on its own simulator and device 10 is on the fixture's terminal, so which one
    // receives a connection shows how the id was read.
    service.set_devices(
        Json::array({terminal_record(8, eight.port()), terminal_record(10, terminal.port())}));

    // "010" must read as ten, not as octal eight.
    const auto result = run({"--device-id", "010"});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(eight.connections_accepted(), 0U);
    EXPECT_EQ(terminal.connections_accepted(), 1U);
    // "08", which is invalid in octal, must read as eight.
    EXPECT_EQ(run({"--device-id", "08"}).exit_status, 0);
    EXPECT_EQ(eight.connections_accepted(), 1U);
    // Each run uploads once, because each terminal holds one recent punch.
    EXPECT_EQ(service.uploads().size(), 2U);
}

TEST_F(HeadlessRun, ParserExitsWithItsOwnStatus)
{
    // Each case gives the arguments, the expected exit status and text expected on either output:
    // 2 with usage text for bad ids, extra options or an empty value, and 0 with the help text
    // when -h or --help appears anywhere.
    const std::tuple<std::vector<std::string>, int, const char*> cases[] = {
        {{"--device-id", "abc"}, 2, "usage"},
        {{"--device-id"}, 2, "usage"},
        {{"--device-id", "7", "--verbose"}, 2, "usage"},
        {{"--device-id", "7.5"}, 2, "usage"},
        {{"--device-id", "0x1F"}, 2, "usage"},
        {{"--device-id", "9999999999999999999999"}, 2, "usage"},
        {{"--device-id", ""}, 2, "usage"},
        {{"--device-id", "7", "-h"}, 0, "ID of the device to sync"},
        {{"--help", "--device-id", "7"}, 0, "ID of the device to sync"},
    };
    for (const auto& [arguments, status, text] : cases) {
        const auto result = run(arguments);
        // arguments.back() identifies the failing case in the message.
        EXPECT_EQ(result.exit_status, status) << arguments.back();
        EXPECT_THAT(result.standard_output + result.error_output, HasSubstr(text));
    }
    // No case reaches the service, because parsing ends every one of these runs first.
    EXPECT_THAT(service.requests(), IsEmpty());
}

TEST_F(HeadlessRun, NeverWritesTheTokenAnywhere)
{
    service.set_devices(Json::array({terminal_record(7, terminal.port())}));
    const auto result = run({"--device-id", "7"});

    EXPECT_THAT(result.standard_output + result.error_output,
                ::testing::Not(HasSubstr(service.token())));
    // Reads config.json whole; the token must not appear there in plain form, because
    // save_token_to_config stored it protected.
    std::ifstream config(folder.path() / "config.json");
    const std::string text((std::istreambuf_iterator<char>(config)), {});
    EXPECT_THAT(text, ::testing::Not(HasSubstr(service.token())));
}

} // namespace
} // namespace velkora
