// The operator's actions on one terminal against a simulated terminal and the fake service:
// what each sends to the terminal, to the service and to the state file.
#include "api_service/api_service.h"
#include "common/error.h"
#include "fake_service.h"
#include "operator_actions/operator_actions.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using simulator::add_seconds;
using simulator::FaultKind;
using simulator::local_now;
using simulator::SimulatorOptions;
using simulator::TerminalSimulator;
using terminal::PunchTime;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Truly;
using testing_support::CapturedLines;
using testing_support::file_text;
using testing_support::TemporaryFolder;

// The command code that the simulator's command log records for a set-time request. Tests count it
// to prove how many times an action wrote the terminal's clock.
constexpr std::uint16_t set_time_command = 202;

// Counts how often one command code appears in the simulator's log. std::count yields a signed
// difference type, so the result is cast to size_t to compare with the unsigned literals the tests
// use.
std::size_t count_of(const std::vector<std::uint16_t>& log, std::uint16_t command)
{
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), command));
}

// Drops the time of day from a PunchTime, leaving a calendar date. Tests use it to compare dates
// whose seconds differ, such as an export period's open end against today, and to turn a moment
// into the day arguments of period_of_days.
std::chrono::year_month_day day_of(const PunchTime& time)
{
    return std::chrono::year_month_day{std::chrono::year{time.year},
                                       std::chrono::month{unsigned(time.month)},
                                       std::chrono::day{unsigned(time.day)}};
}

// Gives each test its own temporary data folder, a fresh fake service with an APIService pointed
// at it, and captured output lines. Members initialise in declaration order, so folder must stay
// above context and service above api, since each later member reads the earlier one.
class OperatorActions : public ::testing::Test
{
protected:
    // The terminal as the operator actions see it: device 7 on the loopback address at the
    // simulator's port, named Gate. The id matches device(), so actions and syncs read and write
    // one state file.
    actions::Terminal terminal_of(const TerminalSimulator& sim) const
    {
        return actions::Terminal{7, "127.0.0.1", sim.port(), "Gate"};
    }
    // The same terminal as a device record for read_device_record, so sync_device runs against the
    // simulator under id 7.
    Json device(const TerminalSimulator& sim) const
    {
        return Json{
            {"id", 7}, {"device_name", "Gate"}, {"ip_address", "127.0.0.1"}, {"port", sim.port()}};
    }
    // Reads device 7's state file from the fixture's folder. The tests treat an empty optional as
    // no state written yet.
    std::optional<SyncState> state() const { return read_state(folder.path() / "state", 7); }

    TemporaryFolder folder{"velkora-actions"};
    const RunContext context{.data_folder = folder.path()};
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    // Captures the lines the code under test prints, so tests can look for its messages and count
    // how often one appeared.
    CapturedLines lines;
};

TEST_F(OperatorActions, SettingTheClockSendsOneSetTimeAndLeavesATrail)
{
    // The simulated clock starts 600 s behind, so the action must measure about -600 before it
    // sets the time and report it as 10 min behind.
    TerminalSimulator sim(SimulatorOptions{.clock_offset = -600s});

    const auto setting =
        actions::set_terminal_clock(context, api, service.token(), terminal_of(sim));

    ASSERT_TRUE(setting.before.has_value());
    // Two seconds of slack cover the time that passes between the simulator starting and the
    // action reading its clock.
    EXPECT_NEAR(double(*setting.before), -600.0, 2.0);
    // after is the offset read back once the time was set, and it must fall inside the action's
    // own tolerance.
    EXPECT_LE(std::abs(setting.after), actions::clock_set_tolerance_seconds);
    EXPECT_LE(std::abs(sim.clock_offset().count()), 2);
    // Exactly one set-time request: the action neither skips the write nor repeats it.
    EXPECT_EQ(count_of(sim.command_log(), set_time_command), 1U);
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Clock Set 127.0.0.1");
    // The stored response turns -600 s into minutes behind and the read-back remainder into
    // seconds. The regex allows 0 to 5 s.
    EXPECT_THAT(logs[0].response,
                ::testing::MatchesRegex("Set successfully: was 10 min behind, now [0-5] s"));
    EXPECT_TRUE(
        lines.contains("Clock set: now " + std::to_string(std::abs(setting.after)) + " s off"));
    const auto saved = state();
    ASSERT_TRUE(saved.has_value());
    // The state file keeps the offset read back after setting, not the -600 s measured before.
    EXPECT_EQ(saved->clock_offset_seconds, setting.after);
}

