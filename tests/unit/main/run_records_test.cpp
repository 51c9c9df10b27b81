// The state files and the bounded log file a run keeps beside config.json, with a real sync
// against the simulated terminal and the fake service.
#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "common/utf8.h"
#include "fake_service.h"
#include "main/config_file.h"
#include "main/health_texts.h"
#include "main/run_records.h"
#include "platform/rotating_log.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using simulator::FaultKind;
using simulator::TerminalSimulator;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::CapturedLines;
using testing_support::file_text;
using testing_support::TemporaryFolder;

TEST(RunLog, EachLineCarriesTheTimeAndTheTerminal)
{
    // The line is the local date and time to the millisecond, then the terminal's label in
    // brackets, then the text.
    EXPECT_THAT(log_line("#7 10.0.0.5:4370", "Connecting to 10.0.0.5..."),
                ::testing::MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:"
                                        "[0-6][0-9]\\.[0-9][0-9][0-9] \\[#7 10\\.0\\.0\\.5:4370\\] "
                                        "Connecting to 10\\.0\\.0\\.5\\.\\.\\."));
}

TEST(RunLog, ALineBreakInTheTextCannotStartAnotherLine)
{
    // Written out as the two characters \n and \r, the breaks leave the forged timestamp inside
    // the same line.
    const std::string line =
        log_line("#7", "Sync Failed! Server returned: oops\n2024-05-01 10:00:00.000 [-] forged\r");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_TRUE(line.ends_with("] Sync Failed! Server returned: oops\\n2024-05-01 10:00:00.000 "
                               "[-] forged\\r"))
        << line;
}

// Text from a peer in the terminal's label or the line: no control character stays raw, and
// invalid bytes become U+FFFD, so that whoever runs tail on the file sees plain text.
TEST(RunLog, EveryControlCharacterOfThePeersTextIsWrittenOut)
{
    const std::string line =
        log_line("#7 10.0.0.5\x1B[2J:4370", "Sync Failed! Server returned: \x1B]0;owned\x07\x1B[2J"
                                            "Erreur r\xE9seau\tpage\x7F\xC2\x9B"
                                            "1m");
    EXPECT_TRUE(line.ends_with("[#7 10.0.0.5\\x1B[2J:4370] Sync Failed! Server returned: "
                               "\\x1B]0;owned\\x07\\x1B[2JErreur r\xEF\xBF\xBDseau\\tpage\\x7F"
                               "\\u009B1m"))
        << line;
}

TEST(RunLog, BothWritersKeepTheLogBounded)
{
    using Opener = std::unique_ptr<platform::RotatingLog> (*)(const std::filesystem::path&,
                                                              std::size_t, std::size_t);
    // Both writers are opened with at most 10,000 bytes a file and two older files. 1000 lines of
    // about 100 bytes make about 100 KB, so the files rotate many times.
    const std::pair<const char*, Opener> writers[] = {{"spdlog", platform::open_rotating_log},
                                                      {"plain", platform::open_plain_rotating_log}};
    for (const auto& [name, open] : writers) {
        const TemporaryFolder folder("velkora-log");
        const auto path = folder.path() / "logs" / "velkora.log";
        {
            const auto log = open(path, 10'000, 2);
            for (int i = 0; i < 1000; ++i) {
                log->write_line("line " + std::to_string(i) + std::string(90, '.'));
            }
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
            names.push_back(entry.path().filename().string());
            // Each file may run past the limit by at most one line.
            EXPECT_LE(entry.file_size(), 10'000U + 100U) << name << " " << names.back();
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"velkora.1.log", "velkora.2.log", "velkora.log"}))
            << name;
        const std::string newest = file_text(path);
        EXPECT_THAT(newest, HasSubstr("line 999...")) << name;
        EXPECT_EQ(newest.back(), '\n') << name;
        // The oldest kept file must no longer hold the first lines written.
        EXPECT_THAT(file_text(folder.path() / "logs" / "velkora.2.log"),
                    Not(HasSubstr("line 0...")))
            << name << ": the oldest lines are gone";
    }
}

// Each test gets a fresh data folder, a fake service over HTTPS with its own CA file, a client for
// it and the captured standard output lines. TearDown detaches the log sink so that later writes
// do not go to this test's file.
class RunRecords : public ::testing::Test
{
protected:
    void TearDown() override { attach_log_sink({}); }

    Json device(int port) const
    {
        // Id 7 is the id the tests read the state file back by.
        return Json{{"id", 7}, {"ip_address", "127.0.0.1"}, {"port", port}};
    }

    TemporaryFolder folder{"velkora-run"};
    const RunContext context{.data_folder = folder.path()};
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    CapturedLines lines;
};

