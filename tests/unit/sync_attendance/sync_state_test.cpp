// What a sync leaves on this computer: the terminal's state file, against a simulated terminal
// and the fake service (real servers on loopback), and what the card makes of it.
#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "fake_service.h"
#include "main/health_texts.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <fstream>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::Endpoint;
using fake::FakeService;
using simulator::FaultKind;
using simulator::SimulatorOptions;
using simulator::TerminalSimulator;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::CapturedLines;
using testing_support::file_text;
using testing_support::TemporaryFolder;

void create_private_folder_for_test(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

// Fixture for the sync-state tests. Members are built in declaration order, so `folder` comes
// before `context`, which reads its path, and `service` comes before `api`, which takes its base
// URL and CA file. `lines` collects what a run prints, for the tests that check its messages.
class SyncState_ : public ::testing::Test
{
protected:
    // Builds the device record that read_device_record parses, pointing at the simulator on
    // loopback. The default id of 7 matches state()'s default, so a test that syncs `device(sim)`
    // reads that device's file with a bare `state()`.
    Json device(const TerminalSimulator& sim, int id = 7) const
    {
        return Json{
            {"id", id}, {"device_name", "Gate"}, {"ip_address", "127.0.0.1"}, {"port", sim.port()}};
    }
    // Reads the state file of terminal `id` from the "state" folder under the data folder. The
    // tests below show it yields nullopt for a file that is missing, unreadable or not a small
    // regular file.
    std::optional<SyncState> state(int id = 7) const
    {
        return read_state(folder.path() / "state", id);
    }

    TemporaryFolder folder{"velkora-state"};
    // Every run in a test writes under this fresh temporary folder, so no state carries over from
    // one test to the next.
    const RunContext context{.data_folder = folder.path()};
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    CapturedLines lines;
};

// A clean sync with one punch outside the window and 20 inside. The numbers that follow are worked
// from those 21 punches and the simulator's capacity of 100000.
TEST_F(SyncState_, AGoodSyncKeepsItsCountsAndTheTerminalsFacts)
{
    SimulatorOptions options;
    options.serial_number = "A7K1234567";
    options.firmware = "Ver 6.81  Apr 28 2015";
    TerminalSimulator sim(options);
    const auto now = simulator::local_now();
    // Forty days old, so it counts in records_read but falls outside what a sync keeps: 21 read,
    // 20 kept.
    sim.add_punch("1", simulator::add_seconds(now, -40 * 86400), 1); // read, not kept
    for (int i = 0; i < 20; ++i) {
        // For i from 0 to 19 the punches lie 60 s to 19 days and 60 s back, so the 20 kept punches
        // span 19 days.
        sim.add_punch("2", simulator::add_seconds(now, -i * 86400 - 60), 1);
    }

    // `before` is taken ahead of the sync. The check against `before - 1s` leaves room for a start
    // time stored with less precision than system_clock.
    const auto before = std::chrono::system_clock::now();
    sync_device(context, api, service.token(), read_device_record(device(sim)));

    const auto s = state();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->ok);
    EXPECT_EQ(s->error, "");
    EXPECT_GE(s->started_at, before - 1s);
    EXPECT_EQ(s->terminal, "127.0.0.1:" + std::to_string(sim.port()));
    EXPECT_EQ(s->records_read, 21U);
    EXPECT_EQ(s->records_kept, 20U);
    EXPECT_EQ(s->records_uploaded, 20U);
    EXPECT_EQ(s->skipped_unreadable, 0U);
    EXPECT_EQ(s->upload_status, 200);
    // On a good sync the last good time is this run's own start.
    EXPECT_EQ(s->last_ok_at, s->started_at);
    EXPECT_EQ(s->serial_number, "A7K1234567");
    EXPECT_EQ(s->firmware, "Ver 6.81  Apr 28 2015");
    EXPECT_EQ(s->transport, "tcp");
    ASSERT_TRUE(s->clock_offset_seconds.has_value());
    // The simulator runs without an offset here. The terminal reports whole seconds, so the
    // measured offset stays within 2 s of zero.
    EXPECT_LE(std::abs(*s->clock_offset_seconds), 2);
    EXPECT_EQ(s->records, 21U);
    EXPECT_EQ(s->record_capacity, 100000U);
    // Worked: 100000 - 21 = 99979 free records, the 21 read punches all still on the terminal.
    EXPECT_EQ(s->records_free, 100000U - 21U);
    // 20 punches over the last 19 days and a bit.
    ASSERT_TRUE(s->punches_per_day.has_value());
    // 20 punches over 19 days gives 20 / 19 ≈ 1.053 a day.
    EXPECT_NEAR(*s->punches_per_day, 20.0 / 19.0, 0.01);
    // With a near-zero clock offset and a log almost empty, the card shows no health chip at all.
    EXPECT_EQ(health_chips(s, std::chrono::system_clock::now(), 60), std::vector<HealthChip>{});
    EXPECT_THAT(sync_status_line(s, std::chrono::system_clock::now()).text,
                ::testing::MatchesRegex("Last sync [0-9][0-9]:[0-9][0-9] · 20 uploaded · .* s"));

    // Zero-initialised so that `st_mode` holds only what stat fills in.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(state_file(folder.path() / "state", 7).c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits: the state file must be readable and
    // writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(SyncState_, RecordsThatAnOlderTerminalWasReachedOverUdp)
{
    // The UDP simulator checks that the transport the run used is written into the state.
    TerminalSimulator sim(SimulatorOptions{.udp = true});
    sim.add_punch("2", simulator::add_seconds(simulator::local_now(), -60), 1);

    sync_device(context, api, service.token(), read_device_record(device(sim)));

    const auto s = state();
    ASSERT_TRUE(s.has_value());
    // Streaming `error` prints the failure reason if the sync did not end well.
    EXPECT_TRUE(s->ok) << s->error;
    EXPECT_EQ(s->transport, "udp");
}

// A clock 7 min slow gives -420 s. 900 punches in a log of 1000 is 90% full, so both chips appear,
// the clock chip first.
TEST_F(SyncState_, ASlowClockAndANearlyFullLogShowBothChips)
{
    SimulatorOptions options;
    options.clock_offset = -7min;
    options.record_capacity = 1000;
    TerminalSimulator sim(options);
    // The 900 punches are spread over the last 60 days (24h × 60).
    sim.set_punches(simulator::spread_punches(900, simulator::local_now(), 24h * 60));

    sync_device(context, api, service.token(), read_device_record(device(sim)));

    const auto s = state();
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->clock_offset_seconds.has_value());
    // Seven minutes, give or take the rounding of the terminal's whole second.
    EXPECT_NEAR(double(*s->clock_offset_seconds), -420.0, 2.0);
    std::vector<std::string> texts;
    // Keeps only the chip texts, in order, so ElementsAre checks both the texts and their order.
    for (const auto& chip : health_chips(s, std::chrono::system_clock::now(), 60)) {
        texts.push_back(chip.text);
    }
    EXPECT_THAT(texts, ::testing::ElementsAre("Clock 7 min behind",
                                              ::testing::StartsWith("Log 90% full · ~")));
}

