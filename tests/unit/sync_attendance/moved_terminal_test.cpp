// A terminal that took another address on its network is found by its serial number: the rule
// of which networks may be looked at (a table, nothing sent), the look itself over
// 127.0.0.0/24, and the sync that goes where the terminal is now. Every simulator listens on
// 127.0.0.x; nothing leaves the loopback network.
#include "api_service/api_service.h"
#include "fake_service.h"
#include "platform/file_lock.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "sync_attendance/terminal_search.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using simulator::SimulatorOptions;
using simulator::TerminalSimulator;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::CapturedLines;
using testing_support::TemporaryFolder;

TEST(LookRange, OnlyPrivateAndLoopbackNetworksAreEverLookedAround)
{
    struct Case
    {
        const char* address;
        const char* range; ///< empty: never looked around
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.0/24"},
        {"10.255.255.254", "10.255.255.0/24"},
        {"172.16.0.9", "172.16.0.0/24"},
        {"172.31.200.9", "172.31.200.0/24"},
        {"172.15.255.9", ""},
        {"172.32.0.9", ""},
        {"192.168.1.20", "192.168.1.0/24"},
        {"192.169.1.20", ""},
        {"192.167.1.20", ""},
        {"127.0.0.1", "127.0.0.0/24"},
        {"127.5.6.7", "127.5.6.0/24"},
        {"8.8.8.8", ""},
        {"11.0.0.1", ""},
        {"100.64.0.1", ""},
        {"169.254.1.1", ""},
        {"0.0.0.0", ""},
        {"255.255.255.255", ""},
        {"224.0.0.1", ""},
        // Anything but four plain numbers is no address to look around.
        {"192.168.1", ""},
        {"192.168.1.20.5", ""},
        {"192.168.01.20", ""},
        {"192.168.1.256", ""},
        {"192.168.1.-1", ""},
        {"192.168.1.+1", ""},
        {" 192.168.1.20", ""},
        {"192.168.1.20 ", ""},
        {"192.168..20", ""},
        {"127.1", ""},
        {"localhost", ""},
        {"::1", ""},
        {"::ffff:192.168.1.20", ""},
        {"", ""},
    };
    // An absent range compares as the empty text, matching the cases marked empty.
    for (const Case& c : cases) {
        const auto range = search::range_around(c.address);
        EXPECT_EQ(range ? range->text() : std::string(), c.range) << c.address;
    }
}

// parse_range takes only the exact text of a /24 that starts at .0 on a lookable network. Host
// bits, other prefixes, a missing prefix, a public network, a trailing blank and a leading zero
// are all refused.
TEST(LookRange, RangesAreWrittenAsAWhole24OfALookableNetwork)
{
    EXPECT_EQ(search::parse_range("192.168.7.0/24")->text(), "192.168.7.0/24");
    EXPECT_EQ(search::parse_range("127.0.0.0/24")->text(), "127.0.0.0/24");
    for (const char* refused : {"192.168.7.1/24", "192.168.7.0/16", "192.168.7.0", "8.8.8.0/24",
                                "192.168.7.0/24 ", "192.168.7.0/024", "/24", ""}) {
        EXPECT_FALSE(search::parse_range(refused).has_value()) << refused;
    }
}

// Hosts run from .1 to .254, leaving out the network and broadcast addresses, 254 in all. Naming
// an address removes it, leaving 253.
TEST(LookRange, TheHostsOfARangeStayInsideItAndLeaveOutTheOneAlreadyTried)
{
    const auto range = *search::parse_range("10.1.2.0/24");
    const auto all = range.hosts();
    ASSERT_EQ(all.size(), 254U);
    EXPECT_EQ(all.front(), "10.1.2.1");
    EXPECT_EQ(all.back(), "10.1.2.254");
    const auto others = range.hosts("10.1.2.9");
    EXPECT_EQ(others.size(), 253U);
    EXPECT_THAT(others, Not(Contains("10.1.2.9")));
    EXPECT_THAT(others, Each(StartsWith("10.1.2.")));
}