TEST_F(OperatorActions, ASyncSendsNoWriteCommandButTheClockActionDoes)
{
    // An hour ahead is an offset a sync sees, yet the sync must not correct it.
    TerminalSimulator sim(SimulatorOptions{.clock_offset = 3600s});
    sim.add_punch("1001", local_now(), 1);

    sync_device(context, api, service.token(), read_device_record(device(sim)));
    // Every command the sync sent is a read.
    EXPECT_THAT(sim.command_log(), Each(Truly(simulator::is_read_only_command)));

    (void)actions::set_terminal_clock(context, api, service.token(), terminal_of(sim));
    const auto log = sim.command_log();
    EXPECT_EQ(count_of(log, set_time_command), 1U);
    // Over the whole log, the sync's commands included, only one command is not a read. The
    // set-time count above shows that it is that request.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](std::uint16_t c) { return !simulator::is_read_only_command(c); }),
              1);
}

TEST_F(OperatorActions, ATerminalThatIgnoresOrRefusesTheTimeEndsInAnError)
{
    // Each fault, with the error text it must raise and the number of logs the service must hold
    // afterwards.
    struct Case
    {
        FaultKind fault;
        const char* error;
        // 1 when the terminal took the request but kept its clock, so a log records the attempt; 0
        // when it refused outright.
        std::size_t trail;
    };
    for (const Case& c :
         {Case{FaultKind::ignore_set_time,
               "the terminal did not take the new "
               "time: its clock is still 10 min ahead",
               1},
          Case{FaultKind::refuse_set_time, "the terminal refused to set its clock", 0}}) {
        // A service per case, so the count of stored logs covers only this case's action.
        FakeService quiet;
        const APIService to_quiet{
            ServiceLocation{quiet.base_url(), FakeService::ca_file(), 10s, 120s}};
        // 600 s ahead, which the ignore case's error reports back as 10 min ahead.
        TerminalSimulator sim(SimulatorOptions{.clock_offset = 600s});
        sim.fail({c.fault});
        try {
            (void)actions::set_terminal_clock(context, to_quiet, quiet.token(), terminal_of(sim));
            // Reached only when no error was thrown. The expected text is printed as the failure
            // message.
            ADD_FAILURE() << c.error;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // In both cases the clock stays exactly where it was, though one set-time request went
        // out.
        EXPECT_EQ(sim.clock_offset(), 600s);
        EXPECT_EQ(count_of(sim.command_log(), set_time_command), 1U);
        EXPECT_EQ(quiet.stored_logs().size(), c.trail) << c.error;
    }
}

TEST_F(OperatorActions, AnUnreachableTerminalIsAnErrorAndGetsNoCommand)
{
    TerminalSimulator sim;
    sim.fail({FaultKind::refuse});
    EXPECT_THROW((void)actions::set_terminal_clock(context, api, service.token(), terminal_of(sim)),
                 Error);
    // When the terminal cannot be reached, nothing is logged at the service.
    EXPECT_TRUE(service.stored_logs().empty());
}

TEST_F(OperatorActions, ExportWritesThePeriodsPunchesAsCsv)
{
    // A serial with a comma and quotes forces the serial column to be quoted, with each inner
    // quote doubled.
    TerminalSimulator sim(SimulatorOptions{.serial_number = "SN,\"42\""});
    // The four punches sit on both sides of each bound. 1001 and 1003, at the first and last
    // second of the period's days, are in. 1002, one second before, and 1004, one second after,
    // are out. So period_of_days runs from 00:00:00 of the first day to 23:59:59 of the last, both
    // ends included.
    sim.add_punch("1001", PunchTime{2026, 10, 1, 0, 0, 0}, 1);
    sim.add_punch("1002", PunchTime{2026, 9, 30, 23, 59, 59}, 1);
    sim.add_punch("1003", PunchTime{2026, 11, 15, 23, 59, 59}, 4);
    sim.add_punch("1004", PunchTime{2026, 11, 16, 0, 0, 0}, 1);
    const auto file = folder.path() / "punches.csv";

    const std::size_t written =
        actions::export_punches(context, terminal_of(sim),
                                actions::period_of_days(std::chrono::year{2026} / 10 / 1,
                                                        std::chrono::year{2026} / 11 / 15),
                                file);

    // export_punches returns the number of rows written, not counting the header.
    EXPECT_EQ(written, 2U);
    // Rows follow a fixed header and end in CRLF. The address and name come from terminal_of.
    EXPECT_EQ(file_text(file),
              "user_id,timestamp,status,terminal_serial,terminal_address,terminal_name\r\n"
              "1001,2026-10-01 00:00:00,1,\"SN,\"\"42\"\"\",127.0.0.1,Gate\r\n"
              "1003,2026-11-15 23:59:59,4,\"SN,\"\"42\"\"\",127.0.0.1,Gate\r\n");
    // An export sends the terminal only reads.
    EXPECT_THAT(sim.command_log(), Each(Truly(simulator::is_read_only_command)));
}

TEST_F(OperatorActions, AFailedExportLeavesTheOldFile)
{
    // The file already holds earlier text, which a failed export must leave as it is.
    const auto file = folder.write("punches.csv", "earlier export\n");
    TerminalSimulator sim;
    sim.add_punch("1001", local_now(), 1);
    // With this fault the export throws, and the file still holds the earlier text afterwards.
    sim.fail({FaultKind::reject_prepare});
    // export_period with neither end given picks the default period.
    EXPECT_THROW((void)actions::export_punches(context, terminal_of(sim),
                                               actions::export_period({}, {}), file),
                 Error);
    EXPECT_EQ(file_text(file), "earlier export\n");
}

TEST_F(OperatorActions, CsvFieldsAreQuotedOnlyWhereTheyMustBe)
{
    // One record per case: plain text, a comma, quotes, a line break and non-ASCII text, all at
    // the same moment inside the one-day period.
    const std::vector<terminal::AttendanceRecord> records = {
        {"plain", PunchTime{2026, 1, 2, 3, 4, 5}, 1, 0},
        {"a,b", PunchTime{2026, 1, 2, 3, 4, 5}, 1, 0},
        {"say \"hi\"", PunchTime{2026, 1, 2, 3, 4, 5}, 1, 0},
        {"two\nlines", PunchTime{2026, 1, 2, 3, 4, 5}, 1, 0},
        {"Zoë", PunchTime{2026, 1, 2, 3, 4, 5}, 15, 0}};
    std::size_t written = 0;
    // punches_csv builds the text in memory and sets written to the row count. The terminal fields
    // here are an empty serial, an address, and a name containing a comma.
    const std::string csv = actions::punches_csv(
        records,
        actions::period_of_days(std::chrono::year{2026} / 1 / 2, std::chrono::year{2026} / 1 / 2),
        {"", "gate.local", "Hall, east"}, written);
    EXPECT_EQ(written, 5U);
    // Only the fields with a comma, quote or line break are wrapped in quotes, with inner quotes
    // doubled. The embedded newline stays raw inside its quotes, the non-ASCII name passes
    // unquoted, an empty serial leaves an empty field, and status 15 is written as a plain number.
    EXPECT_EQ(csv, "user_id,timestamp,status,terminal_serial,terminal_address,terminal_name\r\n"
                   "plain,2026-01-02 03:04:05,1,,gate.local,\"Hall, east\"\r\n"
                   "\"a,b\",2026-01-02 03:04:05,1,,gate.local,\"Hall, east\"\r\n"
                   "\"say \"\"hi\"\"\",2026-01-02 03:04:05,1,,gate.local,\"Hall, east\"\r\n"
                   "\"two\nlines\",2026-01-02 03:04:05,1,,gate.local,\"Hall, east\"\r\n"
                   "Zoë,2026-01-02 03:04:05,15,,gate.local,\"Hall, east\"\r\n");
}

TEST_F(OperatorActions, CsvFieldsASpreadsheetWouldRunAreWrittenAsText)
{
    struct Case
    {
        std::string field;
        std::string written;
    };
    // Each input with the exact field text expected. A leading =, +, -, @, tab or carriage return
    // gets a single quote in front. The carriage-return case and the first case are then also
    // quoted, one for its line break and the other for its commas and inner quotes. A sign inside
    // the text, digits and the empty field pass unchanged.
    const std::vector<Case> cases = {
        {R"(=HYPERLINK("http://x","pay"))", R"csv("'=HYPERLINK(""http://x"",""pay"")")csv"},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(1)", "'@SUM(1)"},
        {"\tlead", "'\tlead"},
        {"\rlead", "\"'\rlead\""},
        {"a=b", "a=b"},
        {"1001", "1001"},
        {"", ""},
    };
    const auto day = std::chrono::year{2026} / 1 / 2;
    const PunchTime at{2026, 1, 2, 3, 4, 5};
    for (const Case& c : cases) {
        // Names the failing input in the test output.
        SCOPED_TRACE(c.field);
        std::size_t written = 0;
        // The same text as a user id, a serial number, an address and a device name.
        const std::string csv =
            actions::punches_csv({{c.field, at, 1, 0}}, actions::period_of_days(day, day),
                                 {c.field, c.field, c.field}, written);
        // Skips the header by cutting after the first CRLF, which leaves the one data row.
        const std::string row = csv.substr(csv.find("\r\n") + 2);
        // The same rule applies to the user id and to all three terminal fields, while the
        // timestamp and status are written unchanged.
        EXPECT_EQ(row, c.written + ",2026-01-02 03:04:05,1," + c.written + "," + c.written + "," +
                           c.written + "\r\n");
    }
}

TEST_F(OperatorActions, TheDefaultExportPeriodIsTheLast30Days)
{
    using namespace std::chrono;
    // With no start and an end of 2026-03-01, the period starts 30 days earlier. 1 March minus 30
    // days is 30 January, since February 2026 has 28 days. The end day is included up to 23:59:59.
    const auto period = actions::export_period(std::nullopt, year{2026} / 3 / 1);
    EXPECT_EQ(period.from, (PunchTime{2026, 1, 30, 0, 0, 0}));
    EXPECT_EQ(period.to, (PunchTime{2026, 3, 1, 23, 59, 59}));
    // A start without an end runs to today, so only the date of the end is compared.
    const auto open_end = actions::export_period(year{2026} / 1 / 5, std::nullopt);
    EXPECT_EQ(open_end.from, (PunchTime{2026, 1, 5, 0, 0, 0}));
    EXPECT_EQ(day_of(open_end.to), day_of(local_now()));
}

TEST_F(OperatorActions, SendingAPeriodUploadsItLikeASyncAndRecordsItAsSent)
{
    TerminalSimulator sim;
    const PunchTime now = local_now();
    // Offsets are whole days around the period chosen below: -41 to -34 days takes in the punches
    // at -40 and -35 days only.
    sim.add_punch("1001", add_seconds(now, -45 * 86400), 1); // before the period
    sim.add_punch("1002", add_seconds(now, -40 * 86400), 1);
    sim.add_punch("1003", add_seconds(now, -35 * 86400), 4);
    sim.add_punch("1004", add_seconds(now, -3600), 1); // after it
    // first and last are calendar days, so period_of_days widens them to the whole of each day.
    const auto first = day_of(add_seconds(now, -41 * 86400));
    const auto last = day_of(add_seconds(now, -34 * 86400));

    // send_period returns the number of punches it uploaded.
    const std::size_t sent = actions::send_period(context, api, service.token(), terminal_of(sim),
                                                  actions::period_of_days(first, last));

    EXPECT_EQ(sent, 2U);
    const auto uploads = service.uploads();
    // Both punches go in one upload, in the order the terminal holds them, each with its timestamp
    // text and its status.
    ASSERT_EQ(uploads.size(), 1U);
    ASSERT_EQ(uploads[0]["logs"].size(), 2U);
    EXPECT_EQ(uploads[0]["logs"][0]["user_id"], "1002");
    EXPECT_EQ(uploads[0]["logs"][1]["user_id"], "1003");
    EXPECT_EQ(uploads[0]["logs"][1]["timestamp"], calendar_text(add_seconds(now, -35 * 86400)));
    EXPECT_EQ(uploads[0]["logs"][1]["status"], 4);
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    // The service log names the upload as a sync of 2 records.
    EXPECT_EQ(logs[0].logs, "Sync 127.0.0.1 (2 records)");
    // The detail names the period, so that it reads apart from a sync's.
    const auto day_text = [](std::chrono::year_month_day day) {
        // Room for the ten-character zero-padded date and its terminating NUL.
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(day.year()), unsigned(day.month()),
                      unsigned(day.day()));
        return std::string(text);
    };
    const std::string period_detail =
        "Period " + day_text(first) + " to " + day_text(last) + " | Status: 200 | Response: ";
    // Only the start is fixed; the rest is the service's response body.
    EXPECT_TRUE(logs[0].response.starts_with(period_detail)) << logs[0].response;
    const auto saved = state();
    ASSERT_TRUE(saved.has_value());
    // The state records the period as one sent span, with the exact bounds period_of_days gives,
    // and keeps the serial read from the simulator.
    ASSERT_EQ(saved->sent_spans.size(), 1U);
    EXPECT_EQ(saved->sent_spans[0].from, actions::period_of_days(first, last).from);
    EXPECT_EQ(saved->sent_spans[0].to, actions::period_of_days(first, last).to);
    EXPECT_EQ(saved->serial_number, "SIM0000000001");
    EXPECT_THAT(sim.command_log(), Each(Truly(simulator::is_read_only_command)));
}

TEST_F(OperatorActions, ARefusedUploadOfAPeriodIsAnErrorAndNotRecordedAsSent)
{
    TerminalSimulator sim;
    sim.add_punch("1001", add_seconds(local_now(), -40 * 86400), 1);
    // The next upload is answered with status 500.
    service.fail_next(Endpoint::upload, 500, "down");
    const auto day = day_of(add_seconds(local_now(), -40 * 86400));

    try {
        (void)actions::send_period(context, api, service.token(), terminal_of(sim),
                                   actions::period_of_days(day, day));
        ADD_FAILURE() << "the refused upload passed";
    } catch (const Error& e) {
        // The error names the status the service answered with.
        EXPECT_STREQ(e.what(), "the service answered the upload with status 500");
    }
    const auto saved = state();
    // Either no state was written or it holds no sent span, so the period is not counted as sent.
    EXPECT_TRUE(!saved || saved->sent_spans.empty());
}

TEST_F(OperatorActions, DetailsShowTheFactsAndTheLastSyncsFromTheStateAlone)
{
    // Details come from the state file alone. With no file yet, every field but device_id is null
    // and syncs is an empty array.
    const auto empty = actions::terminal_details(folder.path() / "state", 7);
    EXPECT_EQ(empty, (Json{{"device_id", 7},
                           {"terminal", nullptr},
                           {"facts", nullptr},
                           {"last_sync", nullptr},
                           {"syncs", Json::array()},
                           {"unsent", nullptr},
                           {"different_terminal", nullptr},
                           {"left_alone", nullptr}}));

    // 120 s ahead and a chosen serial, so the facts can be checked against known values.
    TerminalSimulator sim(SimulatorOptions{.clock_offset = 120s, .serial_number = "A7K1"});
    sim.add_punch("1001", local_now(), 1);
    // Twelve good syncs and then a refused one, enough for the history's length to reach
    // sync_history_size.
    for (int i = 0; i < 12; ++i) {
        sync_device(context, api, service.token(), read_device_record(device(sim)));
    }
    sim.fail({FaultKind::refuse});
    sync_device(context, api, service.token(), read_device_record(device(sim)));

    const Json details = actions::terminal_details(folder.path() / "state", 7);
    // The terminal is named by address and port.
    EXPECT_EQ(details["terminal"], "127.0.0.1:" + std::to_string(sim.port()));
    EXPECT_EQ(details["facts"]["serial_number"], "A7K1");
    EXPECT_EQ(details["facts"]["firmware"], "Ver 6.60 Sim");
    EXPECT_EQ(details["facts"]["transport"], "tcp");
    EXPECT_EQ(details["facts"]["records"], 1);
    EXPECT_EQ(details["facts"]["record_capacity"], 100000);
    // records_free is the capacity less the one stored punch.
    EXPECT_EQ(details["facts"]["records_free"], 99999);
    // The clock offset is checked with two seconds of slack.
    EXPECT_NEAR(details["facts"]["clock_offset_s"].get<double>(), 120.0, 2.0);
    EXPECT_THAT(details["facts"]["clock_measured_at"].get<std::string>(),
                ::testing::MatchesRegex("20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:]+Z"));
    // last_sync is the refused sync, with its connection error, while the facts above still hold
    // what the good syncs read.
    EXPECT_EQ(details["last_sync"]["outcome"], "error");
    EXPECT_EQ(details["last_sync"]["error"], "connection refused");
    const Json& syncs = details["syncs"];
    // syncs holds sync_history_size entries, oldest first. The last is the refused sync with
    // nothing sent; the first is a good one that sent the punch.
    ASSERT_EQ(syncs.size(), sync_history_size);
    EXPECT_EQ(syncs.back()["outcome"], "error");
    EXPECT_EQ(syncs.back()["records_sent"], 0);
    EXPECT_EQ(syncs.front()["outcome"], "ok");
    EXPECT_EQ(syncs.front()["records_sent"], 1);
    EXPECT_TRUE(syncs.front()["duration_ms"].is_number_integer());
}

TEST_F(OperatorActions, AGoodSyncAfterALongBreakFindsTheUnsentPunchesUntilThePeriodIsSent)
{
    // now is the real time; local is the same moment as local calendar time, used for placing
    // punches.
    const auto now = std::chrono::system_clock::now();
    const PunchTime local = local_now();
    TerminalSimulator sim;
    sim.add_punch("1001", add_seconds(local, -85 * 86400), 1); // older than the first window
    sim.add_punch("1002", add_seconds(local, -45 * 86400), 1); // in the gap
    sim.add_punch("1003", add_seconds(local, -40 * 86400), 1); // in the gap
    sim.add_punch("1004", add_seconds(local, -3600), 1);

    // The first sync on this computer, 50 days ago, tells once of the older punch.
    const auto then = [now] { return now - std::chrono::days(50); };
    // A copy of the context whose clock reads 50 days ago, so the sync runs as of then.
    RunContext back_then = context;
    back_then.clock = then;
    sync_device(back_then, api, service.token(), read_device_record(device(sim)));
    // Seen from then, the last 30 days run from -80 to -50 days. Only the -85 day punch is older,
    // so the message counts one; the -45 and -40 day punches lie after then.
    const std::string first_line = "The terminal at 127.0.0.1 holds 1 punch older than the "
                                   "last 30 days: to send them, use Send punches from a period";
    EXPECT_TRUE(lines.contains(first_line));
    // That first sync records nothing unsent.
    ASSERT_TRUE(state() && !state()->unsent);

    // Today's sync finds the gap between then and its own window.
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    const auto found = state();
    // Today's window covers the last 30 days. The punches at -45 and -40 days fall between then
    // and the window's start and are counted as unsent; the -85 day punch lies before then and is
    // not.
    ASSERT_TRUE(found && found->unsent);
    EXPECT_EQ(found->unsent->punches, 2U);
    // substr(0, 10) keeps the date part of the calendar text. The gap runs from the first sync's
    // date to the date of today's window start.
    const std::string from = calendar_text(local_calendar_time(then())).substr(0, 10);
    const std::string to =
        calendar_text(local_calendar_time(now - std::chrono::days(30))).substr(0, 10);
    EXPECT_TRUE(lines.contains("Found 2 punches from " + from + " to " + to +
                               " that were never sent: use Send punches from a period"));
    const auto lines_before = lines.lines();
    // The older-punch message from the first sync is not printed again.
    EXPECT_EQ(std::count(lines_before.begin(), lines_before.end(), first_line), 1);
    const Json details = actions::terminal_details(folder.path() / "state", 7);
    EXPECT_EQ(details["unsent"]["punches"], 2);

    // With a gap on record, the offered period is exactly that gap.
    const actions::Period offered = actions::default_send_period(folder.path() / "state", 7, now);
    EXPECT_EQ(offered.from, found->unsent->from);
    EXPECT_EQ(offered.to, found->unsent->to);
    // Sending the offered days uploads both gap punches and clears unsent.
    EXPECT_EQ(
        actions::send_period(context, api, service.token(), terminal_of(sim),
                             actions::period_of_days(day_of(offered.from), day_of(offered.to))),
        2U);
    EXPECT_FALSE(state()->unsent.has_value());

    // A further sync does not find the gap again, so only one Found line was ever printed.
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    EXPECT_FALSE(state()->unsent.has_value());
    const auto all = lines.lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& line) { return line.starts_with("Found "); }),
              1);
}

