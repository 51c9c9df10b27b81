// The fault matrix with the real executable: every way a terminal or the service can fail gives
// the sync's own diagnostic lines and activity-log entries, exit status 0, no crash, no wait
// beyond the time-outs, and no upload that claims other records than those read in the window.
// A scheduled line that cannot start a sync at all leaves its line in the log and status 2.
// Every case has its own folder, service and terminal, and all run at the same time.
#include "headless_scene.h"
#include "platform/common/crontab_line.h"
#include "sync_attendance/sync_state.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>

namespace velkora::e2e {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::Fault;
using simulator::FaultKind;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr long long device_id = 7;
// The time-outs of the sync: 15 s for each terminal answer, 10 s for a service answer, 120 s
// for the upload's. A case may take its own time-out plus this margin (process start, TLS,
// a busy machine); a hang shows as a case far beyond it or as the test's own time-out.
constexpr auto margin = 45s;

const std::string terminal_error = "Error during sync 127.0.0.1: ";
const std::string connecting = "Connecting to 127.0.0.1...";
const std::string connected = "Connected! Fetching logs...";
const std::string disconnected = "Disconnected from 127.0.0.1.";
const std::string sending = "Sending 3 logs to server...";
const std::string success = "Sync Success! Data successfully reached the server.";
// A good first sync on this computer tells of the punches older than its window, once.
const std::string older_punches = "The terminal at 127.0.0.1 holds 2 punches older than the last "
                                  "30 days: to send them, use Send punches from a period";

// Three punches inside the 30-day window and two before it.
const std::set<std::string> users_in_window{"1001", "1002", "1003"};

void add_punches(simulator::TerminalSimulator& terminal)
{
    const auto now = simulator::local_now();
    const std::pair<const char*, long long> punches[] = {
        {"2002", -40 * 86400}, {"2001", -31 * 86400}, {"1003", -29 * 86400},
        {"1002", -2 * 86400},  {"1001", -3600},
    };
    for (const auto& [user, offset] : punches) {
        terminal.add_punch(user, simulator::add_seconds(now, offset), 1);
    }
}

// Writes terminal 7's state as the release before sent spans left it, `days` after its last
// good sync.
void write_earlier_release_state(HeadlessScene& scene, int days)
{
    const auto at = std::chrono::system_clock::now() - std::chrono::days(days);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const Json state{{"started_at_ms", ms},
                     {"duration_ms", 650},
                     {"outcome", "ok"},
                     {"terminal", "127.0.0.1:" + std::to_string(scene.terminal.port())},
                     {"records_read", 3},
                     {"records_kept", 3},
                     {"records_uploaded", 3},
                     {"skipped_unreadable", 0},
                     {"records_held_back", 0},
                     {"upload_status", 200},
                     {"last_ok_at_ms", ms},
                     {"serial_number", "SIM0000000001"}};
    const auto folder = scene.folder.path() / "state";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::ofstream(folder / ("terminal-" + std::to_string(device_id) + ".json"), std::ios::binary)
        << state.dump(4);
}

struct StoredEntry
{
    std::string logs;
    std::string response; ///< a pattern, as for lines
};

struct FaultCase
{
    std::string name;
    std::function<void(HeadlessScene&)> arrange;
    std::vector<std::string> lines; ///< after "--- Syncing Device ... ---"; none: no output at all
    std::vector<StoredEntry> stored;
    bool uploads = false; ///< whether an upload request reaches the service
    std::chrono::seconds time_out{0};
    std::string log{};     ///< a pattern that some line of logs/velkora.log matches; none: no check
    bool heading = true;   ///< whether the lines follow "--- Syncing Device ... ---"
    bool udp = false;      ///< the terminal speaks UDP only
    std::string outcome{}; ///< the outcome the terminal's state records; none: no check
    /// How the case starts the program; none: `velkora --device-id 7`.
    std::function<TimedRun(const HeadlessScene&)> start{};
    long long exit_status = 0;
    bool only_log_line = false; ///< the log holds no line but the one of `log`
};

FaultCase terminal_fault(std::string name, simulator::Fault fault, bool after_connect,
                         std::string error, std::chrono::seconds time_out = 0s)
{
    std::vector<std::string> lines{connecting};
    if (after_connect) {
        lines.push_back(connected);
    }
    lines.push_back(terminal_error + error);
    if (after_connect) {
        lines.push_back(disconnected);
    }
    return FaultCase{std::move(name),
                     [fault](HeadlessScene& scene) { scene.terminal.fail(fault); },
                     std::move(lines),
                     {{"Sync Error 127.0.0.1", error}},
                     false,
                     time_out};
}

// A settings request that fails: nothing on standard output, the cause in the log file.
FaultCase settings_fault(std::string name, Fault fault, const std::string& cause,
                         std::chrono::seconds time_out = 0s)
{
    return FaultCase{
        std::move(name),
        [fault](HeadlessScene& scene) { scene.service.fail_always(Endpoint::settings, fault); },
        {},
        {},
        false,
        time_out,
        "* [#7] " + cause};
}

// An answer one MiB longer than the service client holds (a server sending without end).
std::string beyond_the_cap()
{
    return std::string(65U << 20U, 'a');
}

// Runs, with /bin/sh as cron would in the line's minute, the command of the crontab line that
// Auto Sync writes for the scene's program, after `edit` (a hand-edited table) changed it.
TimedRun run_crontab_line(const HeadlessScene& scene,
                          const std::function<std::string(std::string)>& edit)
{
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const std::string line = edit(platform::crontab_line(
        "Velkora_Sync_7", scene.executable().string(), device_id, 1, config_home));
    // What follows the minute's guard, which has no '%' for cron to turn into a line break.
    const std::string command = line.substr(line.find(" && ") + 4);
    const auto started = std::chrono::steady_clock::now();
    TimedRun run;
    run.result = platform::run_process(
        platform::ProcessRequest{"/bin/sh", {"-c", command}, platform::ChildOutput::capture, {}});
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return run;
}

std::vector<FaultCase> fault_cases()
{
    const std::string timed_out = "timed out after 15 s waiting for the terminal";
    const std::string unreachable =
        "cannot reach the service: no answer from https://localhost:*: ";
    const std::string unreadable_settings =
        "cannot read the service's settings answer: the service's answer is not JSON (status "
        "200): *";
    std::vector<FaultCase> cases{
        terminal_fault("terminal refuses", {FaultKind::refuse}, false, "connection refused"),
        terminal_fault("terminal closes at accept", {FaultKind::close_at_accept}, false,
                       "the terminal closed the connection"),
        terminal_fault("terminal stalls at accept", {FaultKind::stall_at_accept}, false, timed_out,
                       15s),
        terminal_fault("terminal closes mid-chunk", {FaultKind::close_mid_chunk, 0}, true,
                       "the terminal closed the connection"),
        terminal_fault("terminal stalls mid-chunk", {FaultKind::stall_after_chunks, 0}, true,
                       timed_out, 15s),
        terminal_fault("terminal answers with a foreign protocol", {FaultKind::bad_magic, 0}, false,
                       "unsupported protocol: the peer does not answer with terminal frames"),
        terminal_fault("terminal sends a frame of 4 GiB", {FaultKind::bad_length, 2}, true,
                       "malformed frame from the terminal: bad length"),
        terminal_fault("terminal trickles a byte a second", {FaultKind::trickle, 0, 1100ms}, false,
                       timed_out, 15s),
        terminal_fault("terminal announces a table of 4 GiB", {FaultKind::huge_table}, true,
                       "the terminal announced a table of *"),
        terminal_fault("terminal sends data without end", {FaultKind::endless_data}, true,
                       "the terminal sent more data than the chunk holds"),
        settings_fault("settings 401", Fault::status(401, R"({"message":"Unauthenticated."})"),
                       "the service refused the stored sign-in (status 401): sign in again in "
                       "the window"),
        settings_fault("settings 500", Fault::status(500, R"({"message":"Server Error"})"),
                       "the service answered the settings request with status 500: "
                       R"({"message":"Server Error"})"),
        settings_fault("settings empty", Fault::empty_body(200),
                       "the service sent an empty settings answer (status 200)"),
        settings_fault("settings HTML", Fault::html(200), unreadable_settings),
        settings_fault("settings cut-off JSON", Fault::malformed_json(), unreadable_settings),
        settings_fault("settings hang", Fault::hang(300s),
                       unreachable + "timed out after 10 s waiting for the service", 10s),
        settings_fault("settings closed", Fault::close(),
                       unreachable + "the service closed the connection without answering"),
        settings_fault("settings answer beyond 64 MiB", Fault::status(200, beyond_the_cap()),
                       "cannot reach the service: the answer from https://localhost:* is larger "
                       "than 64 MiB"),
        // A byte every 5 s for 150 s never trips the 10 s time-out; the 30 s deadline ends it.
        settings_fault("settings trickles", Fault::drip(5s, 30),
                       unreachable + "not complete after 30 s, the most a request may take", 30s),
    };
    const std::string upload_error = "no answer from https://localhost:*";
    cases.push_back(FaultCase{
        "upload 500",
        [](HeadlessScene& scene) {
            scene.service.fail_always(Endpoint::upload, Fault::status(500, "Server Error"));
        },
        {connecting, connected, sending, "Server Response Code: 500",
         "Sync Failed! Server returned: Server Error", disconnected},
        {{"Sync 127.0.0.1 (3 records)", "Status: 500 | Response: Server Error"}},
        true,
        0s});
    cases.push_back(
        FaultCase{"upload hang",
                  [](HeadlessScene& scene) {
                      scene.service.fail_always(Endpoint::upload, Fault::hang(300s));
                  },
                  {connecting, connected, sending, terminal_error + upload_error, disconnected},
                  {{"Sync Error 127.0.0.1", upload_error}},
                  true,
                  120s});
    cases.push_back(FaultCase{
        "upload connection closed",
        [](HeadlessScene& scene) { scene.service.fail_always(Endpoint::upload, Fault::close()); },
        {connecting, connected, sending, terminal_error + upload_error, disconnected},
        {{"Sync Error 127.0.0.1", upload_error}},
        true,
        0s});
    const std::string too_large = "the answer from https://localhost:* is larger than 64 MiB";
    cases.push_back(FaultCase{
        "upload answer beyond 64 MiB",
        [](HeadlessScene& scene) {
            scene.service.fail_always(Endpoint::upload, Fault::status(200, beyond_the_cap()));
        },
        {connecting, connected, sending, terminal_error + too_large, disconnected},
        {{"Sync Error 127.0.0.1", too_large}},
        true,
        0s});
    cases.push_back(FaultCase{"store-log down",
                              [](HeadlessScene& scene) {
                                  scene.service.fail_always(Endpoint::store_log, Fault::close());
                              },
                              {connecting, connected, sending, "Log Error: *",
                               "Server Response Code: 200", success, older_punches, disconnected},
                              {},
                              true,
                              0s});
    cases.push_back(FaultCase{
        "store-log 401",
        [](HeadlessScene& scene) {
            scene.service.fail_always(Endpoint::store_log,
                                      Fault::status(401, R"({"message":"Unauthenticated."})"));
        },
        {connecting, connected, sending, "Log Error: the service answered status 401",
         "Server Response Code: 200", success, older_punches, disconnected},
        {},
        true,
        0s});
    cases.push_back(FaultCase{"upload 201",
                              [](HeadlessScene& scene) {
                                  scene.service.fail_always(Endpoint::upload,
                                                            Fault::status(201, "created"));
                              },
                              {connecting, connected, sending, "Server Response Code: 201", success,
                               older_punches, disconnected},
                              {{"Sync 127.0.0.1 (3 records)", "Status: 201 | Response: created"}},
                              true,
                              0s});
    // An error page of 3 MiB whose line breaks would each start a line of their own.
    const std::string cut = "… (3145728 bytes in all)";
    cases.push_back(FaultCase{
        "upload 500 with an error page of 3 MiB",
        [](HeadlessScene& scene) {
            std::string page;
            while (page.size() < 3U * 1024 * 1024) {
                page += "<p>Server Error</p>\n--- Syncing Device: forged ---\n";
            }
            page.resize(3U * 1024 * 1024);
            scene.service.fail_always(Endpoint::upload, Fault::status(500, page));
        },
        {connecting, connected, sending, "Server Response Code: 500",
         "Sync Failed! Server returned: <p>Server Error</p>\\n--- Syncing Device: forged "
         "---\\n<p>*" +
             cut,
         disconnected},
        {{"Sync 127.0.0.1 (3 records)", "Status: 500 | Response: <p>Server Error</p>\n*" + cut}},
        true,
        0s,
        "* Sync Failed! Server returned: <p>*" + cut});
    // A crontab edited by hand, one letter lost: the line never syncs, and says so in the log.
    cases.push_back(
        FaultCase{.name = "crontab line with a typo",
                  .arrange = [](HeadlessScene&) {},
                  .lines = {},
                  .stored = {},
                  .uploads = false,
                  .log = "* [-] Command line not understood (velkora --devce-id 7): unknown option "
                         "--devce-id (did you mean --device-id?); exit status 2",
                  .start =
                      [](const HeadlessScene& scene) {
                          return run_crontab_line(scene, [](std::string line) {
                              const std::string option = " --device-id ";
                              const auto at = line.find(option);
                              EXPECT_NE(at, std::string::npos) << line;
                              return line.replace(at, option.size(), " --devce-id ");
                          });
                      },
                  .exit_status = 2,
                  .only_log_line = true});
    // A 2xx whose envelope says no: the punches were not taken, and the sync says why.
    const std::string refused = "the service refused the punches: rejected";
    cases.push_back(FaultCase{"upload 200 with an envelope that says no",
                              [](HeadlessScene& scene) {
                                  scene.service.fail_always(
                                      Endpoint::upload,
                                      Fault::status(200, R"({"is_success":false,"message":)"
                                                         R"("rejected"})"));
                              },
                              {connecting, connected, sending, "Server Response Code: 200",
                               terminal_error + refused, disconnected},
                              {{"Sync Error 127.0.0.1", refused}},
                              true,
                              0s});
    // A proxy's Latin-1 page full of terminal escapes: plain, valid text in every line.
    const std::string latin1_page = "\x1B]0;owned\x07\x1B[2J<p>Erreur r\xE9seau</p>";
    const std::string page_in_line = "\\x1B]0;owned\\x07\\x1B[2J<p>Erreur r\xEF\xBF\xBDseau</p>";
    cases.push_back(FaultCase{
        "upload 500 with a Latin-1 page of escapes",
        [latin1_page](HeadlessScene& scene) {
            scene.service.fail_always(Endpoint::upload, Fault::status(500, latin1_page));
        },
        {connecting, connected, sending, "Server Response Code: 500",
         "Sync Failed! Server returned: " + page_in_line, disconnected},
        {{"Sync 127.0.0.1 (3 records)",
          "Status: 500 | Response: \x1B]0;owned\x07\x1B[2J<p>Erreur r\xEF\xBF\xBDseau</p>"}},
        true,
        0s,
        "* Sync Failed! Server returned: " + page_in_line});
    cases.push_back(settings_fault(
        "settings 502 with a Latin-1 page of escapes", Fault::status(502, latin1_page),
        "the service answered the settings request with status 502: " + page_in_line));
    // An account that gives the terminal's id to a second one: refused before any connection.
    const std::string listed_twice =
        "Error: the account lists device id 7 twice (127.0.0.1, 127.0.0.2)";
    cases.push_back(FaultCase{"id listed for two terminals",
                              [](HeadlessScene& scene) {
                                  Json second = terminal_record(device_id, scene.terminal.port());
                                  second["ip_address"] = "127.0.0.2";
                                  scene.service.set_devices(Json::array(
                                      {terminal_record(device_id, scene.terminal.port()), second}));
                              },
                              {listed_twice},
                              {},
                              false,
                              0s,
                              "* [#7] " + listed_twice,
                              false});
    const std::vector<std::string> sent{connecting, connected, sending, "Server Response Code: 200",
                                        success};
    const std::vector<StoredEntry> stored_sync{
        {"Sync 127.0.0.1 (3 records)", "Status: 200 | Response: *"}};
    // The table lacks its oldest record, the second time too: the rest is sent, and the sync is
    // recorded incomplete.
    auto short_lines = sent;
    short_lines.insert(short_lines.begin() + 2,
                       "Warning 127.0.0.1: the terminal reported 5 records but sent 4");
    short_lines.push_back("The terminal at 127.0.0.1 holds 1 punch older than the last 30 days: to "
                          "send them, use Send punches from a period");
    short_lines.push_back(disconnected);
    cases.push_back(FaultCase{"terminal sends a table one record short",
                              [](HeadlessScene& scene) {
                                  scene.terminal.fail({FaultKind::short_table, 1});
                              },
                              short_lines, stored_sync, true, 0s, "", true, false, "incomplete"});
    // The last good sync of a state file the release before wrote was 45 days ago: the punches
    // between it and the window are found unsent.
    auto break_lines = sent;
    break_lines.push_back(
        "Found 2 punches from * to * that were never sent: use Send punches from a period");
    break_lines.push_back(disconnected);
    cases.push_back(FaultCase{"state of the release before, 45 days after its last good sync",
                              [](HeadlessScene& scene) { write_earlier_release_state(scene, 45); },
                              break_lines, stored_sync, true, 0s, "", true, false, "ok"});
    // Over UDP a datagram of another session with data for the whole table and each chunk goes
    // ahead of every answer of the read: none of it is taken.
    auto udp_lines = sent;
    udp_lines.push_back(older_punches);
    udp_lines.push_back(disconnected);
    cases.push_back(
        FaultCase{"UDP datagrams of another session forge the table",
                  [](HeadlessScene& scene) { scene.terminal.fail({FaultKind::forged_data}); },
                  udp_lines, stored_sync, true, 0s, "", true, true, "ok"});
    return cases;
}

// Every upload request carries exactly the punches read inside the window.
void expect_uploads_of_the_window(const fake::FakeService& service, bool expected)
{
    std::size_t uploads = 0;
    for (const auto& request : service.requests()) {
        if (request.path != fake::endpoint_path(Endpoint::upload)) {
            continue;
        }
        ++uploads;
        const Json body = Json::parse(request.body);
        ASSERT_EQ(body["logs"].size(), users_in_window.size());
        std::set<std::string> users;
        for (const Json& item : body["logs"]) {
            users.insert(item["user_id"].get<std::string>());
        }
        EXPECT_EQ(users, users_in_window);
    }
    EXPECT_EQ(uploads, expected ? 1U : 0U);
}

void expect_lines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns)
{
    ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(line_matches(lines[i], patterns[i])) << lines[i] << " vs " << patterns[i];
    }
}