// How far `reading` lies from this computer's local clock now, as a terminal clock's offset.
std::chrono::seconds offset_to(const terminal::PunchTime& reading)
{
    // Both readings go through calendar_seconds, so the result is the offset a simulator clock
    // needs to read `reading` at this moment. For example, a reading one hour ahead of now gives
    // +3600 s.
    return std::chrono::seconds(calendar_seconds(reading) -
                                calendar_seconds(simulator::local_now()));
}

// Whole years in an offset, as the texts count them (a year of 365.2425 days).
std::string years_in(std::chrono::seconds offset)
{
    // The sign is dropped and integer division truncates, so 100,000,000 s gives 3 years (3 ×
    // 31,556,952 = 94,670,856). The words "ahead" or "behind" carry the direction.
    return std::to_string(std::abs(offset.count()) / 31'556'952) + " years";
}

std::vector<std::string> chip_texts(const std::vector<HealthChip>& chips)
{
    // Collects each chip's text in order, so the tests compare whole lists rather than single
    // chips.
    std::vector<std::string> texts;
    for (const auto& chip : chips) {
        texts.push_back(chip.text);
    }
    return texts;
}

// A terminal whose clock reads 2099. Punches stamped by that clock are held back as future-dated,
// while one only 23 hours ahead is still uploaded with the hour-old one.
TEST_F(SyncState_, ATerminalClockIn2099HoldsBackThePunchesItDatedThere)
{
    const terminal::PunchTime reading{2099, 6, 1, 9, 0, 0};
    SimulatorOptions options;
    // offset_to is computed just before the simulator is built, so its clock reads `reading` give
    // or take the seconds between the two.
    options.clock_offset = offset_to(reading);
    TerminalSimulator sim(options);
    const auto now = simulator::local_now();
    sim.add_punch("1", simulator::add_seconds(now, -3600), 1);     // before the clock jumped
    sim.add_punch("2", simulator::add_seconds(now, 23 * 3600), 1); // a clock a little ahead
    // These two punches sit a minute and half a minute before the terminal's 2099 reading.
    sim.add_punch("3", simulator::add_seconds(reading, -60), 1);   // stamped by the wrong clock
    sim.add_punch("4", simulator::add_seconds(reading, -30), 1);

    sync_device(context, api, service.token(), read_device_record(device(sim)));

    const std::string years = years_in(options.clock_offset);
    EXPECT_TRUE(lines.contains("Warning 127.0.0.1: the terminal's clock is " + years +
                               " ahead; its punch times are wrong"));
    EXPECT_TRUE(lines.contains("Held back 2 punches dated in the future: the terminal's clock is " +
                               years + " ahead"));
    // A single upload holding only users 1 and 2 shows both 2099 punches were left out of the
    // request.
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1U);
    ASSERT_EQ(uploads[0]["logs"].size(), 2U);
    EXPECT_EQ(uploads[0]["logs"][0]["user_id"], "1");
    EXPECT_EQ(uploads[0]["logs"][1]["user_id"], "2");
    const auto s = state();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->ok) << s->error;
    EXPECT_EQ(s->records_read, 4U);
    // Worked: 4 read = 2 kept + 2 held back.
    EXPECT_EQ(s->records_kept, 2U);
    EXPECT_EQ(s->records_held_back, 2U);
    const auto now_here = std::chrono::system_clock::now();
    const auto chips = health_chips(s, now_here, 60);
    // The clock chip is the only one shown. Its detail, asserted next, names both the wrong times
    // and the held-back count.
    EXPECT_EQ(chip_texts(chips), std::vector<std::string>{"Clock " + years + " ahead"});
    ASSERT_FALSE(chips.empty());
    EXPECT_THAT(chips[0].detail, HasSubstr("Its punch times are wrong"));
    EXPECT_THAT(chips[0].detail, HasSubstr("held back 2 punches dated in the future"));
    EXPECT_THAT(sync_status_line(s, now_here).detail,
                HasSubstr("Held back 2 punches dated in the future."));
}