TEST_F(OperatorActions, WithoutAGapTheOfferedPeriodIsThe30DaysBeforeTheWindow)
{
    // With no state there is no gap. The offer is the 30 days before the sync's 30-day window:
    // from now minus 60 days to now minus 30 days.
    const auto now = std::chrono::system_clock::now();
    const actions::Period offered = actions::default_send_period(folder.path() / "state", 7, now);
    EXPECT_EQ(offered.from, local_calendar_time(now - std::chrono::days(60)));
    EXPECT_EQ(offered.to, local_calendar_time(now - std::chrono::days(30)));
}

TEST_F(OperatorActions, ADifferentTerminalAtTheAddressIsSyncedAndNamedUntilConfirmed)
{
    // Two simulators with different serials stand for the old and the new terminal under device 7.
    TerminalSimulator old_one(SimulatorOptions{.serial_number = "OLD111"});
    TerminalSimulator new_one(SimulatorOptions{.serial_number = "NEW222"});
    old_one.add_punch("1001", local_now(), 1);
    new_one.add_punch("2001", local_now(), 1);
    sync_device(context, api, service.token(), read_device_record(device(old_one)));
    // The date of the last good sync with the old terminal is the date the warning quotes.
    const auto until = state()->last_ok_at;
    ASSERT_TRUE(until.has_value());

    // Two syncs with the new terminal, so the test can check that the warning is printed once, not
    // on each sync.
    sync_device(context, api, service.token(), read_device_record(device(new_one)));
    sync_device(context, api, service.token(), read_device_record(device(new_one)));

    const std::string warning = "Warning 127.0.0.1: a different terminal answers here: serial "
                                "NEW222, until " +
                                calendar_text(local_calendar_time(*until)).substr(0, 10) +
                                " serial OLD111";
    const auto written = lines.lines();
    EXPECT_EQ(std::count(written.begin(), written.end(), warning), 1);
    // All three syncs uploaded, the two with the new terminal included.
    EXPECT_EQ(service.uploads().size(), 3U) << "its punches are real: they are sent";
    const auto flagged = state();
    // The state keeps the replacement with the old serial, and the details report the new serial.
    ASSERT_TRUE(flagged && flagged->replaced);
    EXPECT_EQ(flagged->replaced->previous_serial_number, "OLD111");
    EXPECT_EQ(actions::terminal_details(folder.path() / "state",
                                        7)["different_terminal"]["serial_number"],
              "NEW222");

    // Confirming clears the replacement from the state alone, and the next sync does not set it
    // again.
    actions::confirm_replaced_terminal(context, terminal_of(new_one));
    EXPECT_FALSE(state()->replaced.has_value());
    sync_device(context, api, service.token(), read_device_record(device(new_one)));
    EXPECT_FALSE(state()->replaced.has_value());
    // Three connections: the two flagged syncs and the last one, none from confirming.
    EXPECT_EQ(new_one.connections_accepted(), 3U) << "confirming does not contact the terminal";
}