void check_case(const FaultCase& c, HeadlessScene& scene, const TimedRun& run)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.result.exit_status, c.exit_status);
    EXPECT_EQ(run.result.error_output, "");
    EXPECT_THAT(run.result.standard_output, Not(HasSubstr(scene.service.token())));
    EXPECT_LE(run.elapsed, c.time_out + margin);
    std::vector<std::string> expected;
    if (!c.lines.empty() && c.heading) {
        expected.push_back(
            "--- Syncing Device: 127.0.0.1:" + std::to_string(scene.terminal.port()) + " ---");
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    }
    if (!c.heading) {
        expected = c.lines;
    }
    expect_lines(output_lines(run.result.standard_output), expected);
    const auto stored = scene.service.stored_logs();
    ASSERT_EQ(stored.size(), c.stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].logs, c.stored[i].logs);
        EXPECT_TRUE(line_matches(stored[i].response, c.stored[i].response)) << stored[i].response;
    }
    expect_uploads_of_the_window(scene.service, c.uploads);
    std::ifstream log(scene.folder.path() / "logs" / "velkora.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    // Whatever a peer sent, the log file is valid UTF-8 whose only control characters are the
    // line feeds that end its lines.
    EXPECT_TRUE(testing_support::plain_lines(text)) << text.substr(0, 4000);
    if (!c.outcome.empty()) {
        std::ifstream file(scene.folder.path() / "state" /
                           ("terminal-" + std::to_string(device_id) + ".json"));
        const std::string state_text((std::istreambuf_iterator<char>(file)), {});
        const Json state = Json::parse(state_text, nullptr, false);
        EXPECT_EQ(state.is_object() ? state.value("outcome", "") : std::string(), c.outcome)
            << state_text;
    }
    if (!c.log.empty()) {
        const auto lines = output_lines(text);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line_matches(line, c.log); }))
            << c.log << "\n"
            << text.substr(0, 4000);
        EXPECT_LT(text.size(), 64U * 1024) << "the log holds a line of every step, none long";
        if (c.only_log_line) {
            EXPECT_EQ(lines.size(), 1U) << text;
        }
    }
}