// A clock reset to 2000 is reported as behind. Punches dated in the past are not held back: the
// two stamped in 2000 are not uploaded, and no "Held back" line appears.
TEST_F(SyncState_, ATerminalClockResetTo2000IsNamedInTheRunAndOnTheCard)
{
    const terminal::PunchTime reading{2000, 1, 1, 0, 30, 0};
    SimulatorOptions options;
    options.clock_offset = offset_to(reading);
    TerminalSimulator sim(options);
    sim.add_punch("1", simulator::add_seconds(simulator::local_now(), -3600), 1); // before the cut
    // 1500 s before 00:30:00 is 00:05:00 on the terminal's reset day, and 600 s before is
    // 00:20:00.
    sim.add_punch("2", simulator::add_seconds(reading, -1500), 1); // today's, stamped 2000
    sim.add_punch("3", simulator::add_seconds(reading, -600), 1);

    sync_device(context, api, service.token(), read_device_record(device(sim)));

    EXPECT_TRUE(lines.contains("Warning 127.0.0.1: the terminal's clock is " +
                               years_in(options.clock_offset) +
                               " behind; its punch times are wrong"));
    EXPECT_THAT(lines.lines(), ::testing::Not(::testing::Contains(HasSubstr("Held back"))));
    ASSERT_EQ(service.uploads().size(), 1U);
    // Only punch "1", an hour old by this computer's clock, is in the upload.
    EXPECT_EQ(service.uploads()[0]["logs"].size(), 1U);
    const auto s = state();
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->clock_offset_seconds.has_value());
    // The stored offset agrees with the configured one within 2 s, the rounding of the terminal's
    // whole seconds.
    EXPECT_NEAR(double(*s->clock_offset_seconds), double(options.clock_offset.count()), 2.0);
    EXPECT_EQ(s->records_held_back, 0U);
    const auto chips = health_chips(s, std::chrono::system_clock::now(), 60);
    EXPECT_EQ(chip_texts(chips),
              std::vector<std::string>{"Clock " + years_in(options.clock_offset) + " behind"});
    ASSERT_FALSE(chips.empty());
    EXPECT_THAT(chips[0].detail,
                HasSubstr("Its punch times are wrong, so punches may be missing from the service"));
}

// A refused connection after a good sync. The terminal is never reached, so its serial number and
// facts_at are carried from the earlier state, along with the last good time.
TEST_F(SyncState_, AFailedSyncKeepsTheFactsAndTheLastGoodSyncOfTheOneBefore)
{
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    const auto good = state();
    ASSERT_TRUE(good && good->ok);

    // The fault stays in force for the second sync, which then cannot connect.
    sim.fail({FaultKind::refuse});
    sync_device(context, api, service.token(), read_device_record(device(sim)));

    const auto failed = state();
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->error, "connection refused");
    EXPECT_EQ(failed->records_uploaded, 0U);
    // No upload was attempted, so no HTTP status is recorded.
    EXPECT_EQ(failed->upload_status, std::nullopt);
    EXPECT_EQ(failed->last_ok_at, good->started_at);
    EXPECT_EQ(failed->serial_number, good->serial_number);
    EXPECT_EQ(failed->facts_at, good->facts_at);
    EXPECT_THAT(sync_status_line(failed, std::chrono::system_clock::now()).text,
                ::testing::MatchesRegex("Last sync failed [0-9:]+: connection refused"));
}

// Four devices, each with its own id and so its own state file, each fail a different way. The
// checks show a state is written even when the record's port is invalid.
TEST_F(SyncState_, EveryWayOfFailingIsRecorded)
{
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    // Only the next upload fails with 500. Device 1's punch is kept but not uploaded.
    service.fail_next(Endpoint::upload, 500, "oops");
    sync_device(context, api, service.token(), read_device_record(device(sim, 1)));
    // The fault stays set, so device 2's sync sees the terminal refuse to send its records.
    sim.fail({FaultKind::reject_prepare});
    sim.add_punch("2", simulator::local_now(), 1);
    sync_device(context, api, service.token(), read_device_record(device(sim, 2)));
    Json bad_port = device(sim, 3);
    // A port given as text is rejected before any connection, and the error names the bad value.
    bad_port["port"] = "abc";
    sync_device(context, api, service.token(), read_device_record(bad_port));
    Json outside = device(sim, 4);
    // 70000 lies outside the 1 to 65535 range of a TCP or UDP port.
    outside["port"] = 70000;
    sync_device(context, api, service.token(), read_device_record(outside));

    const auto rejected = state(1);
    ASSERT_TRUE(rejected.has_value());
    EXPECT_FALSE(rejected->ok);
    EXPECT_EQ(rejected->upload_status, 500);
    EXPECT_EQ(rejected->records_kept, 1U);
    EXPECT_EQ(rejected->records_uploaded, 0U);
    EXPECT_EQ(rejected->error, "the service answered the upload with status 500");
    const auto refused_table = state(2);
    ASSERT_TRUE(refused_table.has_value());
    EXPECT_EQ(refused_table->error, "the terminal refused to send its attendance records");
    ASSERT_TRUE(state(3).has_value());
    EXPECT_THAT(state(3)->error, HasSubstr("invalid port abc"));
    ASSERT_TRUE(state(4).has_value());
    EXPECT_EQ(state(4)->error, "invalid port 70000: outside 1 to 65535");
}