TEST_F(OperatorActions, AnActionOnANeverSyncedTerminalRecordsOnlyItsOwnFacts)
{
    // 600 s ahead and a serial, with one punch 40 days back for send_period.
    TerminalSimulator sim(SimulatorOptions{.clock_offset = 600s, .serial_number = "A7K1234567"});
    const PunchTime now = local_now();
    sim.add_punch("1001", add_seconds(now, -40 * 86400), 1);
    const auto day = day_of(add_seconds(now, -40 * 86400));

    (void)actions::set_terminal_clock(context, api, service.token(), terminal_of(sim));
    (void)actions::send_period(context, api, service.token(), terminal_of(sim),
                               actions::period_of_days(day, day));

    // Neither action counts as a sync: synced is false, and there is no last good time, no history
    // and no uploaded count. The clock offset, serial, name and sent span they learnt are kept.
    const auto kept = state();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->synced);
    EXPECT_FALSE(kept->last_ok_at.has_value());
    EXPECT_TRUE(kept->history.empty());
    EXPECT_EQ(kept->records_uploaded, 0U);
    ASSERT_TRUE(kept->clock_offset_seconds.has_value());
    EXPECT_LE(std::abs(*kept->clock_offset_seconds), actions::clock_set_tolerance_seconds);
    EXPECT_EQ(kept->serial_number, "A7K1234567");
    EXPECT_EQ(kept->terminal_name, "Gate");
    EXPECT_EQ(kept->sent_spans.size(), 1U);
    // The raw state file holds no history entry with an ok outcome.
    EXPECT_EQ(file_text(state_file(folder.path() / "state", 7)).find("\"outcome\": \"ok\""),
              std::string::npos);
    const Json details = actions::terminal_details(folder.path() / "state", 7);
    // The details show no last sync and no syncs, yet they do show the serial.
    EXPECT_TRUE(details["last_sync"].is_null());
    EXPECT_TRUE(details["syncs"].empty());
    EXPECT_EQ(details["facts"]["serial_number"], "A7K1234567");

    // The first sync is then the first one recorded, and keeps what the actions recorded.
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    // The first sync then becomes the single history entry. It records the serial as the good one
    // and keeps the sent span.
    const auto synced = state();
    ASSERT_TRUE(synced.has_value());
    EXPECT_TRUE(synced->synced);
    EXPECT_TRUE(synced->ok);
    EXPECT_EQ(synced->history.size(), 1U);
    EXPECT_EQ(synced->good_serial_number, "A7K1234567");
    EXPECT_FALSE(synced->sent_spans.empty());
}

