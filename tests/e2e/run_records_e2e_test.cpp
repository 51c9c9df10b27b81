// What the real executable records of a run that a peer or the disk spoils: a failure always
// reaches the terminal's state and the log file as plain text, an id that names two terminals is
// refused where the operator sees it, and --details keeps its standard output to the document.
#include "headless_scene.h"
#include "main/health_texts.h"
#include "sync_attendance/sync_state.h"

#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::e2e {
namespace {

namespace fs = std::filesystem;
using fake::Endpoint;
using fake::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr long long device_id = 7;

class RunRecordsE2e : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { use_private_key_folder(keys_.path()); }

    void SetUp() override
    {
        scene_.terminal.add_punch("1001", simulator::add_seconds(simulator::local_now(), -3600), 1);
        scene_.service.set_devices(
            Json::array({terminal_record(device_id, scene_.terminal.port())}));
        scene_.write_config();
    }

    [[nodiscard]] std::string log_text() const
    {
        return testing_support::file_text(scene_.folder.path() / "logs" / "velkora.log");
    }
    [[nodiscard]] std::optional<SyncState> state() const
    {
        return read_state(scene_.folder.path() / "state", device_id);
    }

    static inline testing_support::TemporaryFolder keys_{"velkora-e2e-keys"};
    HeadlessScene scene_;
};

// A proxy's Latin-1 error page with terminal escapes in answer to the settings request, after a
// good sync: the failed run replaces the good one on the card, and the page reaches the log file
// and the state as plain, valid text; nothing is said on standard output.
TEST_F(RunRecordsE2e, AFailedRunQuotingALatin1PageIsAlwaysRecorded)
{
    const auto good = scene_.run_device(device_id);
    ASSERT_EQ(good.result.exit_status, 0);
    ASSERT_TRUE(state().has_value());
    ASSERT_TRUE(state()->ok);
    scene_.service.fail_always(
        Endpoint::settings,
        Fault::status(502, "<html>\x1B]0;owned\x07\x1B[2JErreur r\xE9seau\x9B</html>"));

    const auto failed = scene_.run_device(device_id);

    EXPECT_EQ(failed.result.exit_status, 0);
    EXPECT_EQ(failed.result.standard_output, "");
    EXPECT_EQ(failed.result.error_output, "");
    const std::string cause = "the service answered the settings request with status 502: "
                              "<html>\\x1B]0;owned\\x07\\x1B[2JErreur r\xEF\xBF\xBDseau"
                              "\xEF\xBF\xBD</html>";
    const auto kept = state();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->ok);
    EXPECT_EQ(kept->error, cause);
    EXPECT_TRUE(kept->last_ok_at.has_value());
    EXPECT_TRUE(sync_status_line(kept, std::chrono::system_clock::now()).failed);
    const std::string log = log_text();
    EXPECT_TRUE(testing_support::plain_lines(log)) << log;
    EXPECT_THAT(log, HasSubstr("[#7] " + cause + "\n"));
}

// An account that gives id 7 to two terminals: the run refuses, says so on standard output, in
// the log file and on the card, and reaches neither terminal.
TEST_F(RunRecordsE2e, AnIdListedForTwoTerminalsIsRefusedWhereTheOperatorSeesIt)
{
    Json second = terminal_record(device_id, scene_.terminal.port());
    second["ip_address"] = "127.0.0.2";
    scene_.service.set_devices(
        Json::array({terminal_record(device_id, scene_.terminal.port()), second}));

    const auto run = scene_.run_device(device_id);

    const std::string refusal = "the account lists device id 7 twice (127.0.0.1, 127.0.0.2)";
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.standard_output, "Error: " + refusal + "\n");
    EXPECT_EQ(run.result.error_output, "");
    EXPECT_THAT(log_text(), HasSubstr("[#7] Error: " + refusal + "\n"));
    const auto kept = state();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->ok);
    EXPECT_EQ(kept->error, refusal);
    EXPECT_THAT(sync_status_line(kept, std::chrono::system_clock::now()).text,
                HasSubstr("the account lists device id 7 twice"));
    EXPECT_EQ(scene_.terminal.connections_accepted(), 0U);
    EXPECT_TRUE(scene_.service.uploads().empty());
}

// --details with a state file that is left alone: standard output is the JSON document alone,
// which says why in "left_alone"; the note itself goes to standard error.
TEST_F(RunRecordsE2e, DetailsKeepStandardOutputToTheDocumentWhenTheStateIsLeftAlone)
{
    const auto good = scene_.run_device(device_id);
    ASSERT_EQ(good.result.exit_status, 0);
    const fs::path file = state_file(scene_.folder.path() / "state", device_id);
    const fs::path kept_aside = scene_.folder.path() / "good-state.json";
    fs::rename(file, kept_aside);
    const struct
    {
        const char* name;
        std::function<void()> plant;
        const char* problem;
    } cases[] = {
        {"too large",
         [&] {
             std::ofstream(file) << std::string(max_state_file_bytes + 1, ' ');
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         },
         "larger than"},
        {"a link to a good state", [&] { fs::create_symlink(kept_aside, file); }, "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        c.plant();

        const auto run = scene_.run({"--device-id", "7", "--details"});

        EXPECT_EQ(run.result.exit_status, 0);
        Json details;
        ASSERT_NO_THROW(details = Json::parse(run.result.standard_output))
            << run.result.standard_output;
        ASSERT_TRUE(details["left_alone"].is_string()) << details.dump();
        const std::string note = details["left_alone"].get<std::string>();
        EXPECT_THAT(note, StartsWith("Left alone: "));
        EXPECT_THAT(note, HasSubstr("terminal-7.json"));
        EXPECT_THAT(note, HasSubstr(c.problem));
        EXPECT_EQ(run.result.error_output, note + "\n");
        EXPECT_TRUE(details["last_sync"].is_null());
    }
    fs::remove(file);
    fs::rename(kept_aside, file);
    const auto run = scene_.run({"--device-id", "7", "--details"});
    EXPECT_EQ(run.result.error_output, "");
    EXPECT_TRUE(Json::parse(run.result.standard_output)["left_alone"].is_null());
}

} // namespace
} // namespace velkora::e2e