TEST_F(RunRecords, AFailedSyncToARefusedPortIsOnTheCardAndInTheLog)
{
    int port = 0;
    {
        const TerminalSimulator gone;
        port = gone.port();
    }
    start_run_records(context);
    EXPECT_EQ(context.state_folder(), folder.path() / "state");
    EXPECT_EQ(context.log_file(), folder.path() / "logs" / "velkora.log");

    sync_device(context, api, service.token(), read_device_record(device(port)));

    const auto state = read_state(folder.path() / "state", 7);
    EXPECT_THAT(sync_status_line(state, std::chrono::system_clock::now()).text,
                ::testing::MatchesRegex("Last sync failed [0-9:]+: connection refused"));
    const std::string log = file_text(context.log_file());
    EXPECT_THAT(log, HasSubstr("] Error during sync 127.0.0.1: connection refused\n"));
    // The label in each line is "#id ip:port".
    EXPECT_THAT(log, HasSubstr(" [#7 127.0.0.1:" + std::to_string(port) + "] --- Syncing Device"));
}

// Whatever folder holds config.json, the run keeps everything beside it: the state files, the
// log file and the terminals' lock files. None of them stays in the program's own folder.
TEST_F(RunRecords, StateLogAndLocksLieBesideConfigJsonInAnotherFolder)
{
    const TemporaryFolder moved{"velkora-moved-config"};
    // The data folder is a "settings" folder inside a fresh temporary folder, and
    // update_config_file writes config.json there.
    const RunContext elsewhere{.data_folder = moved.path() / "settings"};
    config::update_config_file(elsewhere, "theme", "Dark");
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);

    start_run_records(elsewhere);
    sync_device(elsewhere, api, service.token(), read_device_record(device(sim.port())));
    // The sink is detached before the log file is read.
    attach_log_sink({});

    const auto beside = moved.path() / "settings";
    ASSERT_TRUE(std::filesystem::is_regular_file(beside / "config.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(beside / "locks" /
                                                 terminal_lock_name("127.0.0.1", sim.port())));
    const auto state = read_state(beside / "state", 7);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->ok);
    EXPECT_THAT(file_text(beside / "logs" / "velkora.log"),
                HasSubstr("] Sync Success! Data successfully reached the server.\n"));
    // A single entry, "settings", shows that nothing was written next to the data folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(moved.path()), {}), 1)
        << "only the settings folder";
}

TEST_F(RunRecords, TheTokenNeverReachesTheLogFileWhileStandardOutputIsUnchanged)
{
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    // The upload fails once with a body that echoes the token. Standard output keeps the echo as
    // it came, but the log file and every other file under the data folder must not hold the
    // token.
    service.fail_next(Endpoint::upload, 500, "no such token: " + service.token());
    service.set_devices(Json::array({device(sim.port())}));
    start_run_records(context);

    run_sync_process(context, api, service.token());

    const std::string echoed = "Sync Failed! Server returned: no such token: " + service.token();
    EXPECT_TRUE(lines.contains(echoed));
    const std::string log = file_text(context.log_file());
    EXPECT_THAT(log, HasSubstr("Sync Failed! Server returned: no such token: [hidden]"));
    EXPECT_THAT(log, Not(HasSubstr(service.token())));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (entry.is_regular_file()) {
            EXPECT_THAT(file_text(entry.path()), Not(HasSubstr(service.token()))) << entry.path();
        }
    }
}

TEST_F(RunRecords, ALongEchoCutInsideTheTokenLeavesNoPartOfItInTheLogFile)
{
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    const std::string& token = service.token();
    ASSERT_GE(token.size(), 8U);
    // Where a diagnostic line cuts a body: inside the echoed token, past its first half.
    const std::string filler(body_characters_in_line - token.size() / 2, 'x');
    service.fail_next(Endpoint::upload, 500, filler + token + std::string(500, 'y'));
    service.set_devices(Json::array({device(sim.port())}));
    start_run_records(context);

    run_sync_process(context, api, token);

    const std::string log = file_text(context.log_file());
    EXPECT_THAT(log, HasSubstr("Sync Failed! Server returned: " + filler + "… ("));
    EXPECT_THAT(log, Not(HasSubstr(token.substr(0, 4))));
}