TEST_F(OperatorActions, AClockThatCannotBeReadBackAfterItWasSetLeavesItsTrailAndFails)
{
    // A first sync recorded the clock 10 min ahead.
    TerminalSimulator sim(SimulatorOptions{.clock_offset = 600s});
    // The sync records the 600 s offset, so the test can see it removed later.
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    ASSERT_TRUE(state()->clock_offset_seconds.has_value());
    // The terminal takes the new time and then stops answering, so reading the clock back times
    // out.
    sim.fail({FaultKind::set_time_then_hang});

    try {
        (void)actions::set_terminal_clock(context, api, service.token(), terminal_of(sim));
        ADD_FAILURE() << "a clock not read back counts as set";
    } catch (const Error& e) {
        // The error says the time was set and carries the timeout.
        EXPECT_THAT(e.what(), HasSubstr("the clock was set, but the terminal did not answer when "
                                        "it was read back: timed out"));
    }

    // The simulator's clock did change.
    EXPECT_LE(std::abs(sim.clock_offset().count()), 2) << "the terminal took the time";
    const auto logs = service.stored_logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().logs, "Clock Set 127.0.0.1");
    // The log keeps the measured 10 min ahead and says the result was not read back.
    EXPECT_EQ(logs.back().response, "was 10 min ahead, now not read back");
    const auto kept = state();
    ASSERT_TRUE(kept.has_value());
    // The recorded offset is removed rather than left at 600 s. The last sync's outcome is
    // untouched, and no Clock set line is printed.
    EXPECT_FALSE(kept->clock_offset_seconds.has_value()) << "the old offset is no longer true";
    EXPECT_TRUE(kept->ok) << "the last sync stays as it was";
    EXPECT_FALSE(lines.contains("Clock set: now 0 s off"));
}

