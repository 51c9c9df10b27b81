// The operator's actions through the real executable: `--device-id 7` with --details,
// --set-clock, --export and --send-from/--send-to, against a simulated terminal (its clock,
// serial number and punches set here) and the fake service.
#include "headless_scene.h"
#include "main/health_texts.h"
#include "sync_attendance/sync_state.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using e2e::HeadlessScene;
using fake::Endpoint;
using simulator::add_seconds;
using simulator::local_now;
using terminal::PunchTime;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Truly;
using testing_support::file_text;

// The command code that the simulator's command_log records for setting the time. Counting it
// proves exactly one time set was sent.
constexpr std::uint16_t set_time_command = 202;

// Keeps the first ten characters of calendar_text, the date part. The tests pass it as a single
// day to --from, --to, --send-from and --send-to.
std::string date_text(const PunchTime& time)
{
    return calendar_text(time).substr(0, 10);
}

// Fixture for the operator's actions. The scene's simulator has a fixed serial number and a clock
// 900 s behind, and the fake account lists it as device 7.
class OperatorActionsRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        e2e::use_private_key_folder(scene.folder.path() / "user-config");
        scene.write_config();
        scene.service.set_devices(Json::array({e2e::terminal_record(7, scene.terminal.port())}));
    }

    // A -900 s offset is the "15 min behind" that the --set-clock texts below quote.
    simulator::SimulatorOptions options()
    {
        simulator::SimulatorOptions o;
        o.serial_number = "A7K1234567";
        o.clock_offset = -900s;
        return o;
    }

    HeadlessScene scene{options()};
};

// Two syncs fill the state's history. --details then prints it as JSON without contacting the
// terminal.
TEST_F(OperatorActionsRun, DetailsPrintWhatTheSyncsLearnedAsJson)
{
    scene.terminal.add_punch("1001", add_seconds(local_now(), -3600), 1);
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    // This connection count is taken before --details, so any terminal contact by --details would
    // change it.
    const auto connections = scene.terminal.connections_accepted();

    const auto run = scene.run({"--device-id", "7", "--details"});

    EXPECT_EQ(run.result.exit_status, 0);
    // Standard error must be empty: standard output alone must parse as the JSON document.
    EXPECT_EQ(run.result.error_output, "");
    EXPECT_EQ(scene.terminal.connections_accepted(), connections) << "no terminal contact";
    const Json details = Json::parse(run.result.standard_output);
    EXPECT_EQ(details["device_id"], 7);
    EXPECT_EQ(details["facts"]["serial_number"], "A7K1234567");
    // The offset is measured during a sync, so it is compared with a 2 s tolerance rather than
    // exactly -900.
    EXPECT_NEAR(details["facts"]["clock_offset_s"].get<double>(), -900.0, 2.0);
    EXPECT_EQ(details["last_sync"]["outcome"], "ok");
    ASSERT_EQ(details["syncs"].size(), 2U);
    EXPECT_EQ(details["syncs"][1]["records_sent"], 1);
}

// --set-clock sends one set-time command and reports the remaining offset. It also stores a log
// entry with the service, and leaves later syncs read-only.
TEST_F(OperatorActionsRun, SetClockSetsItOnceAndSaysHowFarOffItIsNow)
{
    const auto run = scene.run({"--device-id", "7", "--set-clock"});

    EXPECT_EQ(run.result.exit_status, 0) << run.result.error_output;
    // MatchesRegex must match the whole output, so (.|\n)* lets other lines come before the final
    // "Clock set" line.
    EXPECT_THAT(run.result.standard_output, MatchesRegex("(.|\n)*Clock set: now [0-5] s off\n"));
    EXPECT_LE(std::abs(scene.terminal.clock_offset().count()), 2);
    const auto log = scene.terminal.command_log();
    // Exactly one set-time command: the action does not retry a command the terminal accepted.
    EXPECT_EQ(std::count(log.begin(), log.end(), set_time_command), 1);
    const auto logs = scene.service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Clock Set 127.0.0.1");
    // "15 min" is the simulator's -900 s before the set; afterwards the offset is 0–5 s.
    EXPECT_THAT(logs[0].response, MatchesRegex("Set successfully: was 15 min behind, now [0-5] s"));

    // The sync that follows stays read-only.
    const auto before = log.size();
    // Only commands logged after index `before` belong to this sync.
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    const auto after = scene.terminal.command_log();
    // Every command from the sync that follows --set-clock must be one that is_read_only_command
    // accepts.
    EXPECT_THAT(std::vector<std::uint16_t>(after.begin() + long(before), after.end()),
                Each(Truly(simulator::is_read_only_command)));
}