TEST_F(SyncState_, AnUnreadableStateIsAbsentAndReplaced)
{
    const auto path = state_file(folder.path() / "state", 7);
    std::filesystem::create_directories(path.parent_path());
    // Each text is invalid in a different way. The list covers empty, cut-off JSON, a non-object,
    // a mistyped start time, an unknown outcome, a negative count, history that is not an array or
    // whose entry lacks fields, a nonexistent calendar day, and a span that ends before it starts.
    const char* broken[] = {
        "",
        "{",
        "[]",
        R"({"started_at_ms": "soon"})",
        R"({"started_at_ms": 1, "duration_ms": 2, "outcome": "maybe"})",
        R"({"started_at_ms": 1, "duration_ms": 2, "outcome": "ok", "users": -4})",
        R"({"started_at_ms": 1, "duration_ms": 2, "outcome": "ok", "history": {}})",
        R"({"started_at_ms": 1, "duration_ms": 2, "outcome": "ok", "history": [{"outcome": "ok"}]})",
        R"({"started_at_ms": 1, "duration_ms": 2, "outcome": "ok",
            "sent_spans": [["2026-02-30 00:00:00", "2026-03-01 00:00:00"]]})",
        R"({"started_at_ms": 1, "duration_ms": 2, "outcome": "ok",
            "sent_spans": [["2026-03-02 00:00:00", "2026-03-01 00:00:00"]]})"};
    for (const char* text : broken) {
        // Truncating on each round leaves only the current text in the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(state(), std::nullopt) << text;
    }
    TerminalSimulator sim;
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    // After the broken files, a real sync writes a good state over the last one.
    ASSERT_TRUE(state().has_value());
    EXPECT_TRUE(state()->ok);
}

// read_state on another thread, given up on after a wide bound: a read that hangs fails the
// test instead of stalling it.
std::optional<std::optional<SyncState>> read_within(const std::filesystem::path& folder, int id,
                                                    std::chrono::seconds bound)
{
    // The promise is shared with the thread, so if the wait gives up the detached thread still has
    // a live promise to set. The outer nullopt means the read did not end within `bound`;
    // otherwise the value is read_state's own result. The path is copied into the thread because
    // it may outlive the caller.
    auto result = std::make_shared<std::promise<std::optional<SyncState>>>();
    auto answer = result->get_future();
    std::thread([result, folder, id] { result->set_value(read_state(folder, id)); }).detach();
    if (answer.wait_for(bound) != std::future_status::ready) {
        return std::nullopt;
    }
    return answer.get();
}

// Each entry planted at the state path must read as absent and must not hang the read. A FIFO and
// a link to /dev/zero would otherwise block or never end. Afterwards a small regular file is read
// normally.
TEST_F(SyncState_, AStateFileThatIsNoSmallRegularFileOfTheUsersCountsAsAbsent)
{
    const auto folder_path = folder.path() / "state";
    create_private_folder_for_test(folder_path);
    const auto path = state_file(folder_path, 7);
    SyncState good;
    good.ok = true;
    good.terminal = "10.0.0.5:4370";
    const std::string good_text = state_to_json(good).dump();
    auto huge = state_to_json(good);
    // Two MiB of 'x' keeps the JSON valid, so only the file's size can make it absent.
    huge["firmware"] = std::string(2 * 1024 * 1024, 'x'); // a valid state of 2 MB
    // The link's target holds a valid state, so only the link itself makes the read fail.
    const auto elsewhere = folder.write("elsewhere.json", good_text);

    struct Case
    {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a valid state of 2 MB", [&] { folder.write("state/terminal-7.json", huge.dump()); }},
        {"a link to a valid state", [&] { std::filesystem::create_symlink(elsewhere, path); }},
        {"a folder", [&] { std::filesystem::create_directory(path); }},
    };
    for (const auto& c : cases) {
        // Clears the previous case's entry, a folder included. For a symbolic link, remove_all
        // removes the link, not its target.
        std::filesystem::remove_all(path);
        c.plant();
        // Sixty seconds is only a bound against hanging; a normal read is far quicker.
        const auto read = read_within(folder_path, 7, 60s);
        if (!read) {
            ADD_FAILURE() << c.what << ": the read did not end";
            continue;
        }
        EXPECT_EQ(*read, std::nullopt) << c.what;
    }
    std::filesystem::remove_all(path);
    folder.write("state/terminal-7.json", good_text);
    // Comparing with `good` checks every field survived the write and read, which needs
    // SyncState's equality.
    EXPECT_EQ(state(), good) << "the user's own small file is read";
}

