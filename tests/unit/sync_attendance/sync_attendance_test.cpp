// The sync against a simulated terminal and the fake service, both real servers on loopback.
#include "api_service/api_service.h"
#include "common/error.h"
#include "fake_service.h"
#include "sync_attendance/sync_attendance.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using fake::Fault;
using simulator::add_seconds;
using simulator::FaultKind;
using simulator::TerminalSimulator;
using terminal::PunchTime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::CapturedLines;
using Clock = std::chrono::system_clock;

// Thirty days in seconds (30 × 24 × 3600 = 2,592,000), the span the sync looks back over.
// window_start() subtracts it, and the window cases add it back to reach "now".
constexpr std::int64_t thirty_days = 30LL * 24 * 3600;

// Turns a clock reading into the terminal's broken-down local time. The fraction of a second is
// floored away first, so 12:00:00.250 reads as 12:00:00; localtime_r fills a caller-owned tm, so
// calls from other threads do not share a buffer.
PunchTime local_time_of(Clock::time_point when)
{
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm local{};
    localtime_r(&seconds, &local);
    return PunchTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
}

// Formats a PunchTime as "YYYY-MM-DD HH:MM:SS", the form the upload body is expected to carry. For
// example, {2024, 2, 29, 23, 59, 59} gives "2024-02-29 23:59:59"; 19 characters plus the
// terminator fit the 32-byte buffer.
std::string timestamp_of(const PunchTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Each test gets a fresh fake service, a simulated terminal and a capture of the written lines. A
// device record names that terminal as id 1 at 127.0.0.1.
class SyncDevice : public ::testing::Test
{
protected:
    // The port is taken as Json so that tests can pass strings, fractions, null, false or arrays
    // and see how read_device_record reads them.
    Json device(Json port) const
    {
        return Json{
            {"id", 1}, {"device_name", "Gate"}, {"ip_address", "127.0.0.1"}, {"port", port}};
    }
    Json device() const { return device(terminal.port()); }
    std::string heading() const
    {
        return "--- Syncing Device: 127.0.0.1:" + std::to_string(terminal.port()) + " ---";
    }

    // A run that keeps no files (no state, no locks), on a clock that reads `now_`.
    Clock::time_point now_ = std::chrono::floor<std::chrono::seconds>(Clock::now());
    // The lambda captures now_ by value when context() is called. A test that changes now_ must do
    // so before building the context for the next sync; a context made earlier keeps the old
    // reading.
    RunContext context() const
    {
        return RunContext{.clock = [now = now_] { return now; }};
    }
    // The oldest punch time the window keeps: local now minus thirty days, whole seconds only. The
    // fraction of now_ is dropped here by local_time_of but not by the sync's own clock.
    PunchTime window_start() const { return add_seconds(local_time_of(now_), -thirty_days); }

    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    TerminalSimulator terminal;
    // Collects every line written during the test, for tests that check the whole run.
    CapturedLines lines;
};

// There are four punches. One sits exactly on the window's start, and on a whole-second clock it
// is kept. One is a second older and is dropped. Two are recent, with statuses 15 and 0. Three are
// expected on the wire, in the terminal's order.
TEST_F(SyncDevice, DeliversThePunchesOfTheWindowAndRecordsTheOutcome)
{
    const PunchTime recent = add_seconds(local_time_of(now_), -3600);
    terminal.add_punch("1001", window_start(), 1);
    terminal.add_punch("7", recent, 15);
    terminal.add_punch("1001", add_seconds(window_start(), -1), 1);
    terminal.add_punch("42", add_seconds(recent, 60), 0);

    sync_device(context(), api, service.token(), read_device_record(device()));

    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1U);
    // The dropped punch is missing from the body; the remaining ones keep their order and their
    // statuses unchanged.
    EXPECT_EQ(
        uploads[0],
        (Json{{"logs",
               {{{"user_id", "1001"}, {"timestamp", timestamp_of(window_start())}, {"status", 1}},
                {{"user_id", "7"}, {"timestamp", timestamp_of(recent)}, {"status", 15}},
                {{"user_id", "42"},
                 {"timestamp", timestamp_of(add_seconds(recent, 60))},
                 {"status", 0}}}}}));
    // One activity-log entry per sync. Its title counts the records sent, and its response starts
    // with the upload's status.
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync 127.0.0.1 (3 records)");
    EXPECT_THAT(logs[0].response, ::testing::StartsWith("Status: 200 | Response: "));
    // The exact lines of a successful sync, from the heading through the disconnect, with nothing
    // in between.
    EXPECT_THAT(lines.lines(),
                ElementsAre(heading(), "Connecting to 127.0.0.1...", "Connected! Fetching logs...",
                            "Sending 3 logs to server...", "Server Response Code: 200",
                            "Sync Success! Data successfully reached the server.",
                            "Disconnected from 127.0.0.1."));
    // The token is sent as a Bearer Authorization header on the service's last request.
    EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer " + service.token());
}

