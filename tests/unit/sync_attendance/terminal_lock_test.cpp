// One writer per terminal: the lock file's name, and a sync of a terminal that another
// process holds (a real second process), that a killed holder frees, and that two syncs of
// one process take turns on.
#include "api_service/api_service.h"
#include "child_process.h"
#include "fake_service.h"
#include "platform/file_lock.h"
#include "sync_attendance/sync_attendance.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using simulator::TerminalSimulator;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::CapturedLines;
using testing_support::TemporaryFolder;

// Lock file names keep letters, digits, dots and hyphens, lower-case host names, and
// percent-encode other characters as uppercase hex; for example "fe80::1%eth0" gives ':' → %3A and
// '%' → %25. A '/' becomes %2F, so no name holds a path separator. An empty address still yields a
// name, with two hyphens.
TEST(TerminalLockName, IsAPlainFileNamePerAddressAndPort)
{
    const std::pair<std::pair<const char*, long long>, const char*> cases[] = {
        {{"10.0.0.7", 4370}, "terminal-10.0.0.7-4370.lock"},
        {{"10.0.0.7", 4371}, "terminal-10.0.0.7-4371.lock"},
        {{"Gate-1.Example.COM", 4370}, "terminal-gate-1.example.com-4370.lock"},
        {{"fe80::1%eth0", 4370}, "terminal-fe80%3A%3A1%25eth0-4370.lock"},
        {{"../../etc/passwd", 1}, "terminal-..%2F..%2Fetc%2Fpasswd-1.lock"},
        {{"a\\b:c*d?\"<>|", 1}, "terminal-a%5Cb%3Ac%2Ad%3F%22%3C%3E%7C-1.lock"},
        {{"", 4370}, "terminal--4370.lock"},
    };
    for (const auto& [terminal, name] : cases) {
        EXPECT_EQ(terminal_lock_name(terminal.first, terminal.second), name) << terminal.first;
    }
    // Two 300-character addresses that differ only in their last character must get different
    // names under 200 characters, and the same address must always get the same name. So long
    // names are not simply cut short, and the mapping is deterministic.
    const std::string long_a(300, 'a');
    const std::string long_b = std::string(299, 'a') + "b";
    const std::string name_a = terminal_lock_name(long_a, 4370);
    EXPECT_LT(name_a.size(), 200U);
    EXPECT_NE(name_a, terminal_lock_name(long_b, 4370));
    EXPECT_EQ(name_a, terminal_lock_name(long_a, 4370));
}

// Another process holding a lock file until it is told to go, or killed.
class LockHolder
{
public:
    // child_ is declared before held_, so it is built first; that order matters because held_'s
    // initializer reads from the child. read_line blocks until the child writes a line, and held_
    // is true only if that line is exactly "held".
    explicit LockHolder(const std::filesystem::path& lock_file)
        : child_(HOLD_TERMINAL_LOCK, {lock_file.string()}),
          // The child says "held" once it has the lock.
          held_(child_.read_line() == "held")
    {
    }

    [[nodiscard]] bool held() const { return held_; }

    /// Lets the holder end normally; waits until it has.
    void release()
    {
        // Closing the child's stdin is how it is told to go. wait() then makes release return only
        // after the child has ended, so the lock is free once the call returns.
        child_.close_stdin();
        child_.wait();
    }
    /// Ends the holder the hard way, as a crash does.
    void kill() { child_.kill(); }

private:
    testing_support::ChildProcess child_;
    bool held_ = false;
};

// Each test gets a fresh temporary data folder, so lock files from other tests or runs never
// interfere. The sync keeps its lock files under that folder in "locks".
class TerminalLock : public ::testing::Test
{
protected:
    // One punch on the terminal means every completed sync of it makes exactly one upload, which
    // is what the tests count.
    void SetUp() override { terminal.add_punch("1001", simulator::local_now(), 1); }

    [[nodiscard]] Json device() const
    {
        return Json{{"id", 1}, {"ip_address", "127.0.0.1"}, {"port", terminal.port()}};
    }
    [[nodiscard]] std::filesystem::path lock_file() const
    {
        return folder.path() / "locks" / terminal_lock_name("127.0.0.1", terminal.port());
    }

    TemporaryFolder folder{"velkora-locks"};
    // context is not const so a test can set lock_wait before calling sync_device.
    RunContext context{.data_folder = folder.path()};
    FakeService service;
    const APIService api{ServiceLocation{service.base_url(), FakeService::ca_file(), 10s, 120s}};
    TerminalSimulator terminal;
    CapturedLines lines;
};