// A symbolic link sits where terminal 7's state file goes. Both syncs still upload, the link and
// its target stay untouched, and the "Left alone" line appears exactly once across the two runs.
TEST_F(SyncState_, APlantedLinkIsLeftAloneAndTheSyncGoesOnSayingSoOnce)
{
    const auto folder_path = folder.path() / "state";
    create_private_folder_for_test(folder_path);
    const auto target = folder.write("target.txt", "not to be touched");
    std::filesystem::create_symlink(target, state_file(folder_path, 7));
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);

    sync_device(context, api, service.token(), read_device_record(device(sim)));
    sync_device(context, api, service.token(), read_device_record(device(sim)));

    EXPECT_EQ(service.uploads().size(), 2U);
    EXPECT_EQ(file_text(target), "not to be touched");
    EXPECT_TRUE(std::filesystem::is_symlink(state_file(folder_path, 7)));
    const auto written = lines.lines();
    // Counts exact matches of the line, so a second copy from the second run would fail the check.
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [&](const std::string& line) {
                                return line ==
                                       "Left alone: " + state_file(folder_path, 7).string() +
                                           " (it is a symbolic link); this run goes on "
                                           "without it.";
                            }),
              1)
        << ::testing::PrintToString(written);
}

// The state folder itself is a link to another temporary folder. Nothing may be written through
// it, and the run names the folder it left alone.
TEST_F(SyncState_, AStateFolderThatIsALinkIsNotWrittenThrough)
{
    const TemporaryFolder other{"velkora-state-elsewhere"};
    std::filesystem::create_symlink(other.path(), folder.path() / "state");
    TerminalSimulator sim;

    sync_device(context, api, service.token(), read_device_record(device(sim)));

    // An empty target folder shows no state file was created through the link.
    EXPECT_TRUE(std::filesystem::is_empty(other.path()));
    EXPECT_TRUE(lines.contains("Left alone: " + (folder.path() / "state").string() +
                               " (it is a symbolic link); this run goes on without it."))
        << ::testing::PrintToString(lines.lines());
}

TEST_F(SyncState_, AFolderThatCannotBeWrittenNeverStopsASync)
{
    // A regular file takes the place of the state folder. The upload must still succeed, and the
    // run says why it left the path alone.
    std::ofstream(folder.path() / "state") << "a file where the folder should be";
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);

    sync_device(context, api, service.token(), read_device_record(device(sim)));

    EXPECT_EQ(service.uploads().size(), 1U);
    EXPECT_TRUE(lines.contains("Sync Success! Data successfully reached the server."));
    EXPECT_TRUE(lines.contains("Left alone: " + (folder.path() / "state").string() +
                               " (it is not a folder); this run goes on without it."))
        << ::testing::PrintToString(lines.lines());
}

// Sets most fields to values other than their defaults, so a field lost or mistyped in the JSON
// breaks equality.
TEST_F(SyncState_, RoundTripsThroughItsJson)
{
    SyncState s;
    // The millisecond count has a nonzero millisecond part, so a start time stored only to the
    // second would not compare equal.
    s.started_at = std::chrono::system_clock::time_point(1'765'873'801'123ms);
    s.duration = 431ms;
    s.ok = false;
    s.error = "connection refused";
    s.terminal = "10.0.0.5:4370";
    s.terminal_name = "Front Door";
    s.records_read = 5;
    s.upload_status = 502;
    s.last_ok_at = s.started_at - 1h;
    s.facts_at = s.started_at - 2h;
    s.serial_number = "X";
    s.transport = "udp";
    s.clock_offset_seconds = -420;
    s.records_free = 10;
    s.punches_per_day = 12.5;
    // Two history entries in start order, each with its start, outcome, record count and duration.
    s.history = {{s.started_at - 1h, true, 12, 900ms}, {s.started_at, false, 0, 431ms}};
    s.sent_spans = {{{2026, 1, 1}, {2026, 1, 31, 23, 59, 59}}, {{2026, 3, 1}, {2026, 3, 2}}};
    s.unsent = UnsentGap{{2025, 11, 2, 8}, {2025, 12, 1, 9, 30}, 412};
    s.good_serial_number = "B2";
    s.replaced = ReplacedTerminal{"B2", "A1", s.started_at - 48h};
    // Dumping to text and parsing back covers the written form, not just the in-memory Json.
    EXPECT_EQ(state_from_json(Json::parse(state_to_json(s).dump())), s);
    s.ok = true;
    s.error.clear();
    EXPECT_EQ(state_from_json(state_to_json(s)), s);
    // A state only the operator's actions wrote records no sync.
    s.synced = false;
    s.ok = false;
    EXPECT_EQ(state_to_json(s)["outcome"], "none");
    EXPECT_EQ(state_from_json(state_to_json(s)), s);
}