// The reverse of local_time_of. tm_isdst = -1 lets mktime decide whether daylight saving applies
// to that local time, so the clock set from it matches the punch times in the same zone.
Clock::time_point local_moment(const PunchTime& t)
{
    std::tm local{};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&local));
}

// Punches whose text is awkward (ids that need escapes or are not UTF-8, the widest id) at the
// edges of months and years, around a leap day and on the last second of a minute: the body on
// the wire is the JSON library's own text of the punches, byte for byte, with printf's times.
TEST_F(SyncDevice, TheUploadBodyIsTheJsonOfThePunchesByteForByte)
{
    // A case is a clock reading and the punch times for it. In each case every time lies between
    // the window's start and a day ahead of now. For example, 2024-12-16 12:00:00 is exactly
    // thirty days before 2025-01-15 12:00:00.
    struct Case
    {
        const char* name;
        PunchTime now;
        std::vector<PunchTime> times;
    };
    // The year-end case crosses the December/January boundary. The leap-day case crosses 29
    // February 2024. Each includes times on the last second of a minute or day.
    const std::vector<Case> cases{
        {"year end",
         {2025, 1, 15, 12, 0, 0},
         {{2024, 12, 16, 12, 0, 0},
          {2024, 12, 31, 23, 59, 59},
          {2025, 1, 1, 0, 0, 0},
          {2024, 12, 31, 0, 0, 59},
          {2025, 1, 9, 9, 9, 9},
          {2025, 1, 15, 12, 0, 0}}},
        {"leap day",
         {2024, 3, 10, 8, 30, 0},
         {{2024, 2, 29, 23, 59, 59},
          {2024, 3, 1, 0, 0, 0},
          {2024, 2, 10, 8, 30, 0},
          {2024, 3, 10, 10, 10, 10},
          {2024, 2, 28, 0, 0, 1},
          {2024, 3, 9, 19, 59, 59}}},
    };
    // The ids as the terminal stores them, and as text once read.
    const std::vector<std::pair<std::string, std::string>> ids{
        {"a\"b", "a\"b"},
        {"back\\slash", "back\\slash"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"Zo\xC3\xAB \xF0\x9F\x98\x80", "Zo\xC3\xAB \xF0\x9F\x98\x80"},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {"", ""},
        {"slash/\xE2\x80\xA8", "slash/\xE2\x80\xA8"},
    };
    // Statuses cycle through these four values across all punches, so each id is paired with
    // several of them.
    const std::vector<int> statuses{0, 1, 15, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator per case keeps one case's punches out of the next. clear_requests does
        // the same for the service, so requests_to sees only this case's upload.
        TerminalSimulator tricky;
        service.clear_requests();
        Json expected = Json::array();
        // This counts every punch of the case, 6 times × 8 ids = 48, and drives the status cycle:
        // punch n gets statuses[n % 4].
        std::size_t n = 0;
        for (const PunchTime& time : c.times) {
            for (const auto& [stored, text] : ids) {
                const int status = statuses[n++ % statuses.size()];
                tricky.add_punch(stored, time, status);
                expected.push_back(
                    Json{{"user_id", text}, {"timestamp", timestamp_of(time)}, {"status", status}});
            }
        }
        // Set before context() is called at the sync below, so the run's clock reads this case's
        // now.
        now_ = local_moment(c.now);

        sync_device(context(), api, service.token(), read_device_record(device(tricky.port())));

        // Only requests to the upload endpoint are counted; the activity-log request of the same
        // sync is left out.
        const auto uploads = service.requests_to(Endpoint::upload);
        ASSERT_EQ(uploads.size(), 1U);
        // The body is compared as raw text, not parsed. Key order, escapes, spacing and the bytes
        // of each id all have to match.
        EXPECT_EQ(uploads[0].body, "{\"logs\":" + to_ascii_json(expected) + "}");
    }
}