// A scene for each case, its terminal holding the punches of add_punches, arranged by the case.
template <typename Case>
std::vector<std::unique_ptr<HeadlessScene>> arranged_scenes(const std::vector<Case>& cases)
{
    std::vector<std::unique_ptr<HeadlessScene>> scenes;
    for (const auto& c : cases) {
        // Always the buffered read, so that chunk faults have chunks to hit.
        auto scene = std::make_unique<HeadlessScene>(
            simulator::SimulatorOptions{.inline_threshold = 0, .udp = c.udp});
        add_punches(scene->terminal);
        scene->service.set_devices(
            Json::array({terminal_record(device_id, scene->terminal.port())}));
        scene->write_config();
        c.arrange(*scene);
        scenes.push_back(std::move(scene));
    }
    return scenes;
}

TEST(FaultMatrix, EveryFaultEndsCleanlyWithinTheTimeOuts)
{
    testing_support::TemporaryFolder keys("velkora-e2e-keys");
    use_private_key_folder(keys.path());
    const auto cases = fault_cases();
    const auto scenes = arranged_scenes(cases);
    std::vector<std::future<TimedRun>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        runs.push_back(std::async(std::launch::async, [&s = *scenes[i], &c = cases[i]] {
            return c.start ? c.start(s) : s.run_device(device_id);
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TimedRun run = runs[i].get();
        check_case(cases[i], *scenes[i], run);
    }
    // No run held what a peer claimed (tables and frames of 4 GiB) nor an endless answer
    // beyond the 64 MiB cap: the largest child stayed well under 1 GiB, sanitizer included.
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    const long peak_mib = children.ru_maxrss / 1024;
    EXPECT_LT(peak_mib, 1024);
    RecordProperty("faults_covered", static_cast<int>(cases.size()));
    std::printf("fault matrix: %zu faults covered, largest run %ld MiB\n", cases.size(), peak_mib);
}

// An operator's action that meets a fault: exit status 1, its reason as the one line on standard
// error, and only the activity-log entries of what it did on the terminal.
struct ActionFaultCase
{
    std::string name;
    std::vector<std::string> arguments; ///< after "--device-id 7"; "{file}" is the export file
    std::function<void(HeadlessScene&)> arrange;
    std::string error; ///< a pattern for the line on standard error
    std::vector<StoredEntry> stored;
    std::chrono::seconds time_out{0};
    std::function<void(const HeadlessScene&)> check{}; ///< what else must hold afterwards
    bool udp = false;                                  ///< the terminal speaks UDP only
};

// A state as a good sync of the scene's terminal a day ago left it.
SyncState earlier_good_sync(const HeadlessScene& scene)
{
    SyncState state;
    state.ok = true;
    state.terminal = "127.0.0.1:" + std::to_string(scene.terminal.port());
    state.last_ok_at = state.started_at = std::chrono::system_clock::now() - 24h;
    state.serial_number = state.good_serial_number = "SIM0000000001";
    return state;
}

std::filesystem::path export_file(const HeadlessScene& scene)
{
    return scene.folder.path() / "punches.csv";
}

std::vector<ActionFaultCase> action_fault_cases()
{
    const std::string timed_out = "timed out after 15 s waiting for the terminal";
    const auto now = simulator::local_now();
    const std::string from = calendar_text(simulator::add_seconds(now, -50 * 86400)).substr(0, 10);
    const std::string to = calendar_text(now).substr(0, 10);
    return {
        {"set-clock: the terminal refuses the time",
         {"--set-clock"},
         [](HeadlessScene& scene) { scene.terminal.fail({FaultKind::refuse_set_time}); },
         "Error: the terminal refused to set its clock",
         {}},
        {"set-clock: the terminal takes the time, then stops answering",
         {"--set-clock"},
         [](HeadlessScene& scene) {
             SyncState state = earlier_good_sync(scene);
             state.clock_offset_seconds = 600;
             write_state(scene.context().state_folder(), device_id, state);
             scene.terminal.fail({FaultKind::set_time_then_hang});
         },
         "Error: the clock was set, but the terminal did not answer when it was read back: " +
             timed_out,
         {{"Clock Set 127.0.0.1", "was * ahead, now not read back"}},
         15s,
         [](const HeadlessScene& scene) {
             const auto state = read_state(scene.context().state_folder(), device_id);
             ASSERT_TRUE(state.has_value());
             EXPECT_FALSE(state->clock_offset_seconds.has_value());
         }},
        {"set-clock: the terminal refuses connections",
         {"--set-clock"},
         [](HeadlessScene& scene) { scene.terminal.fail({FaultKind::refuse}); },
         "Error: connection refused",
         {}},
        {"export, service down: another terminal at the remembered address",
         {"--export", "{file}"},
         [](HeadlessScene& scene) {
             SyncState state = earlier_good_sync(scene);
             state.serial_number = state.good_serial_number = "OLD1111111";
             write_state(scene.context().state_folder(), device_id, state);
             scene.service.fail_always(Endpoint::settings, Fault::status(503, "down"));
         },
         "Error: a different terminal answers at 127.0.0.1: serial SIM*, where the last sync on "
         "this computer read serial OLD1111111; nothing was exported",
         {},
         0s,
         [](const HeadlessScene& scene) {
             EXPECT_FALSE(std::filesystem::exists(export_file(scene)));
         }},
        {"export: the terminal stalls in the table",
         {"--export", "{file}"},
         [](HeadlessScene& scene) {
             scene.terminal.fail({FaultKind::stall_after_chunks, 0});
         },
         "Error: " + timed_out,
         {},
         15s,
         [](const HeadlessScene& scene) {
             EXPECT_FALSE(std::filesystem::exists(export_file(scene)));
         }},
        {"send period: the service refuses the upload",
         {"--send-from", from, "--send-to", to},
         [](HeadlessScene& scene) {
             scene.service.fail_always(Endpoint::upload, Fault::status(500, "Server Error"));
         },
         "Error: the service answered the upload with status 500",
         {{"Sync 127.0.0.1 (5 records)",
           "Period " + from + " to " + to + " | Status: 500 | Response: Server Error"}}},
    };
}

TEST(FaultMatrix, EveryFaultOfAnActionEndsWithItsReasonAndStatusOne)
{
    testing_support::TemporaryFolder keys("velkora-e2e-keys");
    use_private_key_folder(keys.path());
    const auto cases = action_fault_cases();
    const auto scenes = arranged_scenes(cases);
    std::vector<std::future<TimedRun>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> arguments{"--device-id", std::to_string(device_id)};
        for (const std::string& argument : cases[i].arguments) {
            arguments.push_back(argument == "{file}" ? export_file(*scenes[i]).string() : argument);
        }
        runs.push_back(std::async(std::launch::async,
                                  [&s = *scenes[i], arguments] { return s.run(arguments); }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TimedRun run = runs[i].get();
        const ActionFaultCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.result.exit_status, 1);
        const auto errors = output_lines(run.result.error_output);
        ASSERT_EQ(errors.size(), 1U) << run.result.error_output;
        EXPECT_TRUE(line_matches(errors[0], c.error)) << errors[0];
        EXPECT_LE(run.elapsed, c.time_out + margin);
        const auto stored = scenes[i]->service.stored_logs();
        ASSERT_EQ(stored.size(), c.stored.size());
        for (std::size_t k = 0; k < stored.size(); ++k) {
            EXPECT_EQ(stored[k].logs, c.stored[k].logs);
            EXPECT_TRUE(line_matches(stored[k].response, c.stored[k].response))
                << stored[k].response;
        }
        if (c.check) {
            c.check(*scenes[i]);
        }
    }
}

} // namespace
} // namespace velkora::e2e