// With ignore_set_time the simulator takes the command but its clock stays 900 s behind. The
// action sees that, fails with status 1, and prints no "Clock set".
TEST_F(OperatorActionsRun, ATerminalThatIgnoresTheTimeEndsWithAnErrorAndStatusOne)
{
    scene.terminal.fail({simulator::FaultKind::ignore_set_time});

    const auto run = scene.run({"--device-id", "7", "--set-clock"});

    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.error_output,
              "Error: the terminal did not take the new time: its clock is still 15 min behind\n");
    EXPECT_THAT(run.result.standard_output, ::testing::Not(HasSubstr("Clock set")));
    EXPECT_EQ(scene.terminal.clock_offset(), -900s);
}

// --export writes a CSV of the chosen period and uploads nothing. It works from the last sync's
// address when the service cannot be reached, and leaves the name column empty when the state has
// no name.
TEST_F(OperatorActionsRun, ExportWritesTheCsvOfThePeriodEvenWhenTheServiceIsDown)
{
    const PunchTime now = local_now();
    // The period is the single day 40 days ago. The punch 50 days ago lies outside it and must not
    // appear in the file.
    const PunchTime inside = add_seconds(now, -40 * 86400);
    scene.terminal.add_punch("1001", inside, 1);
    scene.terminal.add_punch("1002", add_seconds(now, -50 * 86400), 1);
    const auto file = scene.folder.path() / "punches.csv";
    const std::vector<std::string> export_args{
        "--device-id",     "7",    "--export",       file.string(), "--from",
        date_text(inside), "--to", date_text(inside)};
    const std::string header =
        "user_id,timestamp,status,terminal_serial,terminal_address,terminal_name\r\n";
    // The terminal name is added separately because the last part of the file checks a row with an
    // empty name.
    const std::string row = "1001," + calendar_text(inside) + ",1,A7K1234567,127.0.0.1,";
    const std::string expected = header + row + "Front Door\r\n";

    const auto run = scene.run(export_args);
    EXPECT_EQ(run.result.exit_status, 0) << run.result.error_output;
    EXPECT_EQ(file_text(file), expected);
    EXPECT_THAT(run.result.standard_output, HasSubstr("Exported 1 punches from "));
    // An export only reads the terminal; the service receives no upload.
    EXPECT_TRUE(scene.service.uploads().empty());

    // Without the service, the address of the last sync serves.
    std::filesystem::remove(file);
    // This sync stores the terminal's address in the state. The 503 on settings then stops the
    // executable from asking the account where device 7 is.
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    scene.service.fail_always(Endpoint::settings, fake::Fault::status(503, "down"));
    const auto offline = scene.run(export_args);
    // The offline export must write the same file, byte for byte, as the online one.
    EXPECT_EQ(offline.result.exit_status, 0) << offline.result.error_output;
    EXPECT_EQ(file_text(file), expected);
    EXPECT_THAT(offline.result.standard_output,
                HasSubstr("using the address of its last sync, 127.0.0.1:" +
                          std::to_string(scene.terminal.port())));

    // A state from before names were remembered: the name stays empty.
    auto state = read_state(scene.context().state_folder(), 7);
    // The earlier sync stored the name "Front Door" in the state.
    ASSERT_TRUE(state && state->terminal_name == "Front Door");
    // Clearing the name stands for a state written before names were kept; the row then ends with
    // an empty column.
    state->terminal_name.reset();
    write_state(scene.context().state_folder(), 7, *state);
    ASSERT_EQ(scene.run(export_args).result.exit_status, 0);
    EXPECT_EQ(file_text(file), header + row + "\r\n");
}

