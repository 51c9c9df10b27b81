// The Keep Watch switch's work: the crontab line and autostart entry that start the watcher,
// the logon task's arguments, and switching on and off through the real crontab scheduler
// against a crontab command that keeps its table in a file.
#include "common/error.h"
#include "keep_watch/watch_startup.h"
#include "main/config_file.h"
#include "platform/common/crontab_line.h"
#include "platform/common/schtasks_arguments.h"
#include "platform/task_scheduler.h"
#include "seam_doubles.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::watch {
namespace {

using ::testing::HasSubstr;
using testing_support::TemporaryFolder;
namespace fs = std::filesystem;

TEST(WatchStartup, TheCrontabLineStartsTheWatcherEveryTenMinutes)
{
    // Every ten minutes, with XDG_CONFIG_HOME set for the job, the path single-quoted with each
    // embedded quote written as '\'', all output discarded, and the task name as the trailing
    // comment that marks the line.
    EXPECT_EQ(
        platform::crontab_watch_line("Velkora_Watch", "/opt/it's/velkora", 10, "/home/ann/.config"),
        "*/10 * * * * XDG_CONFIG_HOME='/home/ann/.config' exec '/opt/it'\\''s/velkora' "
        "--watch >/dev/null 2>&1 # Velkora_Watch");
    // Refused: a relative path, a % (which cron turns into a newline) and a newline in the path,
    // and also a seven-minute step.
    for (const char* refused : {"relative/velkora", "/opt/50%/velkora", "/opt/a\nb"}) {
        EXPECT_THROW((void)platform::crontab_watch_line("Velkora_Watch", refused, 10), Error)
            << refused;
    }
    EXPECT_THROW((void)platform::crontab_watch_line("Velkora_Watch", "/opt/v", 7), Error);
}

TEST(WatchStartup, TheLogonTaskRefusesWhatTheSchedulerWouldExpand)
{
    // Double-quoted because the path holds spaces; a %…% pair, which the scheduler would expand,
    // and a double quote, which would end the quoting, are refused.
    EXPECT_EQ(platform::watch_task_action("C:\\Program Files\\Velkora\\velkora.exe"),
              "\"C:\\Program Files\\Velkora\\velkora.exe\" --watch");
    EXPECT_THROW((void)platform::watch_task_action("C:\\%TEMP%\\velkora.exe"), Error);
    EXPECT_THROW((void)platform::watch_task_action("C:\\a\"b\\velkora.exe"), Error);
    // Each argument is a separate word, with /f so an existing task of that name is replaced.
    EXPECT_EQ(platform::schtasks_logon_arguments("Velkora_Watch", "\"C:\\v.exe\" --watch"),
              (std::vector<std::string>{"/create", "/tn", "Velkora_Watch", "/tr",
                                        "\"C:\\v.exe\" --watch", "/sc", "onlogon", "/f"}));
}

TEST(WatchStartup, TheAutostartEntryCarriesOnlyAPlainPath)
{
    // A path with a space is double-quoted in Exec.
    const std::string entry = autostart_entry("/opt/velkora app/velkora");
    EXPECT_THAT(entry, HasSubstr("\nExec=\"/opt/velkora app/velkora\" --watch\n"));
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
    // Refused: a relative path, and paths holding %, $, a double quote, backticks, a backslash, or
    // a newline that would begin another key.
    for (const char* refused : {"velkora", "/opt/50%/v", "/opt/$HOME/v", "/opt/a\"b/v",
                                "/opt/a`b`/v", "/opt/a\\b/v", "/opt/a\nExec=/bin/evil"}) {
        EXPECT_THROW((void)autostart_entry(refused), Error) << refused;
    }
}

class KeepWatchSwitch : public ::testing::Test
{
protected:
    // -l prints the table file, or fails as crontab does when there is none; - replaces the table
    // with standard input.
    fs::path write_crontab()
    {
        // An empty file as the program the entries name.
        folder.write("velkora", "");
        // A line already in the table that switching on and off must keep.
        folder.write("table", others);
        return folder.write_script(
            "bin/crontab",
            "table=" + platform::quote_for_shell((folder.path() / "table").string()) +
                "\n"
                "case \"$1\" in\n"
                "-l) [ -f \"$table\" ] || { echo \"no crontab for $(id -un)\" >&2; exit 1; }\n"
                "    cat \"$table\" ;;\n"
                "-) cat > \"$table\" ;;\n"
                "esac\n");
    }