// A proxy's Latin-1 error page full of terminal escapes: the log file holds it as plain text, and
// its lines stay one per entry.
TEST_F(RunRecords, AnErrorPageOfEscapesAndLatin1ReachesTheLogFileAsPlainText)
{
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    // The body holds an OSC title escape, a screen clear, Latin-1 E9 and 9B, CR LF, a valid C2 9B
    // and backspaces. The stored response in the service must come out as valid UTF-8.
    service.fail_next(Endpoint::upload, 500,
                      "\x1B]0;owned\x07\x1B[2J<p>Erreur r\xE9seau\x9B</p>\r\n\xC2\x9B"
                      "31m\x08\x08gone");
    start_run_records(context);

    sync_device(context, api, service.token(), read_device_record(device(sim.port())));
    attach_log_sink({});

    const std::string log = file_text(context.log_file());
    EXPECT_TRUE(testing_support::plain_lines(log)) << log;
    EXPECT_THAT(log,
                HasSubstr("] Sync Failed! Server returned: \\x1B]0;owned\\x07\\x1B[2J<p>Erreur "
                          "r\xEF\xBF\xBDseau\xEF\xBF\xBD</p>\\r\\n\\u009B31m\\x08\\x08gone\n"));
    const auto stored = service.stored_logs();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(valid_utf8(stored[0].response), stored[0].response);
}

// A failure that quotes a Latin-1 page is recorded like any other: the card shows the failed
// run, not the good sync before it.
TEST_F(RunRecords, AFailureQuotingALatin1PageIsRecordedOverTheLastGoodSync)
{
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    // A good sync first, so the later failure has an earlier success to keep.
    sync_device(context, api, service.token(), read_device_record(device(sim.port())));
    ASSERT_TRUE(read_state(context.state_folder(), 7)->ok);

    record_sync_failure(context, 7, service.token(),
                        "the service answered the settings request with status 502: <p>Erreur "
                        "r\xE9seau</p>");

    // Saving the state must not fail on the Latin-1 byte, which is stored as U+FFFD.
    for (const std::string& line : lines.lines()) {
        EXPECT_THAT(line, Not(HasSubstr("Error saving sync state")));
    }
    const auto state = read_state(context.state_folder(), 7);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->ok);
    EXPECT_EQ(state->error, "the service answered the settings request with status 502: <p>Erreur "
                            "r\xEF\xBF\xBDseau</p>");
    EXPECT_TRUE(state->last_ok_at.has_value()) << "the good sync before stays known";
    EXPECT_TRUE(sync_status_line(state, std::chrono::system_clock::now()).failed);
}

TEST_F(RunRecords, ALogFolderThatCannotBeWrittenNeverStopsASync)
{
    // A plain file named "logs" stops the log folder from being made. The sync must still upload,
    // print its success and write its state.
    std::ofstream(folder.path() / "logs") << "a file where the folder should be";
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    start_run_records(context);

    sync_device(context, api, service.token(), read_device_record(device(sim.port())));

    EXPECT_EQ(service.uploads().size(), 1U);
    EXPECT_TRUE(lines.contains("Sync Success! Data successfully reached the server."));
    const auto state = read_state(folder.path() / "state", 7);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->ok);
}

TEST_F(RunRecords, APlantedLinkInPlaceOfTheLogOrItsFolderIsLeftAloneAndTheSyncGoesOn)
{
    const TemporaryFolder elsewhere{"velkora-run-elsewhere"};
    const auto target = elsewhere.write("target.txt", "not to be touched\n");
    // Each plant returns the path it put a link at. The first plant links the log file to the
    // target inside a logs folder open only to its owner; the second makes the logs folder itself
    // a link to the other folder.
    const std::pair<const char*, std::function<std::filesystem::path()>> plants[] = {
        {"the log file",
         [&] {
             std::filesystem::create_directory(folder.path() / "logs");
             std::filesystem::permissions(folder.path() / "logs", std::filesystem::perms::owner_all,
                                          std::filesystem::perm_options::replace);
             std::filesystem::create_symlink(target, context.log_file());
             return context.log_file();
         }},
        {"the logs folder",
         [&] {
             std::filesystem::create_directory_symlink(elsewhere.path(), folder.path() / "logs");
             return folder.path() / "logs";
         }},
    };
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    for (const auto& [what, plant] : plants) {
        // remove_all deletes the link left by the previous plant, not what it points to.
        std::filesystem::remove_all(folder.path() / "logs");
        const auto planted = plant();
        start_run_records(context);
        sync_device(context, api, service.token(), read_device_record(device(sim.port())));
        attach_log_sink({});

        EXPECT_EQ(file_text(target), "not to be touched\n") << what;
        // The other folder must still hold only target.txt.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere.path()), {}), 1)
            << what;
        EXPECT_TRUE(std::filesystem::is_symlink(planted)) << what;
        EXPECT_TRUE(lines.contains("Left alone: " + planted.string() +
                                   " (it is a symbolic link); this run goes on without it."))
            << what << ::testing::PrintToString(lines.lines());
    }
    // One upload for each plant shows that both syncs went on.
    EXPECT_EQ(service.uploads().size(), 2U);
}

} // namespace
} // namespace velkora
