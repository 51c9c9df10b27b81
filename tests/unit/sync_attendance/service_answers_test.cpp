// What a sync makes of the service's answers, against a simulated terminal and the fake service
// (real servers on loopback): the lines, the activity-log entry, the state and the card.
#include "api_service/api_service.h"
#include "fake_service.h"
#include "main/health_texts.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using fake::Fault;
using simulator::TerminalSimulator;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::CapturedLines;
using testing_support::TemporaryFolder;

class ServiceAnswers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            terminal.add_punch("9", simulator::add_seconds(simulator::local_now(), -600 * i), 1);
        }
    }
    Json device() const
    {
        return Json{{"id", 7}, {"ip_address", "127.0.0.1"}, {"port", terminal.port()}};
    }
    std::optional<SyncState> state() const { return read_state(folder.path() / "state", 7); }

    TemporaryFolder folder{"velkora-answers"};
    const RunContext context{.data_folder = folder.path()};
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    TerminalSimulator terminal;
};

// Every 2xx is an accepted upload: the line of success, the count on the card; anything else
// is a failure that names its status.
TEST_F(ServiceAnswers, AnyUploadStatusFrom200To299IsAccepted)
{
    const struct
    {
        int status;
        bool accepted;
    } cases[] = {{200, true}, {201, true},  {202, true},  {204, true},
                 {299, true}, {300, false}, {401, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service.fail_next(Endpoint::upload, c.status == 204 ? Fault::empty_body(204)
                                                            : Fault::status(c.status, "answer"));
        const CapturedLines lines;

        sync_device(context, api, service.token(), read_device_record(device()));

        EXPECT_EQ(lines.contains("Sync Success! Data successfully reached the server."),
                  c.accepted);
        EXPECT_EQ(lines.contains("Server Response Code: " + std::to_string(c.status)), true);
        const auto kept = state();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->ok, c.accepted);
        EXPECT_EQ(kept->upload_status, c.status);
        EXPECT_EQ(kept->records_uploaded, c.accepted ? 3U : 0U);
        const StatusLine card = sync_status_line(kept, std::chrono::system_clock::now());
        EXPECT_EQ(card.failed, !c.accepted) << card.text;
        EXPECT_THAT(card.text, c.accepted ? HasSubstr("3 uploaded")
                                          : HasSubstr("status " + std::to_string(c.status)));
    }
}

