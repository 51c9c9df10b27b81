// Finding a running cron daemon: in a made-up file tree laid out like the system's, and on
// this machine with a real process that carries a daemon's name.
#include "platform/cron_daemon.h"
#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkora::platform {
namespace {

using testing_support::TemporaryFolder;

class CronDaemon : public ::testing::Test
{
protected:
    CronDaemon()
    {
        // An ordinary process table: none of these runs crontab lines.
        for (const auto& [pid, name] : {std::pair{"1", "systemd"},
                                        {"412", "bash"},
                                        {"733", "cronolog"},
                                        {"734", "anacron"},
                                        {"735", "crontab"}}) {
            process(pid, name);
        }
        folder.write("proc/sys/comm", "cron\n"); // not a process: the name is no number
        folder.write("proc/cron/comm", "cron\n");
        folder.write("proc/uptime", "12.5 20.1\n");
    }
    void process(const std::string& pid, const std::string& name) const
    {
        folder.write("proc/" + pid + "/comm", name + "\n");
    }
    [[nodiscard]] bool running() const { return cron_daemon_running(folder.path()); }

    TemporaryFolder folder{"velkora-sched"};
};

TEST_F(CronDaemon, IsFoundByItsProcessName)
{
    EXPECT_FALSE(running());
    for (const char* name : {"cron", "crond", "fcron"}) {
        TemporaryFolder other{"velkora-sched"};
        other.write("proc/1/comm", "systemd\n");
        other.write("proc/980/comm", std::string(name) + "\n");
        EXPECT_TRUE(cron_daemon_running(other.path())) << name;
    }
    process("981", "crond");
    EXPECT_TRUE(running());
}

TEST_F(CronDaemon, WithoutAProcessTableIsNotRunning)
{
    TemporaryFolder empty{"velkora-sched"};
    EXPECT_FALSE(cron_daemon_running(empty.path()));
    EXPECT_FALSE(cron_daemon_running(empty.path() / "no such folder"));
}

// With /proc hiding other users' processes the pid file still tells, if its process lives.
TEST_F(CronDaemon, IsFoundByAPidFileWhoseProcessLives)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string ended = std::to_string(child);
    const std::string living = std::to_string(::getpid());

    for (const char* file : {"run/crond.pid", "var/run/crond.pid", "run/cron.pid"}) {
        TemporaryFolder root{"velkora-sched"};
        root.write("proc/1/comm", "systemd\n");
        for (const std::string& text : {ended + "\n", std::string("abc\n"), std::string("\n"),
                                        std::string("0\n"), std::string("-1\n"), living + "x\n"}) {
            root.write(file, text);
            EXPECT_FALSE(cron_daemon_running(root.path())) << file << ": " << text;
        }
        root.write(file, living + "\n");
        EXPECT_TRUE(cron_daemon_running(root.path())) << file;
    }
    // The pid 1 always lives, and is not ours: the answer is EPERM for an ordinary user.
    folder.write("var/run/cron.pid", "1");
    EXPECT_TRUE(running());
}

// On this machine: a copy of sleep named cron shows in /proc as a cron daemon would.
TEST(CronDaemonOnThisMachine, ARunningProcessNamedCronIsFound)
{
    TemporaryFolder folder{"velkora-sched"};
    const auto daemon = folder.path() / "cron";
    std::filesystem::copy_file("/bin/sleep", daemon);
    std::string program = daemon.string();
    std::string seconds = "600";
    char* const arguments[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    // glibc's posix_spawn returns once the program has been started in the child.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ), 0);

    const bool found = cron_daemon_running();

    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(found);
}

} // namespace
} // namespace velkora::platform
