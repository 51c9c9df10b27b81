/*
 * Tests building the crontab line that starts the program for one device, and the text functions
 * that find, list, add, replace and remove such lines in a whole table. Many tests execute the
 * generated command in /bin/sh. command_that_cron_runs first undoes cron's % escaping, and a shell
 * function named date shadows the real command so the guard sees a chosen time.
 * minutes_where_the_guard_passes runs only the guard over a range of minutes in one shell.
 * minutes_that_start_the_program runs the whole command to confirm the program starts in exactly
 * those minutes. CrontabTable supplies a user table with near-miss lines that every edit must
 * leave alone.
 */
#include "common/error.h"
#include "platform/common/crontab_line.h"
#include "platform/process_runner.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace velkora::platform {
namespace {

using testing_support::TemporaryFolder;

// The prefix every generated line starts with, trailing space included; its size is cut off to get
// the command.
constexpr std::string_view every_minute = "* * * * * ";

// What cron hands to /bin/sh for a line whose five time fields are all '*': "\%" becomes
// '%', and an unescaped '%' would end the command (the rest going to its input), which no
// line of ours may contain.
std::string command_that_cron_runs(const std::string& line)
{
    EXPECT_TRUE(line.starts_with(every_minute)) << line;
    const std::string command = line.substr(every_minute.size());
    std::string result;
    for (std::size_t i = 0; i < command.size(); ++i) {
        // Only a backslash directly before % is an escape; any other backslash is passed on
        // unchanged.
        if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') {
            result += '%';
            ++i;
        } else {
            EXPECT_NE(command[i], '%') << "unescaped % in " << line;
            result += command[i];
        }
    }
    return result;
}

// Runs a script under /bin/sh -c and captures its output, so the exit status and error text can be
// checked.
ProcessResult run_shell(const std::string& script)
{
    return run_process({"/bin/sh", {"-c", script}, ChildOutput::capture, {}});
}

TEST(CrontabLine, RunsEveryMinuteBehindAnEpochMinuteGuard)
{
    // Worked example: epoch seconds divided by 60 give minutes since the epoch, and shell
    // arithmetic evaluates / and % left to right. So with interval 45 the program runs when that
    // minute count is a multiple of 45. exec replaces the shell, output is discarded, and the name
    // trails as a comment so the table functions can find the line.
    EXPECT_EQ(crontab_line("Velkora_Sync_7", "/opt/velkora/app", 7, 45),
              "* * * * * [ $(( $(date +\\%s) / 60 \\% 45 )) -eq 0 ] && exec '/opt/velkora/app' "
              "--device-id 7 >/dev/null 2>&1 # Velkora_Sync_7");
}

TEST(CrontabLine, CarriesTheConfigurationFolderToTheProgramThroughABareEnvironment)
{
    // The configuration folder is quoted and placed as an assignment right before exec, so only
    // the program's environment gets it.
    EXPECT_EQ(crontab_line("Velkora_Sync_7", "/opt/velkora/app", 7, 45, "/home/ann/.config"),
              "* * * * * [ $(( $(date +\\%s) / 60 \\% 45 )) -eq 0 ] && "
              "XDG_CONFIG_HOME='/home/ann/.config' exec '/opt/velkora/app' --device-id 7 "
              ">/dev/null 2>&1 # Velkora_Sync_7");

    TemporaryFolder folder{"velkora-sched"};
    const auto program = folder.write_script(
        "app", "printf '%s\\n' \"$XDG_CONFIG_HOME\" \"$#\" \"$@\" > \"$RUN_LOG\"\n");
    // An apostrophe, $HOME and backticks must all arrive literally, which shows the quoting stops
    // expansion.
    const std::string config_home = "/tmp/it's a $HOME `x`";
    const std::string command = command_that_cron_runs(
        crontab_line("Velkora_Sync_7", program.string(), 7, 45, config_home));
    // As cron starts it: no XDG_CONFIG_HOME of its own.
    const auto result =
        run_process({"env",
                     {"-i", "PATH=/usr/bin:/bin", "RUN_LOG=" + (folder.path() / "log").string(),
                      "/bin/sh", "-c", "date() { echo 0; }\n" + command + "\n"},
                     ChildOutput::capture,
                     {}});
    // env -i leaves only PATH and RUN_LOG. The date function answers 0, so the guard passes, and
    // the log holds the configuration folder, the argument count and the arguments.
    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    EXPECT_EQ(folder.read("log"), config_home + "\n2\n--device-id\n7\n");

    // A relative folder, a % and a newline are each refused.
    for (const char* bad : {"relative/.config", "/home/a%b", "/home/a\nb"}) {
        EXPECT_THROW((void)crontab_line("Velkora_Sync_7", "/opt/app", 7, 15, bad), Error) << bad;
    }
}