// An error page of 3 MiB with line breaks: each line stays one line of at most 2,000 characters
// of it, the entry's detail holds at most 10,000, and both say how large the page was.
TEST_F(ServiceAnswers, AHugeErrorPageIsCutInTheLinesAndTheEntry)
{
    std::string page;
    while (page.size() < 3U * 1024 * 1024) {
        page += "<p>Internal error</p>\nForged: line\n";
    }
    page.resize(3U * 1024 * 1024);
    service.fail_next(Endpoint::upload, Fault::status(500, page));
    const CapturedLines lines;

    sync_device(context, api, service.token(), read_device_record(device()));

    const std::string note = "… (3145728 bytes in all)";
    const auto written = lines.lines();
    const auto failed = std::find_if(written.begin(), written.end(), [](const std::string& line) {
        return line.starts_with("Sync Failed! Server returned: ");
    });
    ASSERT_NE(failed, written.end());
    EXPECT_TRUE(failed->ends_with(note)) << failed->substr(failed->size() - 60);
    EXPECT_THAT(*failed, Not(HasSubstr("\n")));
    EXPECT_THAT(*failed, HasSubstr("<p>Internal error</p>\\nForged: line\\n"));
    EXPECT_LT(failed->size(), 2'300U);
    const auto stored = service.stored_logs();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].response, "Status: 500 | Response: " + page.substr(0, 10'000) + note);
}

// The sync's entry refused by the service: a Log Error line, while the punches, which the
// service took, still count as sent.
TEST_F(ServiceAnswers, AnEntryTheServiceRefusesIsWrittenAsALogError)
{
    service.fail_next(Endpoint::store_log, 401, R"({"message":"Unauthenticated."})");
    const CapturedLines lines;

    sync_device(context, api, service.token(), read_device_record(device()));

    EXPECT_THAT(lines.lines(), Contains("Log Error: the service answered status 401"));
    EXPECT_TRUE(lines.contains("Sync Success! Data successfully reached the server."));
    EXPECT_EQ(service.uploads().size(), 1U);
}

// Sync All with an expired sign-in, or any other refusal, ends like a malformed answer
// instead of syncing an empty list without a word.
TEST_F(ServiceAnswers, SyncAllEndsWithTheSettingsStatusWhenItIsNot2xx)
{
    service.set_devices(Json::array({device()}));
    for (const int status : {401, 403, 500}) {
        SCOPED_TRACE(status);
        service.fail_next(Endpoint::settings, status, R"({"message":"Unauthenticated."})");
        const CapturedLines lines;

        run_sync_process(context, api, service.token());

        EXPECT_THAT(lines.lines(), ElementsAre("Error fetching settings: the service answered "
                                               "status " +
                                               std::to_string(status)));
    }
    EXPECT_EQ(terminal.connections_accepted(), 0U);
    EXPECT_TRUE(service.stored_logs().empty());
}

// A 2xx whose envelope says no: the punches were not taken. The sync fails with the service's
// message, the entry says so, the card shows the failure and no span counts as sent; any other
// body of a 2xx stays an accepted upload.
TEST_F(ServiceAnswers, An2xxWhoseEnvelopeSaysNoIsARefusal)
{
    const struct
    {
        int status;
        std::string body;
        std::string refusal; // empty: accepted
    } cases[] = {
        {200, R"({"is_success":false,"message":"rejected"})",
         "the service refused the punches: rejected"},
        {201, R"({"is_success":0})", "the service refused the punches: no message given"},
        {200, R"({"is_success":true,"message":"stored"})", ""},
        {200, R"({"status":"stored"})", ""},
        {200, "rejected", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::filesystem::remove_all(folder.path() / "state");
        service.fail_next(Endpoint::upload, c.status, c.body);
        const auto entries_before = service.stored_logs().size();
        const CapturedLines lines;

        sync_device(context, api, service.token(), read_device_record(device()));

        const auto written = lines.lines();
        const auto stored = service.stored_logs();
        ASSERT_EQ(stored.size(), entries_before + 1);
        const auto kept = state();
        ASSERT_TRUE(kept.has_value());
        const StatusLine card = sync_status_line(kept, std::chrono::system_clock::now());
        if (c.refusal.empty()) {
            EXPECT_TRUE(lines.contains("Sync Success! Data successfully reached the server."));
            EXPECT_EQ(stored.back().logs, "Sync 127.0.0.1 (3 records)");
            EXPECT_TRUE(kept->ok);
            EXPECT_FALSE(kept->sent_spans.empty());
            continue;
        }
        const std::string code = "Server Response Code: " + std::to_string(c.status);
        const auto at = std::find(written.begin(), written.end(), code);
        ASSERT_NE(at, written.end());
        EXPECT_THAT(std::vector<std::string>(at, written.end()),
                    ElementsAre(code, "Error during sync 127.0.0.1: " + c.refusal,
                                "Disconnected from 127.0.0.1."));
        EXPECT_EQ(stored.back().logs, "Sync Error 127.0.0.1");
        EXPECT_EQ(stored.back().response, c.refusal);
        EXPECT_FALSE(kept->ok);
        EXPECT_EQ(kept->error, c.refusal);
        EXPECT_EQ(kept->records_uploaded, 0U);
        EXPECT_TRUE(kept->sent_spans.empty());
        EXPECT_TRUE(card.failed);
        EXPECT_THAT(card.text, HasSubstr("the service refused the punches"));
    }
}

// Sync All with an id the account gives to two terminals: the others are synced, and that id
// is said once and recorded in its state for its card, with no connection to either terminal.
TEST_F(ServiceAnswers, SyncAllSyncsTheOthersAndReportsAnIdListedForTwoTerminals)
{
    TerminalSimulator second;
    TerminalSimulator other;
    other.add_punch("5", simulator::local_now(), 1);
    Json twin = device();
    twin["ip_address"] = "127.0.0.2";
    twin["port"] = second.port();
    Json eight = device();
    eight["id"] = 8;
    eight["port"] = other.port();
    service.set_devices(Json::array({device(), eight, twin}));
    const CapturedLines lines;

    run_sync_process(context, api, service.token(), 1);

    const std::string refusal = "the account lists device id 7 twice (127.0.0.1, 127.0.0.2)";
    const auto written = lines.lines();
    EXPECT_EQ(std::count(written.begin(), written.end(), "Error: " + refusal), 1);
    EXPECT_TRUE(lines.contains("Sync Success! Data successfully reached the server."));
    EXPECT_EQ(terminal.connections_accepted(), 0U);
    EXPECT_EQ(second.connections_accepted(), 0U);
    EXPECT_EQ(other.connections_accepted(), 1U);
    EXPECT_EQ(service.uploads().size(), 1U);
    const auto kept = state();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->ok);
    EXPECT_EQ(kept->error, refusal);
    EXPECT_THAT(sync_status_line(kept, std::chrono::system_clock::now()).text,
                HasSubstr("the account lists device id 7 twice"));
    ASSERT_TRUE(read_state(folder.path() / "state", 8).has_value());
    EXPECT_TRUE(read_state(folder.path() / "state", 8)->ok);
}

} // namespace
} // namespace velkora