TEST(MovedState, AFindingIsKeptAndOneNamingNoAddressToLookAroundIsDropped)
{
    SyncState state;
    // A fixed instant keeps the comparison independent of the clock.
    state.started_at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    state.ok = true;
    state.moved = MovedTerminal{"192.168.1.57", "192.168.1.41", "A7K1", state.started_at};
    state.last_look_at = state.started_at;
    const Json json = state_to_json(state);
    // state_to_json and state_from_json must round-trip every field, including the finding and
    // last_look_at.
    EXPECT_EQ(state_from_json(json), state);

    // A moved address that cannot be looked around (a public one, a host name, an empty text or a
    // number) is dropped on reading. The rest of the state, last_look_at included, still loads.
    for (const Json& address : {Json("8.8.8.8"), Json("terminal.example"), Json(""), Json(5)}) {
        Json planted = json;
        planted["moved"]["address"] = address;
        const auto read = state_from_json(planted);
        ASSERT_TRUE(read.has_value()) << address.dump();
        EXPECT_FALSE(read->moved.has_value()) << address.dump();
        EXPECT_EQ(read->last_look_at, state.last_look_at);
    }
}

// Simulators on 127.0.0.x sharing one port, as terminals of one network do.
class Network
{
public:
    // The first simulator starts with port 0, and its reported port is kept for the rest, so the
    // look can use one port for every address.
    TerminalSimulator& start(const std::string& address, const std::string& serial,
                             std::optional<std::uint32_t> key = std::nullopt)
    {
        SimulatorOptions options;
        options.address = address;
        options.port = port_;
        options.serial_number = serial;
        options.comm_key = key;
        // Kept in sims_ so each simulator lives, and listens, until stop_all or the end of the
        // test.
        sims_.push_back(std::make_unique<TerminalSimulator>(options));
        port_ = sims_.back()->port();
        return *sims_.back();
    }
    // Destroys every simulator, so references that start returned no longer refer to anything.
    void stop_all() { sims_.clear(); }
    [[nodiscard]] int port() const { return port_; }

private:
    int port_ = 0;
    std::vector<std::unique_ptr<TerminalSimulator>> sims_;
};

TEST(TerminalLook, FindsTheTerminalsOfTheRangeAndAsksThemOnlyWhoTheyAre)
{
    Network network;
    auto& first = network.start("127.0.0.61", "SERIAL-61");
    auto& second = network.start("127.0.0.62", "SERIAL-62");
    auto& locked = network.start("127.0.0.63", "SERIAL-63");
    auto& keyed = network.start("127.0.0.64", "SERIAL-64", 45);
    TemporaryFolder folder{"velkora-look"};
    // Taking the lock file that a sync of .63 on this port would use makes the look count .63 as
    // busy instead of connecting to it.
    const auto held =
        platform::lock_file(folder.path() / terminal_lock_name("127.0.0.63", network.port()), 0ms);
    ASSERT_TRUE(held);

    const auto result = search::look_for_terminals(
        search::LookRequest{.range = *search::parse_range("127.0.0.0/24"),
                            .port = network.port(),
                            .except = "127.0.0.61",
                            .lock_folder = folder.path()});

    ASSERT_EQ(result.found.size(), 2U);
    EXPECT_EQ(result.found[0].address, "127.0.0.62");
    EXPECT_EQ(result.found[0].serial_number, "SERIAL-62");
    EXPECT_EQ(result.found[1].address, "127.0.0.64");
    EXPECT_TRUE(result.found[1].needs_key);
    EXPECT_FALSE(result.found[1].serial_number.has_value());
    EXPECT_EQ(result.skipped_busy, 1U);
    // Every host but the one left out is counted once: 254 less .61 gives 253.
    EXPECT_EQ(result.asked + result.skipped_busy + result.not_asked, 253U);
    // The one left out and the one being synced were not touched; the keyed one was not
    // given a key; the others heard the connect, the serial question and the exit only.
    EXPECT_EQ(first.connections_accepted(), 0U);
    EXPECT_EQ(locked.connections_accepted(), 0U);
    EXPECT_THAT(keyed.command_log(), Not(Contains(1102)));
    EXPECT_THAT(second.command_log(), ElementsAre(1000, 11, 1001));
    EXPECT_EQ(second.most_sessions_at_once(), 1U);
    // Bounded by its own clock at ten seconds; the margin is for a busy machine.
    EXPECT_LT(result.took, 60s);
}