    TemporaryFolder folder{"velkora-keep-watch"};
    const std::string others = "0 3 * * * /usr/bin/backup # mine\n";
    // write_crontab runs during member initialisation and uses folder and others, so both are
    // declared before it.
    const fs::path crontab = write_crontab();
    const fs::path autostart = folder.path() / "autostart";
    const RunContext context{
        .data_folder = folder.path() / "data",
        .scheduler = platform::make_crontab_scheduler(crontab.string(), [] { return true; }),
        .executable_path = [this] { return folder.path() / "velkora"; }};
    std::vector<fs::path> started;
    // Records the program instead of starting it, so the test sees whether the watcher was started
    // and with which path.
    const WatcherStart record_start = [this](const fs::path& program) {
        started.push_back(program);
    };
};

TEST_F(KeepWatchSwitch, OnSchedulesAndStartsTheWatcherAndOffTakesItAllAway)
{
    switch_keep_watch_on(context, autostart, record_start);

    const std::string program = (folder.path() / "velkora").string();
    const std::string table = folder.read("table");
    // The existing line stays first and the new line follows it directly.
    EXPECT_TRUE(table.starts_with(others)) << table;
    EXPECT_THAT(table, HasSubstr("exec '" + program + "' --watch >/dev/null 2>&1 # Velkora_Watch"));
    EXPECT_TRUE(table.substr(others.size()).starts_with("*/10 * * * * ")) << table;
    EXPECT_THAT(folder.read("autostart/velkora-watch.desktop"),
                HasSubstr("Exec=\"" + program + "\" --watch\n"));
    EXPECT_TRUE(keep_watch_switched_on(context));
    // Switching on starts the watcher once, at once, with the executable's path.
    EXPECT_EQ(started, std::vector<fs::path>{folder.path() / "velkora"});

    switch_keep_watch_off(context, autostart);

    // Off restores the table exactly and removes the autostart file.
    EXPECT_EQ(folder.read("table"), others);
    EXPECT_FALSE(fs::exists(autostart / autostart_file_name));
    EXPECT_FALSE(keep_watch_switched_on(context));
}

TEST_F(KeepWatchSwitch, AFailureLeavesNothingBehindAndTheSwitchOff)
{
    // The autostart folder cannot be made: a file stands in its place.
    folder.write("autostart", "not a folder");
    // Whatever was done before the failure is gone: the table is as it was, the switch stays off
    // and nothing was started.
    EXPECT_THROW(switch_keep_watch_on(context, autostart, record_start), Error);
    EXPECT_EQ(folder.read("table"), others);
    EXPECT_FALSE(keep_watch_switched_on(context));
    EXPECT_TRUE(started.empty());

    const RunContext refusing{.data_folder = context.data_folder,
                              .scheduler = std::make_shared<testing_support::MemoryScheduler>(),
                              .executable_path = context.executable_path};
    // This scheduler fails on creating the task, so here the failure comes from the scheduler
    // step.
    std::static_pointer_cast<testing_support::MemoryScheduler>(refusing.scheduler)->failure =
        "schtasks /create exited with status 1";
    EXPECT_THROW(switch_keep_watch_on(refusing, folder.path() / "autostart2", record_start), Error);
    // The autostart folder is not made when the scheduler refuses.
    EXPECT_FALSE(fs::exists(folder.path() / "autostart2"));
    EXPECT_FALSE(keep_watch_switched_on(refusing));
}

} // namespace
} // namespace velkora::watch