TEST(CrontabLine, RefusesWhatALineCannotCarry)
{
    const std::string ok_path = "/opt/velkora/app";
    EXPECT_THROW((void)crontab_line("Velkora_Sync_7", ok_path, 7, 0), Error);
    EXPECT_THROW((void)crontab_line("Velkora_Sync_7", ok_path, 7, -5), Error);
    for (const char* name : {"", "Velkora Sync", "Velkora_Sync_7\n", "a%b", "a#b"}) {
        EXPECT_THROW((void)crontab_line(name, ok_path, 7, 15), Error) << name;
    }
    // The last path is built with an explicit length, so its embedded NUL is kept and must be
    // refused.
    const std::string bad_paths[] = {"", "relative/app", "/opt/a\nb", "/opt/100%/app",
                                     std::string("/opt/a\0b", 8)};
    for (const auto& path : bad_paths) {
        EXPECT_THROW((void)crontab_line("Velkora_Sync_7", path, 7, 15), Error) << path;
    }
}

TEST(CrontabLine, RefusesACommandLongerThanCronAccepts)
{
    // With the one-character path "/", the command minus that character is the fixed overhead; the
    // command length equals overhead plus path length.
    const auto overhead =
        crontab_line("Velkora_Sync_7", "/", 7, 15).size() - every_minute.size() - 1;
    // Gives an absolute path of exactly `length` characters.
    const auto path_of = [](std::size_t length) { return "/" + std::string(length - 1, 'a'); };
    // Path length that makes the command exactly max_cron_command_length long; one character more
    // must throw.
    const auto longest = max_cron_command_length - overhead;

    EXPECT_EQ(crontab_line("Velkora_Sync_7", path_of(longest), 7, 15).size(),
              every_minute.size() + max_cron_command_length);
    EXPECT_THROW((void)crontab_line("Velkora_Sync_7", path_of(longest + 1), 7, 15), Error);
}

std::vector<long long> read_numbers(const std::string& text)
{
    std::vector<long long> numbers;
    std::istringstream in(text);
    // Reads whitespace-separated numbers until extraction fails.
    for (long long number = 0; in >> number;) {
        numbers.push_back(number);
    }
    return numbers;
}

// The guard of a command (what comes before "&& exec") with `date +%s` answered by the
// variable $now, checked in one shell for every minute of [first, first + count) at a
// second within the minute that wanders, to show that the second plays no part. A shell
// that forked for every minute would take far too long here.
std::vector<long long> minutes_where_the_guard_passes(const std::string& command, long long first,
                                                      long long count)
{
    // The test commands carry no configuration folder, so everything before " && exec " is the
    // guard. The date call is matched in its unescaped form, since command_that_cron_runs already
    // turned \% into %.
    std::string guard = command.substr(0, command.find(" && exec "));
    const std::string date_call = "$(date +%s)";
    const auto at = guard.find(date_call);
    EXPECT_NE(at, std::string::npos) << command;
    guard.replace(at, date_call.size(), "$now");
    std::ostringstream script;
    // For minute m the fake time is m*60 plus (m*37 % 60), a second between 0 and 59. For example,
    // minute 2 gives 120 + 14 = 134.
    script << "m=" << first << "\n"
           << "while [ \"$m\" -lt " << first + count << " ]; do\n"
           << "  now=$(( m * 60 + m * 37 % 60 ))\n"
           << "  if " << guard << "; then echo \"$m\"; fi\n"
           << "  m=$(( m + 1 ))\n"
           << "done\n";
    const auto result = run_shell(script.str());
    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    return read_numbers(result.standard_output);
}