// An older file with no history or sent spans is still read. Then twelve syncs, the last failing,
// leave a history of sync_history_size entries in start order, ending with the failed run.
TEST_F(SyncState_, KeepsTheLastTenSyncsAndReadsFilesFromBeforeTheHistory)
{
    const auto path = state_file(folder.path() / "state", 7);
    std::filesystem::create_directories(path.parent_path());
    const std::string older = R"({"started_at_ms": 1765873801123, "duration_ms": 431,
        "outcome": "ok", "terminal": "10.0.0.5:4370", "records_uploaded": 3,
        "last_ok_at_ms": 1765873801123, "serial_number": "X"})";
    std::ofstream(path, std::ios::binary) << older;
    const auto read = state();
    ASSERT_TRUE(read.has_value());
    // A file without "history" reads as an empty history rather than as unreadable.
    EXPECT_TRUE(read->history.empty());
    // Its last good sync sent the 30 days before it.
    const auto last_ok = std::chrono::system_clock::time_point(1765873801123ms);
    // The missing sent spans are derived from the last good sync: one span from 30 days before it
    // to it, in local calendar time.
    EXPECT_EQ(read->sent_spans,
              (std::vector<SentSpan>{{local_calendar_time(last_ok - std::chrono::days(30)),
                                      local_calendar_time(last_ok)}}));
    EXPECT_EQ(read->serial_number, "X");

    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    // The same punch stays on the terminal, so each of the 11 good syncs sends one record.
    for (int i = 0; i < 11; ++i) {
        sync_device(context, api, service.token(), read_device_record(device(sim)));
    }
    service.fail_next(Endpoint::upload, 500, "oops");
    sync_device(context, api, service.token(), read_device_record(device(sim)));

    const auto after = state();
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->history.size(), sync_history_size);
    EXPECT_TRUE(after->history.front().ok);
    EXPECT_EQ(after->history.front().records_sent, 1U);
    EXPECT_FALSE(after->history.back().ok);
    EXPECT_EQ(after->history.back().records_sent, 0U);
    // The newest history entry matches the state's own start and duration.
    EXPECT_EQ(after->history.back().started_at, after->started_at);
    EXPECT_EQ(after->history.back().duration, after->duration);
    EXPECT_TRUE(
        std::is_sorted(after->history.begin(), after->history.end(),
                       [](const auto& a, const auto& b) { return a.started_at < b.started_at; }));
    // The keys of the files before the history keep their meaning.
    const Json written = Json::parse(file_text(path));
    EXPECT_EQ(written["outcome"], "error");
    // The simulator's default serial replaces "X" once a sync reaches it.
    EXPECT_EQ(written["serial_number"], "SIM0000000001");
    EXPECT_EQ(written["history"].size(), sync_history_size);
}

// A good sync records its window of about 30 days as sent. The first, with no punches, and the
// second give overlapping windows that merge into one span, and a failed sync leaves the spans as
// they were.
TEST_F(SyncState_, AGoodSyncRecordsItsWindowAsSent)
{
    TerminalSimulator sim;
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    sim.add_punch("1", simulator::local_now(), 1);
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    const auto sent = state();
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->sent_spans.size(), 1U);
    const auto span_seconds =
        calendar_seconds(sent->sent_spans[0].to) - calendar_seconds(sent->sent_spans[0].from);
    // The bounds allow an hour either way, since local calendar times across 30 days can differ
    // from 30 × 86400 s where the local offset changes. The extra 60 s covers the time between the
    // two syncs.
    EXPECT_GE(span_seconds, 30 * 86400 - 3600);
    EXPECT_LE(span_seconds, 30 * 86400 + 3600 + 60);

    service.fail_next(Endpoint::upload, 500, "oops");
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    EXPECT_EQ(state()->sent_spans, sent->sent_spans);
}

// A state file as the release before sent spans wrote it.
std::string earlier_release_state(int port, std::optional<std::chrono::system_clock::time_point> ok)
{
    // With no good sync given, the run it describes failed two days ago and records no last good
    // time.
    const auto at = ok.value_or(std::chrono::system_clock::now() - std::chrono::days(2));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    // The file has no sent_spans and no history, so the reader must derive the spans from
    // last_ok_at_ms.
    Json json{{"started_at_ms", ms.count()},
              {"duration_ms", 812},
              {"outcome", ok ? "ok" : "error"},
              {"terminal", "127.0.0.1:" + std::to_string(port)},
              {"records_read", 4},
              {"records_kept", ok ? 2 : 0},
              {"records_uploaded", ok ? 2 : 0},
              {"skipped_unreadable", 0},
              {"records_held_back", 0},
              {"serial_number", "SIM0000000001"}};
    // Only a good run records an HTTP status and a last good time. A failed one records its error
    // instead.
    if (ok) {
        json["upload_status"] = 200;
        json["last_ok_at_ms"] = ms.count();
    } else {
        json["error"] = "connection refused";
    }
    return json.dump(4);
}