TEST_F(OperatorActions, AnExportChecksWhichTerminalAnswersAtTheAddress)
{
    TerminalSimulator sim(SimulatorOptions{.serial_number = "NEW222"});
    sim.add_punch("1001", local_now(), 1);
    const auto file = folder.write("punches.csv", "earlier export\n");
    // The last good sync on this computer read another terminal at this address.
    SyncState earlier;
    // A hand-written state: a good sync 48 hours ago at this address and port read serial OLD111,
    // as both its last and its good serial.
    earlier.ok = true;
    earlier.terminal = "127.0.0.1:" + std::to_string(sim.port());
    // Chained assignment gives started_at and last_ok_at the same time.
    earlier.last_ok_at = earlier.started_at = std::chrono::system_clock::now() - 48h;
    earlier.serial_number = earlier.good_serial_number = "OLD111";
    write_state(folder.path() / "state", 7, earlier);
    // The default period covers today, so the punch at local_now is in it.
    const auto period = actions::export_period({}, {});

    // At the address remembered from that sync: refused, the old file left as it was.
    actions::Terminal remembered = terminal_of(sim);
    // With remembered_address set, a serial that differs from the good one makes the export throw.
    remembered.remembered_address = true;
    try {
        (void)actions::export_punches(context, remembered, period, file);
        ADD_FAILURE() << "another terminal's punches exported";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "a different terminal answers at 127.0.0.1: serial NEW222, where the last sync "
                  "on this computer read serial OLD111; nothing was exported");
    }
    // The earlier file is untouched.
    EXPECT_EQ(file_text(file), "earlier export\n");

    // At the address the account gives: warned of as a sync does, and exported.
    EXPECT_EQ(actions::export_punches(context, terminal_of(sim), period, file), 1U);
    EXPECT_TRUE(lines.contains(
        "Warning 127.0.0.1: a different terminal answers here: serial NEW222, until " +
        calendar_text(local_calendar_time(*earlier.last_ok_at)).substr(0, 10) + " serial OLD111"));
    EXPECT_THAT(file_text(file), HasSubstr(",NEW222,127.0.0.1,Gate\r\n"));

    // The same terminal at the remembered address, or a state that cannot tell: as follows.
    earlier.good_serial_number = "NEW222";
    write_state(folder.path() / "state", 7, earlier);
    EXPECT_EQ(actions::export_punches(context, remembered, period, file), 1U);
    // With neither serial in the state, the export at the remembered address throws.
    earlier.good_serial_number.reset();
    earlier.serial_number.reset();
    write_state(folder.path() / "state", 7, earlier);
    EXPECT_THROW((void)actions::export_punches(context, remembered, period, file), Error);
}

} // namespace
} // namespace velkora