// When the serial number stored from the last sync differs from the one the terminal reports, the
// offline export is refused and writes no file. With the service up, the export only warns and
// goes ahead.
TEST_F(OperatorActionsRun, ExportChecksTheSerialNumberOfTheTerminalAnswering)
{
    scene.terminal.add_punch("1001", add_seconds(local_now(), -3600), 1);
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    // The last good sync here read another terminal at this address.
    auto state = read_state(scene.context().state_folder(), 7);
    ASSERT_TRUE(state.has_value());
    // Both stored serial fields are overwritten so the remembered terminal differs from the
    // simulator's A7K1234567.
    state->serial_number = state->good_serial_number = "OLD1111111";
    write_state(scene.context().state_folder(), 7, *state);
    const auto file = scene.folder.path() / "punches.csv";
    const std::vector<std::string> export_args{"--device-id", "7", "--export", file.string()};

    // The service down, the remembered address answers with another serial number: refused.
    scene.service.fail_always(Endpoint::settings, fake::Fault::status(503, "down"));
    const auto offline = scene.run(export_args);
    EXPECT_EQ(offline.result.exit_status, 1);
    EXPECT_EQ(offline.result.error_output,
              "Error: a different terminal answers at 127.0.0.1: serial A7K1234567, where the "
              "last sync on this computer read serial OLD1111111; nothing was exported\n");
    // A refused export leaves no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(file));

    // At the address the account gives, it is warned of as a sync does, and exported.
    scene.service.clear_faults();
    // With faults cleared, the address comes from the account. The mismatch then produces the same
    // warning a sync gives, and the export proceeds.
    const auto online = scene.run(export_args);
    EXPECT_EQ(online.result.exit_status, 0) << online.result.error_output;
    EXPECT_THAT(online.result.standard_output,
                HasSubstr("Warning 127.0.0.1: a different terminal answers here: serial "
                          "A7K1234567, until "));
    EXPECT_THAT(file_text(file), HasSubstr(",A7K1234567,127.0.0.1,Front Door\r\n"));
}

// --set-clock and --send-from/--send-to record terminal facts but are not syncs. The status line
// and --details still show the terminal as never synced.
TEST_F(OperatorActionsRun, ActionsOnANeverSyncedTerminalLeaveItNeverSynced)
{
    const PunchTime day = add_seconds(local_now(), -40 * 86400);
    scene.terminal.add_punch("1001", day, 1);

    ASSERT_EQ(scene.run({"--device-id", "7", "--set-clock"}).result.exit_status, 0);
    ASSERT_EQ(
        scene.run({"--device-id", "7", "--send-from", date_text(day), "--send-to", date_text(day)})
            .result.exit_status,
        0);

    const auto state = read_state(scene.context().state_folder(), 7);
    // The state file exists after these actions, because they keep the facts they read.
    ASSERT_TRUE(state.has_value()) << "the actions' facts are kept";
    EXPECT_EQ(sync_status_line(state, std::chrono::system_clock::now()).text,
              "Never synced on this computer");
    const auto details = scene.run({"--device-id", "7", "--details"});
    const Json json = Json::parse(details.result.standard_output);
    // A null last_sync is how --details shows that there was no sync, while facts still carry the
    // serial number and the clock offset.
    EXPECT_TRUE(json["last_sync"].is_null());
    EXPECT_EQ(json["facts"]["serial_number"], "A7K1234567");
    EXPECT_TRUE(json["facts"]["clock_offset_s"].is_number());
}

// Sending a period uploads only the punches inside it. Here the window from 45 to 35 days ago
// holds the punch from 40 days ago but not the one an hour old.
TEST_F(OperatorActionsRun, SendingAPeriodUploadsWhatTheWindowMissed)
{
    const PunchTime now = local_now();
    scene.terminal.add_punch("1001", add_seconds(now, -40 * 86400), 1);
    scene.terminal.add_punch("1002", add_seconds(now, -3600), 1);

    const auto run =
        scene.run({"--device-id", "7", "--send-from", date_text(add_seconds(now, -45 * 86400)),
                   "--send-to", date_text(add_seconds(now, -35 * 86400))});

    EXPECT_EQ(run.result.exit_status, 0) << run.result.error_output;
    const auto uploads = scene.service.uploads();
    ASSERT_EQ(uploads.size(), 1U);
    // One upload holding one record, user 1001's.
    ASSERT_EQ(uploads[0]["logs"].size(), 1U);
    EXPECT_EQ(uploads[0]["logs"][0]["user_id"], "1001");
    const auto logs = scene.service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    // The service log names the period send as a sync with its record count.
    EXPECT_EQ(logs[0].logs, "Sync 127.0.0.1 (1 records)");
    // The whole run used only read-only commands; sending a period never writes to the terminal.
    EXPECT_THAT(scene.terminal.command_log(), Each(Truly(simulator::is_read_only_command)));
}

// A 500 answer to a period's upload ends with status 1 and an error line quoting the status.
TEST_F(OperatorActionsRun, AFailedUploadOfAPeriodEndsWithStatusOne)
{
    scene.terminal.add_punch("1001", add_seconds(local_now(), -40 * 86400), 1);
    scene.service.fail_next(Endpoint::upload, 500, "down");
    const std::string day = date_text(add_seconds(local_now(), -40 * 86400));

    const auto run = scene.run({"--device-id", "7", "--send-from", day, "--send-to", day});

    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.error_output, "Error: the service answered the upload with status 500\n");
}

} // namespace
} // namespace velkora
