// The sync against terminals whose tables are awkward to read: stray bytes after user ids,
// empty ids, reordered datagrams, and tables that fit no record layout. Real servers on loopback.
#include "api_service/api_service.h"
#include "fake_service.h"
#include "sync_attendance/sync_attendance.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using simulator::Fault;
using simulator::FaultKind;
using simulator::SimulatorOptions;
using simulator::TerminalSimulator;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::CapturedLines;

Json device_at(int port)
{
    return Json{{"id", 1}, {"device_name", "Gate"}, {"ip_address", "127.0.0.1"}, {"port", port}};
}

class SyncTerminalTable : public ::testing::Test
{
protected:
    const RunContext context; // keeps no files
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    CapturedLines lines;
};

// 300 punches of the last 20 days in 40-byte records, 2 % with stray bytes after the NUL of the
// user id and 5 % with an empty user id: every punch is sent once, nothing is skipped.
TEST_F(SyncTerminalTable, SendsEveryPunchWhateverFollowsTheUserIds)
{
    struct Case
    {
        const char* name;
        SimulatorOptions options;
        Fault fault;
    };
    const std::vector<Case> cases{
        {"TCP", {.junk_after_user_id = 50}, {}},
        // Datagram 9: the third DATA fragment of the one chunk (after the connect, three facts,
        // the counts, the descriptor and PREPARE_DATA), sent after the fourth.
        {"UDP, reordered fragments",
         {.udp = true, .junk_after_user_id = 50},
         {FaultKind::reorder_datagrams, 9}},
    };
    auto punches = simulator::spread_punches(300, simulator::local_now(), 24h * 20);
    for (std::size_t i = 0; i < punches.size(); ++i) {
        if (i % 20 == 7) {
            punches[i].user_id.clear();
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSimulator terminal(c.options);
        terminal.set_punches(punches);
        terminal.fail(c.fault);
        const std::size_t uploads_before = service.uploads().size();

        sync_device(context, api, service.token(), read_device_record(device_at(terminal.port())));

        const auto uploads = service.uploads();
        ASSERT_EQ(uploads.size(), uploads_before + 1);
        const Json& logs = uploads.back()["logs"];
        ASSERT_EQ(logs.size(), 300U);
        std::size_t empty_ids = 0;
        for (std::size_t i = 0; i < logs.size(); ++i) {
            EXPECT_EQ(logs[i]["user_id"], punches[i].user_id) << i;
            empty_ids += punches[i].user_id.empty() ? 1 : 0;
        }
        EXPECT_EQ(empty_ids, 15U);
        const auto written = lines.lines();
        EXPECT_THAT(written, Contains("Sending 300 logs to server..."));
        EXPECT_THAT(written, Contains("Sync Success! Data successfully reached the server."));
        EXPECT_THAT(written, Not(Contains(HasSubstr("Skipped"))));
    }
}

// A table that fits no record layout for the count the terminal reported (asked twice) fails
// the sync with a line that says so; nothing is sent and nothing claims success.
TEST_F(SyncTerminalTable, ATableThatFitsNoLayoutFailsTheSync)
{
    TerminalSimulator terminal;
    std::vector<std::uint8_t> records(12000, 0x41);
    terminal.set_raw_records(records, 400);

    sync_device(context, api, service.token(), read_device_record(device_at(terminal.port())));

    EXPECT_TRUE(service.uploads().empty());
    const std::string failure = "unknown attendance record format: 12000 record bytes do not "
                                "hold the 400 records the terminal reported";
    const auto written = lines.lines();
    EXPECT_THAT(written, Contains("Error during sync 127.0.0.1: " + failure));
    EXPECT_THAT(written, Not(Contains(HasSubstr("Sync Success"))));
    EXPECT_THAT(written, Not(Contains(HasSubstr("No logs found"))));
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync Error 127.0.0.1");
    EXPECT_EQ(logs[0].response, failure);
    const auto commands = terminal.command_log();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 50), 2) << "the count is asked again";
}

// A table whose size matches the count but none of whose records can be read sends nothing, so
// the sync fails rather than ending as if the terminal held no punches.
TEST_F(SyncTerminalTable, ATableOfOnlyUnreadableRecordsFailsTheSync)
{
    TerminalSimulator terminal;
    std::vector<std::uint8_t> records(300 * 40, 0xFF);
    terminal.set_raw_records(records, 300);

    sync_device(context, api, service.token(), read_device_record(device_at(terminal.port())));

    EXPECT_TRUE(service.uploads().empty());
    const std::string failure = "none of the 300 records the terminal holds could be read";
    const auto written = lines.lines();
    EXPECT_THAT(written, Contains("Skipped 300 unreadable records"));
    EXPECT_THAT(written, Contains("Error during sync 127.0.0.1: " + failure));
    EXPECT_THAT(written, Not(Contains(HasSubstr("No logs found"))));
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync Error 127.0.0.1");
}

} // namespace
} // namespace velkora