// Where the window's edge falls: the start keeps the clock's fraction of a second.
struct WindowCase
{
    const char* name;
    std::int64_t offset_from_start; // seconds from the window's start
    std::chrono::milliseconds fraction;
    bool sent;
};

// The ahead cases use thirty_days + 86400 from the start, which is exactly one day past now: that
// punch is sent. One second more is held back. With a 250 ms clock, the one-day punch is still
// within a day of the true now.
TEST_F(SyncDevice, KeepsExactlyThePunchesInsideTheWindow)
{
    const WindowCase cases[] = {
        {"one second after the start", 1, 0ms, true},
        {"one second before the start", -1, 0ms, false},
        {"the start's own second, whole-second clock", 0, 0ms, true},
        {"the start's own second, clock with a fraction", 0, 250ms, false},
        {"one second after, clock with a fraction", 1, 250ms, true},
        {"a day old", thirty_days - 86400, 0ms, true},
        {"a day ahead (terminal clock ahead)", thirty_days + 86400, 0ms, true},
        {"a day ahead, clock with a fraction", thirty_days + 86400, 250ms, true},
        {"a day and a second ahead (terminal clock wrong)", thirty_days + 86401, 0ms, false},
        {"31 days old", -86400, 0ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // now_ is restored after each case so that fractions do not pile up from one case to the
        // next.
        const auto whole = now_;
        now_ = whole + c.fraction;
        // set_punches replaces the terminal's list, so each case syncs exactly one punch.
        terminal.set_punches({{"5", add_seconds(window_start(), c.offset_from_start), 1, 0}});
        const auto uploads_before = service.uploads().size();

        sync_device(context(), api, service.token(), read_device_record(device()));

        // The service keeps uploads across cases, so the count is taken as the change since this
        // case began.
        EXPECT_EQ(service.uploads().size() - uploads_before, c.sent ? 1U : 0U);
        now_ = whole;
    }
}

TEST_F(SyncDevice, SendsNothingWhenNoPunchIsRecentEnough)
{
    // Thirty-one days old, a day past the window. Nothing is uploaded and no activity-log entry is
    // written at all, only the "No logs found" line.
    terminal.add_punch("5", add_seconds(local_time_of(now_), -31 * 86400), 1);

    sync_device(context(), api, service.token(), read_device_record(device()));

    EXPECT_THAT(service.uploads(), IsEmpty());
    EXPECT_THAT(service.stored_logs(), IsEmpty());
    EXPECT_THAT(lines.lines(),
                ElementsAre(heading(), "Connecting to 127.0.0.1...", "Connected! Fetching logs...",
                            "No logs found for 127.0.0.1 in the last 30 days.",
                            "Disconnected from 127.0.0.1."));
}

// Punches at −60 s and at exactly +1 day are sent. Those at +1 day +1 s and +3 days are held back.
// The line counts the held punches (2) and names the newest one's distance in whole days (3).
TEST_F(SyncDevice, HoldsBackPunchesDatedMoreThanADayAheadOfThisComputersClock)
{
    const PunchTime now = local_time_of(now_);
    terminal.add_punch("1", add_seconds(now, -60), 1);
    terminal.add_punch("2", add_seconds(now, 3 * 86400), 1);
    terminal.add_punch("3", add_seconds(now, 86400 + 1), 1);
    terminal.add_punch("4", add_seconds(now, 86400), 1);

    sync_device(context(), api, service.token(), read_device_record(device()));

    EXPECT_THAT(lines.lines(),
                ElementsAre(heading(), "Connecting to 127.0.0.1...", "Connected! Fetching logs...",
                            "Held back 2 punches dated in the future: the newest is dated 3 days "
                            "ahead of this computer's clock",
                            "Sending 2 logs to server...", "Server Response Code: 200",
                            "Sync Success! Data successfully reached the server.",
                            "Disconnected from 127.0.0.1."));
    // The sent punches keep the terminal's order: id 1, then id 4.
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1U);
    ASSERT_EQ(uploads[0]["logs"].size(), 2U);
    EXPECT_EQ(uploads[0]["logs"][0]["user_id"], "1");
    EXPECT_EQ(uploads[0]["logs"][1]["user_id"], "4");
}