// While another process holds the lock and the wait is 300 ms, the sync prints only its header and
// the error. It also stores the error as a log on the service, and it never reaches the terminal
// or uploads anything.
TEST_F(TerminalLock, GivesUpWhenAnotherProcessStillHoldsTheTerminal)
{
    LockHolder other(lock_file());
    ASSERT_TRUE(other.held());
    context.lock_wait = 300ms;

    sync_device(context, api, service.token(), read_device_record(device()));

    const std::string ip_port = "127.0.0.1:" + std::to_string(terminal.port());
    const std::string error =
        "another sync of this terminal (" + ip_port + ") is still running after waiting 300 ms";
    EXPECT_THAT(lines.lines(), ElementsAre("--- Syncing Device: " + ip_port + " ---",
                                           "Error during sync 127.0.0.1: " + error));
    const auto logs = service.stored_logs();
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_EQ(logs[0].logs, "Sync Error 127.0.0.1");
    EXPECT_EQ(logs[0].response, error);
    // No accepted connection shows that the lock is taken before the terminal is contacted, not
    // around the upload alone.
    EXPECT_EQ(terminal.connections_accepted(), 0U);
    EXPECT_THAT(service.uploads(), IsEmpty());
}

TEST_F(TerminalLock, WaitsForTheOtherProcessAndThenSyncs)
{
    LockHolder other(lock_file());
    ASSERT_TRUE(other.held());

    // The sync runs on its own thread because it blocks on the lock. The 500 ms sleep gives it
    // time to connect if it ignored the lock, which the check below would catch.
    std::thread sync(
        [this] { sync_device(context, api, service.token(), read_device_record(device())); });
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(terminal.connections_accepted(), 0U) << "synced while the other process held it";
    other.release();
    sync.join();

    EXPECT_EQ(service.uploads().size(), 1U);
    // A final "Disconnected" line shows that the session ran through to its end once the lock was
    // free.
    EXPECT_EQ(lines.lines().back(), "Disconnected from 127.0.0.1.");
}

TEST_F(TerminalLock, AKilledHolderFreesTheTerminal)
{
    LockHolder other(lock_file());
    ASSERT_TRUE(other.held());
    // A killed holder runs no cleanup of its own. A sync that then succeeds shows the lock is let
    // go along with the process, not only by an orderly release.
    other.kill();
    context.lock_wait = 5s;

    sync_device(context, api, service.token(), read_device_record(device()));

    EXPECT_EQ(service.uploads().size(), 1U);
    EXPECT_EQ(lines.lines().back(), "Disconnected from 127.0.0.1.");
}

TEST_F(TerminalLock, SyncsOfOneProcessTakeTurnsOnATerminal)
{
    // A terminal that answers slowly enough for syncs to overlap if nothing stopped them.
    TerminalSimulator single(simulator::SimulatorOptions{.reply_delay = 20ms});
    single.add_punch("1001", simulator::local_now(), 1);
    const Json record{{"id", 2}, {"ip_address", "127.0.0.1"}, {"port", single.port()}};

    std::vector<std::thread> syncs;
    for (int i = 0; i < 4; ++i) {
        // Four threads of one process sync the same terminal at once, so taking turns must hold
        // between threads as well as between processes.
        syncs.emplace_back(
            [&] { sync_device(context, api, service.token(), read_device_record(record)); });
    }
    for (std::thread& sync : syncs) {
        sync.join();
    }

    EXPECT_EQ(service.uploads().size(), 4U);
    // The client waits for the answer to its exit before it lets go, so the sessions' commands
    // arrive one whole session after the other.
    constexpr std::uint16_t connect = 1000;
    constexpr std::uint16_t exit = 1001;
    // Walking the command log: each connect (1000) opens a session and each exit (1001) closes
    // one. A sequence 1000…1001,1000… keeps open_sessions at 1, while 1000,1000 reaches 2 and
    // fails.
    int open_sessions = 0;
    int sessions = 0;
    for (const std::uint16_t command : single.command_log()) {
        if (command == connect) {
            ++open_sessions;
            ++sessions;
            EXPECT_EQ(open_sessions, 1) << "two sessions at once";
        } else if (command == exit) {
            --open_sessions;
        }
    }
    EXPECT_EQ(sessions, 4);
}

// One terminal under several spellings of its address: the lock follows the address the
// session goes to, so the syncs still take turns.
TEST_F(TerminalLock, SyncsOfOneTerminalUnderDifferentSpellingsTakeTurns)
{
    // Slow enough for the sessions to overlap if nothing stopped them.
    TerminalSimulator single(simulator::SimulatorOptions{.reply_delay = 20ms});
    single.add_punch("1001", simulator::local_now(), 1);
    const char* spellings[] = {"127.0.0.1", "127.1", "localhost", "LOCALHOST"};

    std::vector<std::thread> syncs;
    long long id = 10;
    for (const char* address : spellings) {
        const Json record{{"id", id++}, {"ip_address", address}, {"port", single.port()}};
        // record is captured by value because it is local to the loop body and is gone before the
        // thread may read it.
        syncs.emplace_back([this, record] {
            sync_device(context, api, service.token(), read_device_record(record));
        });
    }
    for (std::thread& sync : syncs) {
        sync.join();
    }

    EXPECT_EQ(service.uploads().size(), std::size(spellings));
    EXPECT_EQ(single.connections_accepted(), std::size(spellings));
    EXPECT_EQ(single.most_sessions_at_once(), 1U) << "two sessions with one terminal at once";
}