// Runs the whole command once in each of `minutes`, with `date` answering a time inside that
// minute, and gives the minutes in which it started the program.
std::vector<long long> minutes_that_start_the_program(long long interval,
                                                      const std::vector<long long>& minutes)
{
    TemporaryFolder folder{"velkora-sched"};
    const auto program =
        folder.write_script("app", "printf '%s\\n' \"$FAKE_MINUTE\" >> \"$RUN_LOG\"\n");
    // The device id and interval are placed into the line exactly as in the real program.
    const std::string command =
        command_that_cron_runs(crontab_line("Velkora_Sync_3", program.string(), 3, interval));
    std::ostringstream script;
    script << "date() { printf '%s\\n' \"$fake_now\"; }\n"
           << "export RUN_LOG=" << quote_for_shell((folder.path() / "log").string()) << "\n";
    for (const long long minute : minutes) {
        // The time used is the last second of each minute. Each command runs in a subshell, so its
        // exec replaces only that subshell and the script goes on to the next minute.
        script << "fake_now=" << minute * 60 + 59 << "; export FAKE_MINUTE=" << minute << "\n"
               << "(\n"
               << command << "\n)\n";
    }
    script << "exit 0\n"; // the guard fails in most minutes, which is no failure of the script
    const auto result = run_shell(script.str());
    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    return read_numbers(folder.read("log"));
}