// With no time at all, none of the 254 hosts is asked, and the simulator sees no connection.
TEST(TerminalLook, ALookWhoseTimeIsUpAsksNobody)
{
    Network network;
    auto& sim = network.start("127.0.0.65", "SERIAL-65");
    const auto result = search::look_for_terminals(
        search::LookRequest{.range = *search::parse_range("127.0.0.0/24"),
                            .port = network.port(),
                            .limits = search::LookLimits{.whole = 0ms}});
    EXPECT_THAT(result.found, IsEmpty());
    // not_asked counts all 254 because no address was left out.
    EXPECT_EQ(result.not_asked, 254U);
    EXPECT_EQ(sim.connections_accepted(), 0U);
}

// Setting serial_only to false adds firmware, platform, and user and record counts, while still
// using only read-only commands.
TEST(TerminalLook, TheFullQuestionTellsFirmwarePlatformAndCounts)
{
    Network network;
    auto& sim = network.start("127.0.0.66", "SERIAL-66");
    sim.add_punch("5", simulator::local_now(), 1);
    sim.add_punch("6", simulator::local_now(), 1);
    const auto result = search::look_for_terminals(
        search::LookRequest{.range = *search::parse_range("127.0.0.0/24"),
                            .port = network.port(),
                            .serial_only = false});
    ASSERT_EQ(result.found.size(), 1U);
    const auto& found = result.found[0];
    EXPECT_EQ(found.serial_number, "SERIAL-66");
    EXPECT_EQ(found.firmware, "Ver 6.60 Sim");
    EXPECT_EQ(found.platform, "ZSIM_TFT");
    EXPECT_EQ(found.users, 2U);
    EXPECT_EQ(found.records, 2U);
    EXPECT_THAT(sim.command_log(), Each(::testing::Truly(simulator::is_read_only_command)));
}