// Three punches, 0, 60 and 120 seconds old. A 500 answer still yields the counted title, and the
// entry's response carries the status and the body as given.
TEST_F(SyncDevice, RecordsTheUploadStatusWhenTheServiceRejectsIt)
{
    for (int i = 0; i < 3; ++i) {
        terminal.add_punch("9", add_seconds(local_time_of(now_), -60 * i), 1);
    }
    // Only the next upload fails; the activity-log request that follows is answered normally.
    service.fail_next(Endpoint::upload, 500, "oops");

    sync_device(context(), api, service.token(), read_device_record(device()));

    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync 127.0.0.1 (3 records)");
    EXPECT_EQ(logs[0].response, "Status: 500 | Response: oops");
    const auto written = lines.lines();
    EXPECT_THAT(written, ::testing::Contains("Server Response Code: 500"));
    EXPECT_THAT(written, ::testing::Contains("Sync Failed! Server returned: oops"));
    EXPECT_EQ(written.back(), "Disconnected from 127.0.0.1.");
}

// A refused connection ends the lines with the error. No "Disconnected" line follows, and no
// upload is made. The entry is a Sync Error whose response is the bare reason.
TEST_F(SyncDevice, ReportsATerminalThatRefusesTheConnection)
{
    terminal.fail({FaultKind::refuse});

    sync_device(context(), api, service.token(), read_device_record(device()));

    EXPECT_THAT(lines.lines(), ElementsAre(heading(), "Connecting to 127.0.0.1...",
                                           "Error during sync 127.0.0.1: connection refused"));
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync Error 127.0.0.1");
    EXPECT_EQ(logs[0].response, "connection refused");
    EXPECT_THAT(service.uploads(), IsEmpty());
}

// An older terminal that speaks UDP only: the same lines and the same activity-log entry.
TEST_F(SyncDevice, SyncsATerminalThatSpeaksOnlyUdpLikeAnyOther)
{
    // A simulator built to answer over UDP only.
    TerminalSimulator udp_terminal(simulator::SimulatorOptions{.udp = true});
    udp_terminal.add_punch("7", add_seconds(local_time_of(now_), -3600), 15);
    const std::string port = std::to_string(udp_terminal.port());

    // Same record shape as a TCP terminal. Only the port differs, so the test checks that the sync
    // finds the UDP terminal through the record alone.
    sync_device(context(), api, service.token(), read_device_record(device(udp_terminal.port())));

    ASSERT_EQ(service.uploads().size(), 1U);
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync 127.0.0.1 (1 records)");
    EXPECT_THAT(lines.lines(),
                ElementsAre("--- Syncing Device: 127.0.0.1:" + port + " ---",
                            "Connecting to 127.0.0.1...", "Connected! Fetching logs...",
                            "Sending 1 logs to server...", "Server Response Code: 200",
                            "Sync Success! Data successfully reached the server.",
                            "Disconnected from 127.0.0.1."));
    EXPECT_EQ(udp_terminal.command_log().back(), 1001);
}

// The fourth ServiceLocation value is cut to 300 ms while the service holds the upload for 5 s, so
// the sync gives up first. It writes a Sync Error entry mentioning the timeout and still
// disconnects from the terminal.
TEST_F(SyncDevice, AnUploadThatTimesOutIsASyncError)
{
    const APIService quick_upload{
        ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 300ms}};
    terminal.add_punch("9", local_time_of(now_), 1);
    service.fail_next(Endpoint::upload, Fault::hang(5s));

    sync_device(context(), quick_upload, service.token(), read_device_record(device()));

    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync Error 127.0.0.1");
    EXPECT_THAT(logs[0].response, HasSubstr("timed out"));
    EXPECT_EQ(lines.lines().back(), "Disconnected from 127.0.0.1.");
}