TEST(CrontabLine, StartsTheProgramExactlyEveryIntervalAcrossHourAndDayBoundaries)
{
    // 2026-12-16 02:47 UTC, in minutes since the epoch: not aligned to any of the intervals.
    constexpr long long start = 29'433'767;
    for (const long long interval : {1LL, 7LL, 45LL, 60LL, 90LL, 1440LL, 10'007LL}) {
        // Interval 1 fires every minute, so 130 minutes are enough. Otherwise three whole
        // intervals plus 11 minutes give at least three fires.
        const long long count = interval == 1 ? 130 : 3 * interval + 11;
        const std::string command =
            command_that_cron_runs(crontab_line("Velkora_Sync_3", "/opt/app", 3, interval));
        const auto fires = minutes_where_the_guard_passes(command, start, count);

        // crontab_line itself accepts 1440 and 10007 here, so the arithmetic is checked beyond a
        // day.
        ASSERT_GE(fires.size(), 3U) << "interval " << interval;
        // The first fire comes within one interval of the start and the last within one interval
        // of the end, so no fire is missing at either edge.
        EXPECT_LT(fires.front() - start, interval) << "interval " << interval;
        EXPECT_LT(start + count - 1 - fires.back(), interval) << "interval " << interval;
        for (std::size_t i = 1; i < fires.size(); ++i) {
            EXPECT_EQ(fires[i] - fires[i - 1], interval)
                << "interval " << interval << " at " << fires[i];
        }

        // The whole line starts the program in those minutes, and not in the ones around them.
        std::vector<long long> probes;
        for (const long long fire : fires) {
            // Probes the minute before and after each fire, which must not start the program.
            probes.insert(probes.end(), {fire - 1, fire, fire + 1});
        }
        if (interval == 1) {
            // Every minute fires at interval 1, so neighbours would also start the program; five
            // fires are enough there.
            probes.assign(fires.begin(), fires.begin() + 5);
        }
        const auto started = minutes_that_start_the_program(interval, probes);
        EXPECT_EQ(started, interval == 1 ? probes : fires) << "interval " << interval;
    }
}

TEST(CrontabLine, GuardWorksWithTheRealDateCommand)
{
    TemporaryFolder folder{"velkora-sched"};
    const auto program = folder.write_script("app", "echo started\n");
    // Interval 1 always passes the guard, so this runs the real date and execs the program.
    const auto every =
        run_shell(command_that_cron_runs(crontab_line("Velkora_Sync_3", program.string(), 3, 1)));
    // The line sends the program's output away; the guard alone shows whether it passed.
    EXPECT_EQ(every.exit_status, 0) << every.error_output;
    EXPECT_EQ(every.error_output, "");
}

TEST(CrontabLine, StartsExactlyTheProgramAtATrickyPathWithOnlyTheDeviceId)
{
    TemporaryFolder folder{"velkora-sched"};
    // Quotes, command substitutions, separators, a pipe, &, a glob, a backslash, non-ASCII text,
    // $HOME and a redirection all sit in the folder name. If any of them were interpreted, a stray
    // file would appear.
    const std::string tricky_folder =
        "a'b \"c\" $(touch pwned1) `touch pwned2` ; touch pwned3 ; ' ; touch pwned4 ; echo ' "
        "| touch pwned5 & \\x * ünï $HOME >out \\";
    const auto program =
        folder.write_script(std::filesystem::path(tricky_folder) / "it's the app",
                            "printf '%s\\n' \"$0\" \"$#\" \"$@\" > \"$RUN_LOG\"\n");
    const std::string command =
        command_that_cron_runs(crontab_line("Velkora_Sync_7", program.string(), 7, 45));

    // At the epoch's minute 0 the guard passes for every interval.
    const auto result =
        run_shell("date() { echo 0; }\ncd " + quote_for_shell(folder.path().string()) +
                  "\nexport RUN_LOG=log\n" + command + "\n");

    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    // The program sees its own path as $0, exactly two arguments, and nothing else.
    EXPECT_EQ(folder.read("log"), program.string() + "\n2\n--device-id\n7\n");
    // Only the log and the tricky folder may exist, proving that none of the embedded commands or
    // redirections ran.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "log" || name == tricky_folder) << "unexpected " << name;
    }
}

// The others table holds a commented-out Sync_1 line, a name Sync_1x that only begins with Sync_1,
// a CRLF line, a blank line and a tab-indented line.
class CrontabTable : public ::testing::Test
{
protected:
    // Lines of the user's own, including ones that look like ours but are not.
    const std::string others = "# m h dom mon dow command\n"
                               "MAILTO=\"\"\n"
                               "0 3 * * * /usr/bin/backup --all  \n"
                               "*/5 * * * * echo twelve # Velkora_Sync_12\n"
                               "#* * * * * old # Velkora_Sync_1\n"
                               "\n"
                               "15 * * * * echo 'keep me'\r\n"
                               "\t* * * * * echo x # Velkora_Sync_1x\n";
    // Same task name with different intervals, used to check replacement.
    const std::string line = crontab_line("Velkora_Sync_1", "/opt/app", 1, 15);
    const std::string new_line = crontab_line("Velkora_Sync_1", "/opt/app", 1, 30);
};

TEST_F(CrontabTable, FindsOnlyActiveLinesOfExactlyThatName)
{
    // Neither the commented-out line nor Velkora_Sync_1x counts as Velkora_Sync_1.
    EXPECT_FALSE(crontab_has_task(others, "Velkora_Sync_1"));
    EXPECT_TRUE(crontab_has_task(others, "Velkora_Sync_12"));
    EXPECT_FALSE(crontab_has_task(others, "Velkora_Sync_2"));
    EXPECT_TRUE(crontab_has_task(others + line + "\n", "Velkora_Sync_1"));
    // A last line without a newline is still found.
    EXPECT_TRUE(crontab_has_task(others + line, "Velkora_Sync_1"));
    EXPECT_FALSE(crontab_has_task("", "Velkora_Sync_1"));
}