TEST_F(TerminalLock, AnotherProcessHoldingTheResolvedAddressHoldsEverySpellingOfIt)
{
    LockHolder other(lock_file());
    ASSERT_TRUE(other.held());
    context.lock_wait = 300ms;

    for (const char* address : {"127.1", "localhost"}) {
        sync_device(context, api, service.token(),
                    read_device_record(
                        Json{{"id", 1}, {"ip_address", address}, {"port", terminal.port()}}));
        EXPECT_TRUE(lines.contains("Error during sync " + std::string(address) +
                                   ": another sync of this terminal (" + address + ":" +
                                   std::to_string(terminal.port()) +
                                   ") is still running after waiting 300 ms"))
            << address;
    }
    EXPECT_EQ(terminal.connections_accepted(), 0U);
}

// The locks folder is made owner-only first, so the planted link is the only odd thing there. Over
// two syncs, the link's target must never be created, the link must stay, both uploads must go
// through, and the notice must appear exactly once.
TEST_F(TerminalLock, APlantedLinkIsNeverFollowedAndTheSyncGoesOnWithoutTheLock)
{
    const TemporaryFolder elsewhere{"velkora-locks-elsewhere"};
    const auto target = elsewhere.path() / "created-through-the-link";
    std::filesystem::create_directory(folder.path() / "locks");
    std::filesystem::permissions(folder.path() / "locks", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::create_symlink(target, lock_file());

    sync_device(context, api, service.token(), read_device_record(device()));
    sync_device(context, api, service.token(), read_device_record(device()));

    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(lock_file()));
    EXPECT_EQ(service.uploads().size(), 2U);
    const auto written = lines.lines();
    EXPECT_EQ(std::count(written.begin(), written.end(),
                         "Left alone: " + lock_file().string() +
                             " (it is a symbolic link); this run goes on without it."),
              1)
        << ::testing::PrintToString(written);
}

// A locks folder that is a directory link is not written through: the folder it points to stays
// empty, and the sync still uploads without a lock.
TEST_F(TerminalLock, ALocksFolderThatIsALinkOrOpenToOthersIsNotUsedAsItIs)
{
    const TemporaryFolder elsewhere{"velkora-locks-elsewhere"};
    std::filesystem::create_directory_symlink(elsewhere.path(), folder.path() / "locks");

    sync_device(context, api, service.token(), read_device_record(device()));

    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_EQ(service.uploads().size(), 1U);
    EXPECT_TRUE(lines.contains("Left alone: " + (folder.path() / "locks").string() +
                               " (it is a symbolic link); this run goes on without it."));

    // A real folder of the user's that others may enter is closed to them before use.
    std::filesystem::remove(folder.path() / "locks");
    // A real locks folder open to everyone (perms::all) must end up owner-only after a sync, with
    // the lock file created inside it as a regular file.
    std::filesystem::create_directory(folder.path() / "locks");
    std::filesystem::permissions(folder.path() / "locks", std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);
    sync_device(context, api, service.token(), read_device_record(device()));
    EXPECT_EQ(std::filesystem::status(folder.path() / "locks").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_regular_file(lock_file()));
}

// Two holders in one process must also exclude each other. The parent folder "new folder" does not
// exist yet, so lock_file has to create it, with owner-only permissions as checked at the end.
TEST(FileLock, ExcludesASecondHolderOfTheSameProcessUntilReleased)
{
    const TemporaryFolder folder("velkora-file-lock");
    const auto path = folder.path() / "new folder" / "a.lock";

    // A 0 ms wait means a single attempt; the folder is new, so it must succeed.
    auto first = platform::lock_file(path, 0ms);
    ASSERT_TRUE(first);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::lock_file(path, 200ms));
    // At least 200 ms elapsed shows the failing call waited its full time rather than giving up at
    // once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    std::thread release([&first] {
        std::this_thread::sleep_for(100ms);
        // Resetting first drops the held lock after 100 ms, so the 30 s attempt succeeds once it
        // is released.
        first.reset();
    });
    EXPECT_TRUE(platform::lock_file(path, 30s));
    release.join();
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

} // namespace
} // namespace velkora