// Every activity-log request has its connection closed. The upload still goes through, a "Log
// Error: " line is written, and the run still ends with the disconnect.
TEST_F(SyncDevice, GoesOnWhenTheActivityLogCannotBeWritten)
{
    terminal.add_punch("9", local_time_of(now_), 1);
    service.fail_always(Endpoint::store_log, Fault::close());

    sync_device(context(), api, service.token(), read_device_record(device()));

    EXPECT_EQ(service.uploads().size(), 1U);
    const auto written = lines.lines();
    EXPECT_TRUE(std::any_of(written.begin(), written.end(),
                            [](const std::string& l) { return l.starts_with("Log Error: "); }));
    EXPECT_EQ(written.back(), "Disconnected from 127.0.0.1.");
}

// Port readings shown in the heading. A numeric string and a fraction both give the terminal's own
// port; the fraction, for example port + 0.7, is cut to the whole number. An empty string, 0,
// null, false or a missing key all give 4370. The string "0" is not in this list: ABadPortFails…
// expects it to fail.
TEST_F(SyncDevice, ReadsThePortByTheRecordsRules)
{
    terminal.add_punch("9", local_time_of(now_), 1);
    const std::pair<Json, std::string> cases[] = {
        {std::to_string(terminal.port()), std::to_string(terminal.port())},
        {Json(static_cast<double>(terminal.port()) + 0.7), std::to_string(terminal.port())},
        {"", "4370"},
        {0, "4370"},
        {nullptr, "4370"},
        {false, "4370"},
    };
    for (const auto& [port, shown] : cases) {
        const CapturedLines run_lines;
        sync_device(context(), api, service.token(), read_device_record(device(port)));
        // The heading comes first, so its port is what the record was read as, whether or not the
        // sync then succeeds.
        ASSERT_FALSE(run_lines.lines().empty());
        EXPECT_EQ(run_lines.lines().front(), "--- Syncing Device: 127.0.0.1:" + shown + " ---")
            << port.dump();
    }
    Json without_port = device();
    without_port.erase("port");
    const CapturedLines run_lines;
    sync_device(context(), api, service.token(), read_device_record(without_port));
    EXPECT_EQ(run_lines.lines().front(), "--- Syncing Device: 127.0.0.1:4370 ---");
}