TEST_F(CrontabTable, ListsExactlyTheNamesThatTheLookUpFinds)
{
    // Only the text after the last "# " counts as a name. "##", a trailing space, a trailing CR
    // and an indented comment line each stop a match. A duplicate name is listed once.
    const std::string table = others + line + "\n" +
                              "* * * * * a # b # Velkora_Sync_3\n"
                              "* * * * * a ## Velkora_Sync_4\n"
                              "* * * * * a # Velkora_Sync_5 \n"
                              "* * * * * a # Velkora_Sync_6\r\n"
                              "* * * * * a # Velkora_Sync_7\n"
                              "  # * * * * a # Velkora_Sync_8\n"
                              "* * * * * a # Velkora_Sync_7\n" +
                              crontab_line("Velkora_Sync_123", "/opt/app", 123, 5);

    const std::set<std::string> listed = crontab_task_names(table);

    EXPECT_EQ(listed,
              (std::set<std::string>{"Velkora_Sync_1", "Velkora_Sync_12", "Velkora_Sync_123",
                                     "Velkora_Sync_1x", "Velkora_Sync_3", "Velkora_Sync_7"}));
    for (const char* name :
         {"Velkora_Sync_1", "Velkora_Sync_12", "Velkora_Sync_123", "Velkora_Sync_1x",
          "Velkora_Sync_2", "Velkora_Sync_3", "Velkora_Sync_4", "Velkora_Sync_5", "Velkora_Sync_6",
          "Velkora_Sync_7", "Velkora_Sync_8", "b", "Velkora_Sync_"}) {
        // The listing and the single look-up must agree, including for names that are not listed.
        EXPECT_EQ(listed.contains(name), crontab_has_task(table, name)) << name;
    }
    EXPECT_TRUE(crontab_task_names("").empty());
}

TEST_F(CrontabTable, AddsReplacesAndRemovesWithoutTouchingOtherLines)
{
    const std::string added = crontab_with_task(others, "Velkora_Sync_1", line);
    // A new line is appended at the end with its own newline, leaving the rest byte for byte.
    EXPECT_EQ(added, others + line + "\n");

    EXPECT_EQ(crontab_with_task(added, "Velkora_Sync_1", new_line), others + new_line + "\n");
    EXPECT_EQ(crontab_without_task(added, "Velkora_Sync_1"), others);
    EXPECT_EQ(crontab_without_task(others, "Velkora_Sync_1"), others);
}

TEST_F(CrontabTable, ReplacesInPlaceAndDropsDuplicates)
{
    const std::string head = "0 1 * * * first\n";
    const std::string tail = "0 2 * * * last\n";
    const std::string table = head + line + "\n" + others + line + "\n" + tail;

    // The first matching line is replaced in place and any later duplicate is dropped; removal
    // drops every match.
    EXPECT_EQ(crontab_with_task(table, "Velkora_Sync_1", new_line),
              head + new_line + "\n" + others + tail);
    EXPECT_EQ(crontab_without_task(table, "Velkora_Sync_1"), head + others + tail);
}

TEST_F(CrontabTable, EndsAnUnfinishedLastLineBeforeAppending)
{
    // An unfinished last line gets its newline first, so the appended line does not join it.
    EXPECT_EQ(crontab_with_task("0 1 * * * first", "Velkora_Sync_1", line),
              "0 1 * * * first\n" + line + "\n");
    EXPECT_EQ(crontab_with_task("", "Velkora_Sync_1", line), line + "\n");
    // Removing the only line, even one without a newline, leaves an empty table.
    EXPECT_EQ(crontab_without_task(line, "Velkora_Sync_1"), "");
}

} // namespace
} // namespace velkora::platform
