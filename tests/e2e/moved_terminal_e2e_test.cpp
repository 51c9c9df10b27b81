// A terminal that moved, through the real executable: `--find-moved on|off`, a scheduled run
// that finds the terminal at its new address, and `--find-terminals`. The simulators listen on
// 127.0.0.x only.
#include "headless_scene.h"
#include "main/config_file.h"
#include "sync_attendance/sync_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

using e2e::HeadlessScene;
using simulator::FaultKind;
using simulator::SimulatorOptions;
using simulator::TerminalSimulator;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the moved-terminal tests. Each test gets a fresh HeadlessScene whose simulator
// reports the serial number from options(). SetUp then registers that simulator with the fake
// service as device 7.
class MovedTerminalRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The private key folder is placed inside the scene's own folder and is set before
        // write_config writes the configuration.
        e2e::use_private_key_folder(scene.folder.path() / "user-config");
        scene.write_config();
        // The account lists one terminal, id 7, on the simulator's port. The --find-terminals
        // output below expects the service to give its address as 127.0.0.1.
        scene.service.set_devices(Json::array({e2e::terminal_record(7, scene.terminal.port())}));
    }

    // This is static because the member initializer of scene calls it before the fixture is
    // constructed. The moved simulator copies it, so both answer with the same serial number.
    static SimulatorOptions options()
    {
        SimulatorOptions o;
        o.serial_number = "E2E-MOVED-1";
        return o;
    }

    // Reads device 7's saved state. When no state is stored, a default SyncState comes back, so
    // checks on ok and error still run instead of touching an empty optional.
    [[nodiscard]] SyncState state() const
    {
        return read_state(scene.context().state_folder(), 7).value_or(SyncState{});
    }

    HeadlessScene scene{options()};
};

TEST_F(MovedTerminalRun, AScheduledRunLooksOnlyOnceTheSettingIsOn)
{
    scene.terminal.add_punch("1001", simulator::local_now(), 1);
    // This first, normal run creates the state. It also shows the find-moved setting starts off.
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    ASSERT_TRUE(state().ok) << state().error;
    EXPECT_FALSE(config::read_find_moved_terminals(scene.context()));
    // The terminal now answers at another address of its network.
    scene.terminal.fail(simulator::Fault{FaultKind::refuse});
    SimulatorOptions moved = options();
    moved.address = "127.0.0.2";
    // The moved simulator takes the same port and serial number on another loopback address, as a
    // terminal that changed only its address.
    moved.port = scene.terminal.port();
    TerminalSimulator there(moved);
    there.add_punch("1001", simulator::local_now(), 1);

    // The run still exits 0, but its state records the refusal. The zero accepted connections show
    // that, with the setting off, nobody looked at other addresses.
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    EXPECT_EQ(state().error, "connection refused");
    EXPECT_EQ(there.connections_accepted(), 0U);

    // Only the literal value "on" is taken here; other values are refused in the next test.
    const auto on = scene.run({"--find-moved", "on"});
    EXPECT_EQ(on.result.exit_status, 0);
    EXPECT_THAT(on.result.standard_output, HasSubstr("Find moved terminals: on"));
    EXPECT_TRUE(config::read_find_moved_terminals(scene.context()));

    // With the setting on, the same scheduled run succeeds against the moved simulator and records
    // its address in s.moved.
    ASSERT_EQ(scene.run_device(7).result.exit_status, 0);
    const auto s = state();
    EXPECT_TRUE(s.ok) << s.error;
    ASSERT_TRUE(s.moved.has_value());
    EXPECT_EQ(s.moved->address, "127.0.0.2");
    // Two uploads: one from the first run and one from this run. The refused run uploaded nothing.
    EXPECT_EQ(scene.service.uploads().size(), 2U);

    const auto found = scene.run(
        {"--find-terminals", "127.0.0.0/24", "--port", std::to_string(scene.terminal.port())});
    EXPECT_EQ(found.result.exit_status, 0) << found.result.error_output;
    EXPECT_THAT(found.result.standard_output, HasSubstr("Terminals on 127.0.0.0/24, port " +
                                                        std::to_string(scene.terminal.port())));
    EXPECT_THAT(found.result.standard_output,
                ::testing::ContainsRegex("127\\.0\\.0\\.2 +E2E-MOVED-1 +Ver 6\\.60 Sim +"
                                         "ZSIM_TFT +1 +1 +#7 .*the service says "
                                         "127\\.0\\.0\\.1"));
    // The original address refuses, so it never appears as a found terminal.
    EXPECT_THAT(found.result.standard_output, Not(HasSubstr("127.0.0.1 ")));

    // Without ranges, the networks of the account's terminals are looked at.
    const auto account = scene.run({"--find-terminals"});
    // With no range given, the scan covers the networks of the account's terminals, which include
    // the loopback one here.
    EXPECT_EQ(account.result.exit_status, 0) << account.result.error_output;
    EXPECT_THAT(account.result.standard_output, HasSubstr("E2E-MOVED-1"));

    // Turning the setting off is saved to the configuration, just as turning it on was.
    EXPECT_EQ(scene.run({"--find-moved", "off"}).result.exit_status, 0);
    EXPECT_FALSE(config::read_find_moved_terminals(scene.context()));
}

// Every malformed argument set must end with status 2, the usage text and a "velkora: " message,
// before any terminal is contacted.
TEST_F(MovedTerminalRun, ArgumentsItDoesNotTakeAreRefusedWithoutLooking)
{
    // The cases are: a missing value, an unknown value, an extra value, a range outside the
    // simulators' network, a range whose last part is not 0, a /16 instead of the /24 the usage
    // names, port 0, and --port without a value.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--find-moved"},
          {"--find-moved", "yes"},
          {"--find-moved", "on", "off"},
          {"--find-terminals", "8.8.8.0/24"},
          {"--find-terminals", "127.0.0.1/24"},
          {"--find-terminals", "127.0.0.0/16"},
          {"--find-terminals", "127.0.0.0/24", "--port", "0"},
          {"--find-terminals", "127.0.0.0/24", "--port"}}) {
        const auto run = scene.run(arguments);
        // Printing arguments.back() makes a failing case identify itself in the test output.
        EXPECT_EQ(run.result.exit_status, 2) << arguments.back();
        EXPECT_THAT(run.result.error_output,
                    HasSubstr("       velkora --find-terminals [A.B.C.0/24 ...] [--port PORT]\n"));
        EXPECT_THAT(run.result.error_output, HasSubstr("\nvelkora: "));
    }
    // This is checked once, after the loop, so it covers every refused run together.
    EXPECT_EQ(scene.terminal.connections_accepted(), 0U);
}

} // namespace
} // namespace velkora