TEST_F(SyncDevice, ARecordWithoutAnAddressFailsBeforeAnyConnection)
{
    // Each record points at the live terminal in every way but its address.
    terminal.add_punch("9", local_time_of(now_), 1);
    // Copies the live terminal's record and replaces only its address.
    const auto with_address = [&](Json address) {
        Json record = device();
        record["ip_address"] = std::move(address);
        return record;
    };
    Json without_address = device();
    without_address.erase("ip_address");
    const struct
    {
        Json record;
        std::string ip;
        std::string why;
    } cases[] = {
        {without_address, "", "the device record has no ip_address"},
        {with_address(nullptr), "", "the device record has no ip_address"},
        {with_address(""), "", "ip_address is empty"},
        {with_address(2130706433), "2130706433", "ip_address is not text"},
        {with_address(Json::array({"127.0.0.1"})), R"(["127.0.0.1"])", "ip_address is not text"},
        {Json(7), "", "the device record is not a JSON object"},
        {Json("127.0.0.1"), "", "the device record is not a JSON object"},
        {Json(nullptr), "", "the device record is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.dump());
        const CapturedLines run_lines;
        const std::size_t logs_before = service.stored_logs().size();

        sync_device(context(), api, service.token(), read_device_record(c.record));

        const std::string failure = "the terminal's address is missing: " + c.why;
        const auto written = run_lines.lines();
        ASSERT_EQ(written.size(), 2U);
        EXPECT_THAT(written[0], ::testing::StartsWith("--- Syncing Device: " + c.ip + ":"));
        EXPECT_EQ(written[1], "Error during sync " + c.ip + ": " + failure);
        const auto logs = service.stored_logs();
        ASSERT_EQ(logs.size(), logs_before + 1);
        EXPECT_EQ(logs.back().logs, "Sync Error " + c.ip);
        EXPECT_EQ(logs.back().response, failure);
    }
    // No case reaches the terminal, even though the port in each record is the live one.
    EXPECT_EQ(terminal.connections_accepted(), 0U);
    EXPECT_THAT(service.uploads(), IsEmpty());
}

// Bad ports fail that terminal before any connection. The text shown is the string as given, or
// the number's JSON text, for example 2^64 as 1.8446744073709552e+19. Text that is not digits,
// numbers too large, and arrays are "not a whole number". "0", 65536 and −1 are "outside 1 to
// 65535".
TEST_F(SyncDevice, ABadPortFailsThatTerminalBeforeAnyConnection)
{
    const struct
    {
        Json port;
        std::string shown;
        std::string why;
    } cases[] = {
        {"abc", "abc", "not a whole number"},
        {"99999999999999999999", "99999999999999999999", "not a whole number"},
        {Json::parse("18446744073709551616"), "1.8446744073709552e+19", "not a whole number"},
        {1e300, "1e+300", "not a whole number"},
        {Json::array({4370}), "[4370]", "not a whole number"},
        {"0", "0", "outside 1 to 65535"},
        {65536, "65536", "outside 1 to 65535"},
        {-1, "-1", "outside 1 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const CapturedLines run_lines;
        const std::size_t logs_before = service.stored_logs().size();

        sync_device(context(), api, service.token(), read_device_record(device(c.port)));

        const std::string failure = "invalid port " + c.shown + ": " + c.why;
        EXPECT_THAT(run_lines.lines(),
                    ElementsAre("--- Syncing Device: 127.0.0.1:" + c.shown + " ---",
                                "Error during sync 127.0.0.1: " + failure));
        const auto logs = service.stored_logs();
        ASSERT_EQ(logs.size(), logs_before + 1);
        EXPECT_EQ(logs.back().logs, "Sync Error 127.0.0.1");
        EXPECT_EQ(logs.back().response, failure);
    }
    EXPECT_EQ(terminal.connections_accepted(), 0U);
}

// There are eight records: the live terminal, a bad port, a port of 1e30, three values that are
// not objects, a record with no address, and a second live terminal. The six in the middle each
// give an error and an entry, and the run goes on to the last.
TEST_F(SyncDevice, TheAllDevicesRunGoesOnPastRecordsThatCannotBeSynced)
{
    TerminalSimulator third;
    terminal.add_punch("1", local_time_of(now_), 1);
    third.add_punch("3", local_time_of(now_), 1);
    Json bad_port = device("abc");
    bad_port["ip_address"] = "127.0.0.2";
    bad_port["id"] = 2;
    Json huge_port = device(Json::parse("1e30"));
    huge_port["ip_address"] = "127.0.0.3";
    huge_port["id"] = 3;
    Json no_address = device();
    no_address.erase("ip_address");
    no_address["id"] = 4;
    Json last = device(third.port());
    last["id"] = 5;
    service.set_devices(
        Json::array({device(), bad_port, huge_port, 42, nullptr, "127.0.0.1", no_address, last}));

    // One at a time, so that the entries come in the records' order.
    run_sync_process(context(), api, service.token(), 1);

    // Only the first and last records reach their terminals, one connection and one upload each.
    EXPECT_EQ(service.uploads().size(), 2U);
    EXPECT_EQ(terminal.connections_accepted(), 1U);
    EXPECT_EQ(third.connections_accepted(), 1U);
    std::vector<std::string> titles;
    for (const auto& log : service.stored_logs()) {
        titles.push_back(log.logs);
    }
    // Entries come in the records' order because the run goes one record at a time. The four
    // records with no readable address give "Sync Error " with an empty address.
    EXPECT_THAT(titles, ElementsAre("Sync 127.0.0.1 (1 records)", "Sync Error 127.0.0.2",
                                    "Sync Error 127.0.0.3", "Sync Error ", "Sync Error ",
                                    "Sync Error ", "Sync Error ", "Sync 127.0.0.1 (1 records)"));
    const auto written = lines.lines();
    EXPECT_EQ(
        std::count_if(written.begin(), written.end(),
                      [](const std::string& l) { return l.starts_with("Error during sync"); }),
        6);
    // The run's last line comes from the last record's disconnect, so the failures in between did
    // not stop it.
    EXPECT_EQ(written.back(), "Disconnected from 127.0.0.1.");
}

// 200,000 nested arrays in place of the address. The settings answer is expected to be refused,
// naming the 64-level limit, before any terminal is contacted.
TEST_F(SyncDevice, ASettingsAnswerNestedTooDeepIsAMalformedAnswer)
{
    // About 400 KB, deep enough to overflow the stack of a recursive copy or dump.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    service.set_devices(Json::array({device()}));
    service.fail_next(Endpoint::settings, 200,
                      R"({"is_success": true, "data": {"settings": [{"id": 1, "ip_address": )" +
                          deep + "}]}}");

    run_sync_process(context(), api, service.token());

    EXPECT_THAT(lines.lines(),
                ElementsAre("Error fetching settings: the service's answer is not usable JSON "
                            "(status 200): arrays or objects nested deeper than 64 levels"));
    EXPECT_EQ(terminal.connections_accepted(), 0U);
}

// The pages report these shapes as faults; the all-devices run does too, instead of syncing
// nothing without a word.
TEST_F(SyncDevice, ASettingsAnswerOfAnotherShapeEndsTheRunWithItsFault)
{
    // Three 200 answers of the wrong shape: an array at the top, a "data" that is an array, and a
    // "settings" that is an object. Each run ends with one line naming its fault.
    const struct
    {
        const char* body;
        const char* fault;
    } cases[] = {
        {R"([{"id": 1}])", "Server returned an answer that is not a JSON object (Status: 200)"},
        {R"({"is_success": true, "data": [{"id": 1}]})",
         "Server returned a \"data\" that is not a JSON object"},
        {R"({"is_success": true, "data": {"settings": {"id": 1}}})",
         "Server returned a \"settings\" that is not a JSON array"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        service.fail_next(Endpoint::settings, 200, c.body);
        run_sync_process(context(), api, service.token());
        expected.push_back(std::string("Error fetching settings: ") + c.fault);
    }
    // One line per run and nothing else. No terminal is contacted and no entry is written.
    EXPECT_EQ(lines.lines(), expected);
    EXPECT_EQ(terminal.connections_accepted(), 0U);
    EXPECT_TRUE(service.stored_logs().empty());
}

// Two dates that do not exist, 31 February 2024 and 29 February 2023. The simulator stores them,
// but the sync counts them as unreadable records and sends only the valid punch.
TEST_F(SyncDevice, SaysHowManyRecordsItCouldNotRead)
{
    const PunchTime recent = add_seconds(local_time_of(now_), -60);
    terminal.add_punch("1", recent, 1);
    terminal.add_punch("2", PunchTime{2024, 2, 31, 8, 0, 0}, 1); // the packed form can hold it
    terminal.add_punch("3", PunchTime{2023, 2, 29, 8, 0, 0}, 1);

    sync_device(context(), api, service.token(), read_device_record(device()));

    EXPECT_THAT(lines.lines(),
                ElementsAre(heading(), "Connecting to 127.0.0.1...", "Connected! Fetching logs...",
                            "Skipped 2 unreadable records", "Sending 1 logs to server...",
                            "Server Response Code: 200",
                            "Sync Success! Data successfully reached the server.",
                            "Disconnected from 127.0.0.1."));
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync 127.0.0.1 (1 records)");
    EXPECT_THAT(logs[0].response, ::testing::StartsWith("Status: 200 | Response: "));
}

// The simulator sends a reply with a wrong checksum. The sync still uploads, writes exactly one
// warning line tagged with the address, and writes no "Skipped" line.
TEST_F(SyncDevice, WritesTheTerminalClientsWarnings)
{
    terminal.add_punch("1", local_time_of(now_), 1);
    terminal.fail({FaultKind::bad_checksum, 1});

    sync_device(context(), api, service.token(), read_device_record(device()));

    EXPECT_EQ(service.uploads().size(), 1U);
    const auto written = lines.lines();
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [](const std::string& l) {
                                return l.starts_with("Warning 127.0.0.1: ") &&
                                       l.find("wrong checksum") != std::string::npos;
                            }),
              1);
    EXPECT_THAT(written, ::testing::Not(::testing::Contains(::testing::HasSubstr("Skipped"))));
}

// Passing a record runs that device alone. The first request is not for the settings, so the
// account's device list is never fetched.
TEST_F(SyncDevice, RunsTheGivenDeviceWhenOneIsPassed)
{
    terminal.add_punch("1", local_time_of(now_), 1);
    run_sync_process(context(), api, service.token(), read_device_record(device()));
    EXPECT_EQ(service.uploads().size(), 1U);
    EXPECT_THAT(service.requests().front().path, ::testing::Not(HasSubstr("get-machine-setting")));
}

// The all-devices run with several terminals at once gives each the lines and the entry of a
// lone sync; one at a time, each terminal ends before the next begins.
TEST_F(SyncDevice, SyncsAllTerminalsUpToTheParallelismAtOnce)
{
    // Six terminals that each wait 30 ms before replying, run once at a time and once three at a
    // time. The service's uploads and entries carry over from the first pass to the second.
    for (const int parallelism : {1, 3}) {
        SCOPED_TRACE(parallelism);
        std::vector<std::unique_ptr<TerminalSimulator>> terminals;
        Json records = Json::array();
        for (int i = 0; i < 6; ++i) {
            terminals.push_back(std::make_unique<TerminalSimulator>(
                simulator::SimulatorOptions{.reply_delay = 30ms}));
            // The fifth terminal (i == 4) refuses its connection. The other five each hold one
            // punch.
            if (i == 4) {
                terminals.back()->fail({FaultKind::refuse});
            } else {
                terminals.back()->add_punch("1001", local_time_of(now_), 1);
            }
            records.push_back(device(terminals.back()->port()));
            records.back()["id"] = i + 1;
        }
        service.set_devices(records);
        const std::size_t logs_before = service.stored_logs().size();
        const CapturedLines run_lines;

        run_sync_process(context(), api, service.token(), parallelism);

        // Five terminals upload per pass. The upload list is not cleared between passes, so the
        // second pass sees 10.
        EXPECT_EQ(service.uploads().size(),
                  5U * static_cast<std::size_t>(parallelism == 1 ? 1 : 2));
        std::map<std::string, int> entries;
        const auto logs = service.stored_logs();
        for (std::size_t i = logs_before; i < logs.size(); ++i) {
            // The key is the entry's title plus the first 12 characters of its response, for
            // example "Status: 200 " or "connection r". This is enough to tell the two kinds
            // apart.
            ++entries[logs[i].logs + " | " + logs[i].response.substr(0, 12)];
        }
        EXPECT_EQ(entries,
                  (std::map<std::string, int>{{"Sync 127.0.0.1 (1 records) | Status: 200 ", 5},
                                              {"Sync Error 127.0.0.1 | connection r", 1}}));
        const auto written = run_lines.lines();
        std::map<std::string, int> counts;
        for (const std::string& line : written) {
            ++counts[line.starts_with("--- Syncing Device: ") ? "heading" : line];
        }
        EXPECT_EQ(counts["heading"], 6);
        EXPECT_EQ(counts["Connecting to 127.0.0.1..."], 6);
        EXPECT_EQ(counts["Sync Success! Data successfully reached the server."], 5);
        EXPECT_EQ(counts["Disconnected from 127.0.0.1."], 5);
        EXPECT_EQ(counts["Error during sync 127.0.0.1: connection refused"], 1);
        // There are 6 headings and 6 "Connecting" lines. Each of the 5 good terminals adds 5 more
        // lines (connected, sending, status, success, disconnected), and the refused one adds its
        // error: 6 + 6 + 25 + 1 = 38.
        EXPECT_EQ(written.size(), 6U + 6U + 5U * 5U + 1U);
        // Whether the second terminal began before the first one ended.
        const auto second_heading =
            std::find_if(written.begin() + 1, written.end(), [](const std::string& line) {
                return line.starts_with("--- Syncing Device: ");
            });
        // The search starts after the first line, so it finds the second terminal's heading, not
        // the first one's.
        const auto first_end =
            std::find(written.begin(), written.end(), "Disconnected from 127.0.0.1.");
        // The commas split the macro's arguments. It compares "the second heading came before the
        // first disconnect" with "parallelism is above 1", so one at a time the terminals must not
        // overlap, and three at a time they must.
        EXPECT_EQ(second_heading<first_end, parallelism> 1);
    }
}

} // namespace
} // namespace velkora