// Syncs of terminals that moved, with the state, locks and log of a data folder.
class MovedTerminal_ : public ::testing::Test
{
protected:
    // Builds the record as the service would send it, with the network's shared port.
    [[nodiscard]] DeviceRecord device(long long id, const std::string& address) const
    {
        return read_device_record(Json{{"id", id},
                                       {"device_name", "Gate"},
                                       {"ip_address", address},
                                       {"port", network.port()}});
    }
    // Copies the context so leave to look applies to this run only. Each sync reads and writes the
    // terminal's state in the data folder.
    void sync(long long id, const std::string& address, bool may_look)
    {
        RunContext run = context;
        run.look_for_moved_terminals = may_look;
        sync_device(run, api, service.token(), device(id, address));
    }
    [[nodiscard]] SyncState state(long long id) const
    {
        // A terminal with no state yet reads as a default SyncState.
        return read_state(context.state_folder(), id).value_or(SyncState{});
    }
    // The user ids of every punch uploaded since `from`.
    [[nodiscard]] std::vector<std::string> uploaded_users(std::size_t from = 0) const
    {
        std::vector<std::string> users;
        const auto uploads = service.uploads();
        // Starts at index from, so uploads of earlier runs can be skipped.
        for (std::size_t i = from; i < uploads.size(); ++i) {
            for (const Json& item : uploads[i].at("logs")) {
                users.push_back(item.at("user_id").get<std::string>());
            }
        }
        return users;
    }
    [[nodiscard]] bool any_line_has(const std::string& part) const
    {
        // True if any captured line holds part anywhere in it, for messages whose ending varies.
        const auto all = lines.lines();
        return std::any_of(all.begin(), all.end(), [&part](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    TemporaryFolder folder{"velkora-moved"};
    RunContext context{.data_folder = folder.path(), .lock_wait = 1s};
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    Network network;
    CapturedLines lines;
};

// The first run at .71 records serial MOVE-71. The simulator then reappears at .72 with the same
// serial, so a run allowed to look finds it there, uploads only the new punch and remembers both
// addresses.
TEST_F(MovedTerminal_, AMovedTerminalIsSyncedWhereItAnswersAndTheNextRunGoesStraightThere)
{
    network.start("127.0.0.71", "MOVE-71").add_punch("1", simulator::local_now(), 1);
    sync(1, "127.0.0.71", false);
    ASSERT_TRUE(state(1).ok) << state(1).error;
    network.stop_all();
    auto& moved = network.start("127.0.0.72", "MOVE-71");
    moved.add_punch("2", simulator::local_now(), 1);

    sync(1, "127.0.0.71", true);

    EXPECT_TRUE(lines.contains("Warning 127.0.0.71: terminal MOVE-71 now answers at 127.0.0.72; "
                               "synced there. Change its address on the service."));
    EXPECT_TRUE(any_line_has("Looked for terminal MOVE-71 on 127.0.0.0/24: found at 127.0.0.72"));
    // Upload 0 came from the first run, so from index 1 only punch 2 remains.
    EXPECT_THAT(uploaded_users(1), ElementsAre("2"));
    auto s = state(1);
    EXPECT_TRUE(s.ok) << s.error;
    ASSERT_TRUE(s.moved.has_value());
    EXPECT_EQ(s.moved->address, "127.0.0.72");
    EXPECT_EQ(s.moved->service_address, "127.0.0.71");
    EXPECT_EQ(s.moved->serial_number, "MOVE-71");

    // A scheduled run, which may not look, goes to the found address first.
    const auto looks_before = lines.lines().size();
    sync(1, "127.0.0.71", false);
    const auto after = lines.lines();
    // No line starts with Looked, because the remembered address is tried first and no search is
    // needed.
    EXPECT_FALSE(std::any_of(after.begin() + long(looks_before), after.end(),
                             [](const std::string& line) { return line.starts_with("Looked"); }));
    EXPECT_TRUE(state(1).ok) << state(1).error;
    EXPECT_THAT(uploaded_users(2), ElementsAre("2"));
    EXPECT_TRUE(state(1).moved.has_value());

    // Once the service gives the new address, the finding is settled.
    sync(1, "127.0.0.72", false);
    EXPECT_TRUE(state(1).ok);
    EXPECT_FALSE(state(1).moved.has_value());
}

// After a finding, the terminal is back at .73, the service's address, and a run there clears the
// finding.
TEST_F(MovedTerminal_, AFindingIsDroppedWhenTheTerminalAnswersAtTheServicesAddressAgain)
{
    network.start("127.0.0.73", "BACK-73");
    sync(1, "127.0.0.73", false);
    network.stop_all();
    network.start("127.0.0.74", "BACK-73");
    sync(1, "127.0.0.73", true);
    ASSERT_TRUE(state(1).moved.has_value());
    network.stop_all();
    network.start("127.0.0.73", "BACK-73");

    sync(1, "127.0.0.73", false);

    const auto s = state(1);
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_FALSE(s.moved.has_value());
}

// The service's address moves to .85, neither the old nor the found one, and the terminal answers
// there, so the finding is cleared.
TEST_F(MovedTerminal_, AFindingIsDroppedWhenTheServiceGivesYetAnotherAddress)
{
    network.start("127.0.0.83", "THIRD-83");
    sync(1, "127.0.0.83", false);
    network.stop_all();
    network.start("127.0.0.84", "THIRD-83");
    sync(1, "127.0.0.83", true);
    ASSERT_TRUE(state(1).moved.has_value());
    network.stop_all();
    network.start("127.0.0.85", "THIRD-83");

    sync(1, "127.0.0.85", false);

    const auto s = state(1);
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_FALSE(s.moved.has_value());
}

// Each terminal is matched by its serial. After the swap, each sync looks, finds its own serial at
// the other's address and uploads only its own punch, and neither terminal is taken for a replaced
// one.
TEST_F(MovedTerminal_, TwoTerminalsThatSwappedAddressesAreEachSyncedWhereTheyAreNow)
{
    network.start("127.0.0.75", "SWAP-A");
    network.start("127.0.0.76", "SWAP-B");
    sync(1, "127.0.0.75", false);
    sync(2, "127.0.0.76", false);
    ASSERT_EQ(state(1).good_serial_number, "SWAP-A");
    ASSERT_EQ(state(2).good_serial_number, "SWAP-B");
    network.stop_all();
    network.start("127.0.0.76", "SWAP-A").add_punch("A", simulator::local_now(), 1);
    network.start("127.0.0.75", "SWAP-B").add_punch("B", simulator::local_now(), 1);
    const auto uploads_before = service.uploads().size();

    sync(1, "127.0.0.75", true);
    EXPECT_THAT(uploaded_users(uploads_before), ElementsAre("A"));
    sync(2, "127.0.0.76", true);
    EXPECT_THAT(uploaded_users(uploads_before), ElementsAre("A", "B"));

    EXPECT_EQ(state(1).moved->address, "127.0.0.76");
    EXPECT_EQ(state(2).moved->address, "127.0.0.75");
    EXPECT_EQ(state(1).serial_number, "SWAP-A");
    // serial_number stays each terminal's own, showing that neither sync took the other terminal's
    // identity.
    EXPECT_EQ(state(2).serial_number, "SWAP-B");
    EXPECT_FALSE(state(1).replaced.has_value());
    EXPECT_FALSE(state(2).replaced.has_value());
}

// A terminal with another serial at the new address is only asked who it is. The run fails with
// the connect error and the search result joined, stores no finding and uploads nothing.
TEST_F(MovedTerminal_, ATerminalWithAnotherSerialAtTheNewAddressIsNotUsed)
{
    network.start("127.0.0.77", "MINE-77");
    sync(1, "127.0.0.77", false);
    network.stop_all();
    auto& stranger = network.start("127.0.0.78", "OTHER-78");
    stranger.add_punch("9", simulator::local_now(), 1);
    const auto uploads_before = service.uploads().size();

    sync(1, "127.0.0.77", true);

    const auto s = state(1);
    EXPECT_FALSE(s.ok);
    EXPECT_THAT(s.error, HasSubstr("connection refused"));
    EXPECT_THAT(s.error, HasSubstr("; not found on 127.0.0.0/24"));
    EXPECT_FALSE(s.moved.has_value());
    EXPECT_EQ(service.uploads().size(), uploads_before);
    EXPECT_THAT(stranger.command_log(), ElementsAre(1000, 11, 1001));
    EXPECT_TRUE(any_line_has("Error during sync 127.0.0.77: "));
}

// A terminal that wants a communication key is reported in the error, and the look never sends it
// a key.
TEST_F(MovedTerminal_, ATerminalAskingForItsKeyIsReportedAndNotGuessedAt)
{
    network.start("127.0.0.79", "KEYED-79");
    sync(1, "127.0.0.79", false);
    network.stop_all();
    auto& keyed = network.start("127.0.0.80", "KEYED-79", 45);

    sync(1, "127.0.0.79", true);

    const auto s = state(1);
    EXPECT_FALSE(s.ok);
    EXPECT_THAT(s.error,
                HasSubstr("not found on 127.0.0.0/24; 127.0.0.80 asks for its communication key"));
    EXPECT_THAT(keyed.command_log(), Not(Contains(1102)));
    EXPECT_FALSE(s.moved.has_value());
}

// Leave to look decides whether a failed connect turns into a search, and searches are spaced at
// least an hour apart.
TEST_F(MovedTerminal_, WithoutLeaveToLookTheSyncFailsAsBeforeAndLooksAtMostHourly)
{
    network.start("127.0.0.81", "HOURLY-81");
    sync(1, "127.0.0.81", false);
    network.stop_all();
    auto& elsewhere = network.start("127.0.0.82", "SOMEONE-ELSE");

    sync(1, "127.0.0.81", false);
    // Without leave, the error is exactly the connect failure, with nothing added.
    EXPECT_EQ(state(1).error, "connection refused");
    EXPECT_EQ(elsewhere.connections_accepted(), 0U);

    sync(1, "127.0.0.81", true);
    // With leave, the stranger at .82 is connected to once while the range is searched.
    EXPECT_THAT(state(1).error, HasSubstr("not found on 127.0.0.0/24"));
    const auto asked = elsewhere.connections_accepted();
    EXPECT_EQ(asked, 1U);

    // A second run right after falls within the hour since the last look, so it skips the search
    // and says so.
    sync(1, "127.0.0.81", true);
    EXPECT_THAT(state(1).error, HasSubstr("not looked for on 127.0.0.0/24 again"));
    EXPECT_EQ(elsewhere.connections_accepted(), asked);
}

} // namespace
} // namespace velkora