// After an upgrade the last good sync of a state the release before wrote ends what was sent:
// a break longer than the window since then leaves a gap, found as for a state this release
// wrote; a shorter one leaves none, and a terminal that was never synced well has its first
// sync here.
TEST_F(SyncState_, AStateFromTheReleaseBeforeSentSpansKeepsTheGapOfALongBreak)
{
    // Worked per case. A 45-day break gives a derived span of 75 to 45 days ago, so the 50-day
    // punch counts as sent. The window covers the last 30 days, leaving the 40- and 35-day punches
    // unsent: 2. A 10-day break gives a span of 40 to 10 days ago, which meets the window, so
    // there is no gap. Never synced well leaves three punches older than 30 days.
    const auto now = std::chrono::system_clock::now();
    const auto local = simulator::local_now();
    TerminalSimulator sim;
    sim.add_punch("1001", simulator::add_seconds(local, -50 * 86400), 1); // sent back then
    sim.add_punch("1002", simulator::add_seconds(local, -40 * 86400), 1); // in the break
    sim.add_punch("1003", simulator::add_seconds(local, -35 * 86400), 1); // in the break
    sim.add_punch("1004", simulator::add_seconds(local, -3600), 1);
    const auto day_of = [](std::chrono::system_clock::time_point at) {
        return calendar_text(local_calendar_time(at)).substr(0, 10);
    };
    const auto window_day = day_of(now - std::chrono::days(30));
    const std::string older_line = "The terminal at 127.0.0.1 holds 3 punches older than the "
                                   "last 30 days: to send them, use Send punches from a period";
    struct Case
    {
        const char* name;
        std::optional<std::chrono::system_clock::time_point> last_ok;
        std::optional<std::size_t> unsent;
        std::string line; ///< the line the sync adds about older punches; empty: none
    };
    const std::vector<Case> cases{
        {"a break of 45 days", now - std::chrono::days(45), 2,
         "Found 2 punches from " + day_of(now - std::chrono::days(45)) + " to " + window_day +
             " that were never sent: use Send punches from a period"},
        {"a break of 10 days", now - std::chrono::days(10), std::nullopt, ""},
        {"never synced well", std::nullopt, std::nullopt, older_line},
    };
    create_private_folder_for_test(folder.path() / "state");
    // Each case gets its own id, so each reads a separate state file planted just before its sync.
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::ofstream(state_file(folder.path() / "state", id), std::ios::binary)
            << earlier_release_state(sim.port(), c.last_ok);
        // Remembers how many lines came before, so only this case's lines are checked after they
        // are erased.
        const auto before = lines.lines().size();
        sync_device(context, api, service.token(), read_device_record(device(sim, id)));

        auto said = lines.lines();
        said.erase(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(before));
        // Lines about older punches start with one of these two openings. At most one of either
        // kind must appear.
        const auto about_older = std::count_if(said.begin(), said.end(), [](const auto& line) {
            return line.starts_with("Found ") || line.starts_with("The terminal at ");
        });
        EXPECT_EQ(about_older, c.line.empty() ? 0 : 1) << ::testing::PrintToString(said);
        if (!c.line.empty()) {
            EXPECT_TRUE(std::find(said.begin(), said.end(), c.line) != said.end())
                << ::testing::PrintToString(said);
        }
        const auto s = state(id);
        ASSERT_TRUE(s && s->ok);
        EXPECT_EQ(s->unsent ? std::optional(s->unsent->punches) : std::nullopt, c.unsent);
        // The third argument is passed as nullopt here; the chip checked is the unsent one.
        const auto chips = health_chips(s, std::chrono::system_clock::now(), std::nullopt);
        EXPECT_EQ(chips.size(), c.unsent ? 1U : 0U);
        if (c.unsent) {
            EXPECT_EQ(chips.front().text, "2 punches never sent");
        }
    }
}

// A terminal whose table stays short of its count: what it sent is delivered, the run says how
// many it reported and sent, and the state, the history and the card call the sync incomplete
// until a sync reads the whole table.
TEST_F(SyncState_, ATableThatStaysShortOfTheCountIsSentAndRecordedIncomplete)
{
    // Three punches at three, two and one hours back. The short_table fault makes the terminal
    // report 3 records but send 2.
    TerminalSimulator sim;
    const auto local = simulator::local_now();
    for (int i = 0; i < 3; ++i) {
        sim.add_punch(std::to_string(1001 + i), simulator::add_seconds(local, -3600 * (3 - i)), 1);
    }
    sim.fail({FaultKind::short_table, 1});
    sync_device(context, api, service.token(), read_device_record(device(sim)));

    EXPECT_TRUE(lines.contains("Warning 127.0.0.1: the terminal reported 3 records but sent 2"))
        << ::testing::PrintToString(lines.lines());
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0]["logs"].size(), 2U);
    const auto s = state();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->ok) << s->error;
    // The sync counts as ok, since what arrived was uploaded, yet incomplete, with 1 record
    // missing.
    EXPECT_TRUE(incomplete(*s));
    EXPECT_EQ(s->records_missing, 1U);
    EXPECT_EQ(s->records_uploaded, 2U);
    // An incomplete sync still sets the last good time to its own start.
    EXPECT_EQ(s->last_ok_at, s->started_at);
    const auto path = state_file(folder.path() / "state", 7);
    const Json written = Json::parse(file_text(path));
    EXPECT_EQ(written["outcome"], "incomplete");
    EXPECT_EQ(written["records_missing"], 1);
    EXPECT_EQ(written["history"].back()["outcome"], "incomplete");
    const StatusLine line = sync_status_line(s, std::chrono::system_clock::now());
    EXPECT_THAT(line.text,
                ::testing::MatchesRegex(
                    "Last sync incomplete [0-9][0-9]:[0-9][0-9] · 2 uploaded · 1 missing"));
    // The status line counts as failed while the table is short, though the state's ok is true.
    EXPECT_TRUE(line.failed);
    EXPECT_THAT(line.detail,
                HasSubstr("the terminal sent 1 record fewer than it reported (2 of 3)"));

    // Clearing the faults lets the next sync read the whole table, and the outcome goes back to
    // "ok".
    sim.fail({});
    sync_device(context, api, service.token(), read_device_record(device(sim)));
    const auto whole = state();
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(incomplete(*whole));
    EXPECT_EQ(whole->records_uploaded, 3U);
    EXPECT_EQ(Json::parse(file_text(path))["outcome"], "ok");
    EXPECT_THAT(sync_status_line(whole, std::chrono::system_clock::now()).text,
                ::testing::MatchesRegex("Last sync [0-9][0-9]:[0-9][0-9] · 3 uploaded · .* s"));
}

TEST(SentSpans, MergeWhereTheyOverlapOrTouchAndStayApartElsewhere)
{
    using terminal::PunchTime;
    // Spans are kept sorted by start. The first two additions stay apart because a month lies
    // between them, and January comes first though added second.
    SyncState s;
    add_sent_span(s, PunchTime{2026, 3, 1}, PunchTime{2026, 3, 31, 23, 59, 59});
    add_sent_span(s, PunchTime{2026, 1, 1}, PunchTime{2026, 1, 31, 23, 59, 59});
    ASSERT_EQ(s.sent_spans.size(), 2U);
    EXPECT_EQ(s.sent_spans[0].from, (PunchTime{2026, 1, 1}));
    // February touches January's end and March's start one second either side, so all three merge
    // into one span.
    add_sent_span(s, PunchTime{2026, 2, 1}, PunchTime{2026, 2, 28, 23, 59, 59});
    ASSERT_EQ(s.sent_spans.size(), 1U);
    EXPECT_EQ(s.sent_spans[0],
              (SentSpan{PunchTime{2026, 1, 1}, PunchTime{2026, 3, 31, 23, 59, 59}}));
    // An overlap extends the span's end to 2 April.
    add_sent_span(s, PunchTime{2026, 3, 10}, PunchTime{2026, 4, 2});
    EXPECT_EQ(s.sent_spans[0], (SentSpan{PunchTime{2026, 1, 1}, PunchTime{2026, 4, 2}}));

    // Each half-day span is 12 hours from the next, so none merge. With sent_span_limit + 5 of
    // them plus the merged span, the oldest are dropped and the newest stays last.
    for (int day = 1; day <= int(sent_span_limit) + 5; ++day) {
        add_sent_span(s, PunchTime{2027, 1, day}, PunchTime{2027, 1, day, 12});
    }
    ASSERT_EQ(s.sent_spans.size(), sent_span_limit);
    EXPECT_EQ(s.sent_spans.back().from, (PunchTime{2027, 1, int(sent_span_limit) + 5}));
}

TEST(CalendarText, ReadsBackOnlyWhatItWrites)
{
    // The format is zero-padded "YYYY-MM-DD HH:MM:SS", and reading it back gives the same time.
    EXPECT_EQ(calendar_text(terminal::PunchTime{2024, 2, 29, 23, 59, 59}), "2024-02-29 23:59:59");
    EXPECT_EQ(calendar_time("2024-02-29 23:59:59"), (terminal::PunchTime{2024, 2, 29, 23, 59, 59}));
    // Rejected are a 29 February outside a leap year, hour 24, an unpadded month, a 'T' separator,
    // a non-digit, empty text and a date with no time.
    for (const char* bad : {"2023-02-29 00:00:00", "2024-02-29 24:00:00", "2024-2-29 00:00:00",
                            "2024-02-29T00:00:00", "2024-02-29 00:00:0x", "", "2024-02-29"}) {
        EXPECT_EQ(calendar_time(bad), std::nullopt) << bad;
    }
}

TEST_F(SyncState_, TheTokenNeverReachesTheStateOrTheLogSink)
{
    std::vector<std::string> logged;
    // The sink captures `logged` by reference and must be detached before the vector goes out of
    // scope.
    attach_log_sink([&logged](std::string_view terminal, std::string_view text) {
        logged.push_back(std::string(terminal) + " " + std::string(text));
    });
    TerminalSimulator sim;
    sim.add_punch("1", simulator::local_now(), 1);
    // A service that echoes the token back in its answer: the diagnostic line then holds it.
    service.fail_next(Endpoint::upload, 500, "bad token " + service.token());

    sync_device(context, api, service.token(), read_device_record(device(sim)));
    // Detaches the sink right after the sync, so later logging never reaches the captured vector.
    attach_log_sink({});

    // Standard output still shows the service's answer as it came, token included.
    EXPECT_TRUE(lines.contains("Sync Failed! Server returned: bad token " + service.token()))
        << "standard output stays as it was";
    ASSERT_FALSE(logged.empty());
    // Every sink line starts with the device id and terminal address, and none carries the token.
    for (const auto& line : logged) {
        EXPECT_THAT(line, Not(HasSubstr(service.token())));
        EXPECT_THAT(line,
                    ::testing::StartsWith("#7 127.0.0.1:" + std::to_string(sim.port()) + " "));
    }
    // The token inside the echoed answer is replaced with "[hidden]".
    EXPECT_THAT(logged, ::testing::Contains("#7 127.0.0.1:" + std::to_string(sim.port()) +
                                            " Sync Failed! Server returned: bad token [hidden]"));
    // The state file, which stores the error, holds no copy of the token either.
    EXPECT_THAT(file_text(state_file(folder.path() / "state", 7)), Not(HasSubstr(service.token())));
}

} // namespace
} // namespace velkora
