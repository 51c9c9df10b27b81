/*
 * Tests the task scheduler backends: crontab against a shell script that keeps the table in a
 * file, the user's real crontab when CI is set, and schtasks against a script that records its
 * arguments. Each fixture writes its tool into a TemporaryFolder and passes that path to
 * make_crontab_scheduler or make_schtasks_scheduler. It then checks the table file, the recorded
 * arguments or the error text. Expected crontab lines come from crontab_line rather than being
 * written out. Listing tests check that list_tasks runs the tool once and answers every later
 * lookup from that one run.
 */
#include "platform/common/crontab_line.h"
#include "platform/common/schtasks_arguments.h"
#include "platform/cron_daemon.h"
#include "platform/data_folder.h"
#include "platform/process_runner.h"
#include "platform/task_scheduler.h"
#include "test_support.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velkora::platform {
namespace {

using ::testing::HasSubstr;
using testing_support::TemporaryFolder;

// A cron daemon that runs, as far as the backend can tell.
bool cron_runs()
{
    // Answers yes on every call, so the crontab tests get past the daemon check; the no-daemon
    // test passes a counting check of its own.
    return true;
}

// The configuration folder a line made by this process carries.
std::string config_home()
{
    // The parent of user_config_folder(), or empty text when that gives no folder; the tests pass
    // it to crontab_line.
    const auto folder = user_config_folder();
    return folder ? folder->parent_path().string() : std::string();
}

// Returns the message of an Error thrown by `action`, or "no error" when it returns; other
// exception types pass through.
std::string error_text(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// A stand-in for the crontab command that keeps the table in a file of the folder, with
// the real one's answers: -l prints the table or says "no crontab for <user>" with exit
// status 1, and - installs standard input.
class CrontabBackend : public ::testing::Test
{
protected:
    // The default install writes table.new and only moves it over the table when the write
    // succeeds; tests may pass other shell text to run on -, and any other argument exits 2.
    std::filesystem::path
    write_crontab(const std::string& install = R"(cat > "$table.new" && mv "$table.new" "$table")")
    {
        return folder.write_script(
            "bin/crontab",
            "table=" + quote_for_shell((folder.path() / "table").string()) +
                "\n"
                "case \"$1\" in\n"
                "-l) [ -f \"$table\" ] || { echo \"no crontab for $(id -un)\" >&2; exit 1; }\n"
                "    cat \"$table\" ;;\n"
                "-) " +
                install +
                " ;;\n"
                "*) echo \"usage\" >&2; exit 2 ;;\n"
                "esac\n");
    }
    [[nodiscard]] std::string table() const { return folder.read("table"); }

    TemporaryFolder folder{"velkora-sched"};
    // Lines the backend must keep byte for byte: a comment, an environment line, a job with
    // trailing spaces, Velkora_Sync_12 in a trailing comment, a commented-out line mentioning
    // Velkora_Sync_1, and an empty line.
    const std::string others = "# my own jobs\n"
                               "MAILTO=\"\"\n"
                               "0 3 * * * /usr/bin/backup --all  \n"
                               "*/5 * * * * echo twelve # Velkora_Sync_12\n"
                               "#* * * * * old # Velkora_Sync_1\n"
                               "\n";
    // Holds a space and a single quote, which the crontab line has to quote for the shell.
    const std::filesystem::path app = "/opt/velkora app/it's the app";
};

TEST_F(CrontabBackend, CreatesFindsAndDeletesATaskStartingFromNoTable)
{
    const auto scheduler = make_crontab_scheduler(write_crontab().string(), cron_runs);

    // No table file yet, so -l answers "no crontab for" with status 1, which must read as an empty
    // table.
    EXPECT_FALSE(scheduler->exists("Velkora_Sync_1"));
    scheduler->create("Velkora_Sync_1", app, 1, 45);
    EXPECT_EQ(table(), crontab_line("Velkora_Sync_1", app.string(), 1, 45, config_home()) + "\n");
    EXPECT_TRUE(scheduler->exists("Velkora_Sync_1"));
    // Velkora_Sync_1 is a prefix of Velkora_Sync_12, so lookups must match whole names.
    EXPECT_FALSE(scheduler->exists("Velkora_Sync_12"));

    scheduler->remove("Velkora_Sync_1");
    EXPECT_FALSE(scheduler->exists("Velkora_Sync_1"));
    EXPECT_EQ(table(), "");
}

TEST_F(CrontabBackend, ListsTheTableOnceForManyLookUps)
{
    folder.write("table", others);
    make_crontab_scheduler(write_crontab().string(), cron_runs)
        ->create("Velkora_Sync_1", app, 1, 15);
    // Appends one line to runs on each call, then execs the crontab script, so runs counts the
    // listings.
    const auto counting = folder.write_script(
        "bin/counting-crontab",
        "echo run >> " + quote_for_shell((folder.path() / "runs").string()) + "\nexec " +
            quote_for_shell((folder.path() / "bin/crontab").string()) + " \"$@\"\n");

    const auto listing = make_crontab_scheduler(counting.string(), cron_runs)->list_tasks();

    EXPECT_TRUE(listing->contains("Velkora_Sync_1"));
    EXPECT_TRUE(listing->contains("Velkora_Sync_12"));
    // 199 more lookups, with only 12 present; runs must still show one call, so the answers come
    // from the single listing.
    for (int id = 2; id <= 200; ++id) {
        EXPECT_EQ(listing->contains("Velkora_Sync_" + std::to_string(id)), id == 12) << id;
    }
    EXPECT_EQ(folder.read("runs"), "run\n");
}

TEST_F(CrontabBackend, ReplacesATaskOfTheSameNameAndLeavesOtherLinesAlone)
{
    folder.write("table", others);
    const auto scheduler = make_crontab_scheduler(write_crontab().string(), cron_runs);

    scheduler->create("Velkora_Sync_1", app, 1, 15);
    // The second create replaces the interval 15 line with the 90 one instead of adding a line,
    // and it goes after the other lines.
    scheduler->create("Velkora_Sync_1", app, 1, 90);
    EXPECT_EQ(table(),
              others + crontab_line("Velkora_Sync_1", app.string(), 1, 90, config_home()) + "\n");

    scheduler->remove("Velkora_Sync_1");
    EXPECT_EQ(table(), others);
}

TEST_F(CrontabBackend, DeletingAMissingTaskFailsAndChangesNothing)
{
    folder.write("table", others);
    const auto scheduler = make_crontab_scheduler(write_crontab().string(), cron_runs);

    // The commented-out line ending in Velkora_Sync_1 does not count as the task, so removal fails
    // with an error naming it.
    EXPECT_THAT(error_text([&] { scheduler->remove("Velkora_Sync_1"); }),
                HasSubstr("Velkora_Sync_1"));
    EXPECT_EQ(table(), others);
}

TEST_F(CrontabBackend, ReportsTheExitStatusAndMessageOfAFailedInstall)
{
    folder.write("table", others);
    // The install reads its input, prints a message and exits 1; the error must give the tool
    // path, its argument -, the status and that message.
    const auto crontab = write_crontab(
        R"(cat > /dev/null; echo "errors in crontab file, can't install." >&2; exit 1)");
    const auto scheduler = make_crontab_scheduler(crontab.string(), cron_runs);

    EXPECT_EQ(error_text([&] { scheduler->create("Velkora_Sync_1", app, 1, 15); }),
              crontab.string() + " - exited with status 1: errors in crontab file, can't install.");
    EXPECT_EQ(table(), others);
}

TEST_F(CrontabBackend, TakesOnlyNoCrontabAsAnEmptyTable)
{
    // A -l failure other than "no crontab for" must be reported, not read as an empty table, and
    // create must throw as well.
    const auto crontab =
        folder.write_script("bin/crontab", "echo 'crontab: cannot open the spool' >&2; exit 2\n");
    const auto scheduler = make_crontab_scheduler(crontab.string(), cron_runs);

    EXPECT_EQ(error_text([&] { (void)scheduler->exists("Velkora_Sync_1"); }),
              crontab.string() + " -l exited with status 2: crontab: cannot open the spool");
    EXPECT_THROW(scheduler->create("Velkora_Sync_1", app, 1, 15), Error);
}

TEST_F(CrontabBackend, FailsToStartWithoutTheCrontabCommand)
{
    // Names a file never written, so each call that runs the tool throws ProcessStartError.
    const auto scheduler =
        make_crontab_scheduler((folder.path() / "bin/no-crontab").string(), cron_runs);

    EXPECT_THROW((void)scheduler->exists("Velkora_Sync_1"), ProcessStartError);
    EXPECT_THROW((void)scheduler->list_tasks(), ProcessStartError);
    EXPECT_THROW(scheduler->create("Velkora_Sync_1", app, 1, 15), ProcessStartError);
}

TEST_F(CrontabBackend, RefusesAPathTheLineCannotCarryBeforeTouchingTheTable)
{
    folder.write("table", others);
    const auto scheduler = make_crontab_scheduler(write_crontab().string(), cron_runs);

    // A newline would split the line and '%' has its own meaning to cron, so both paths are
    // refused with the table left as it was.
    EXPECT_THROW(scheduler->create("Velkora_Sync_1", "/opt/new\nline/app", 1, 15), Error);
    EXPECT_THROW(scheduler->create("Velkora_Sync_1", "/opt/100%/app", 1, 15), Error);
    EXPECT_EQ(table(), others);
}

TEST_F(CrontabBackend, RefusesToScheduleWhileNoCronDaemonRuns)
{
    folder.write("table", others);
    int asked = 0;
    const auto scheduler = make_crontab_scheduler(write_crontab().string(), [&asked] {
        ++asked;
        return false;
    });

    // Creation fails with this exact message after one check, and the table stays as it was.
    EXPECT_EQ(error_text([&] { scheduler->create("Velkora_Sync_1", app, 1, 15); }),
              "no cron daemon is running on this machine");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(table(), others);
    // Asking and deleting still work: a task made while a daemon ran can be found and removed.
    EXPECT_TRUE(scheduler->exists("Velkora_Sync_12"));
    scheduler->remove("Velkora_Sync_12");
    EXPECT_FALSE(scheduler->exists("Velkora_Sync_12"));
}

// The user's real crontab, through Debian's crontab command and the system's check for a
// cron daemon. It changes the account's table for a moment, so it runs only where CI is set;
// the table found is put back afterwards. Without a daemon (scripts/test.sh starts one when
// it runs as root) creating must fail and leave the table as it was.
TEST(RealCrontab, KeepsTheUsersLinesAndRestoresTheTable)
{
    if (std::getenv("CI") == nullptr) {
        GTEST_SKIP() << "changes the user's crontab; runs only when CI is set";
    }
    // A missing table ("no crontab for") is accepted as well as success; anything else stops the
    // test before the table is changed.
    const auto saved = run_process({"crontab", {"-l"}, ChildOutput::capture, {}});
    ASSERT_TRUE(saved.exit_status == 0 ||
                saved.error_output.find("no crontab for") != std::string::npos)
        << saved.error_output;
    // Its destructor runs however the test ends, even after a failed ASSERT, and reinstalls the
    // saved table or removes the table with -r when there was none.
    struct Restore
    {
        const ProcessResult& saved;
        ~Restore()
        {
            if (saved.exit_status == 0) {
                (void)run_process({"crontab", {"-"}, ChildOutput::discard, saved.standard_output});
            } else {
                (void)run_process({"crontab", {"-r"}, ChildOutput::discard, {}});
            }
        }
    } restore{saved};

    const std::string others = "# velkora test table\n"
                               "0 3 * * * /bin/true --all  \n"
                               "*/5 * * * * echo twelve # Velkora_Sync_12\n";
    ASSERT_EQ(run_process({"crontab", {"-"}, ChildOutput::discard, others}).exit_status, 0);
    // The process id keeps the name apart from other runs on the same account.
    const std::string name = "Velkora_Test_" + std::to_string(::getpid());
    // The $(the) would run as a command unless the line quotes it.
    const std::filesystem::path app = "/opt/velkora app/it's $(the) app";
    const auto scheduler = make_system_task_scheduler();
    // Without a daemon only the refusal is checked, and the table must still be the one written
    // above.
    if (!cron_daemon_running()) {
        EXPECT_EQ(error_text([&] { scheduler->create(name, app, 7, 1440); }),
                  "no cron daemon is running on this machine");
        EXPECT_EQ(run_process({"crontab", {"-l"}, ChildOutput::capture, {}}).standard_output,
                  others);
        return;
    }

    scheduler->create(name, app, 7, 1440);
    EXPECT_TRUE(scheduler->exists(name));
    const auto listing = scheduler->list_tasks();
    EXPECT_TRUE(listing->contains(name));
    EXPECT_TRUE(listing->contains("Velkora_Sync_12"));
    // Names one character longer and shorter than `name` must not match.
    EXPECT_FALSE(listing->contains(name + "2"));
    EXPECT_FALSE(listing->contains(name.substr(0, name.size() - 1)));
    EXPECT_EQ(run_process({"crontab", {"-l"}, ChildOutput::capture, {}}).standard_output,
              others + crontab_line(name, app.string(), 7, 1440, config_home()) + "\n");

    scheduler->remove(name);
    EXPECT_FALSE(scheduler->exists(name));
    EXPECT_EQ(run_process({"crontab", {"-l"}, ChildOutput::capture, {}}).standard_output, others);
}

// The schtasks backend, driven here through a stand-in tool that records its arguments and
// exits with the status written in a file.
class SchtasksBackend : public ::testing::Test
{
protected:
    SchtasksBackend()
    {
        // The tool changes into the folder, writes each argument in brackets to arguments, prints
        // to both outputs and exits with the number stored in status.
        tool = folder.write_script(
            "bin/schtasks", "cd " + quote_for_shell(folder.path().string()) +
                                "\n"
                                "for a in \"$@\"; do printf '[%s]' \"$a\"; done > arguments\n"
                                "echo 'tool chatter'; echo 'tool complaint' >&2\n"
                                "exit $(cat status)\n");
        // The tool reads status on every run, so the file must exist before the first call.
        answer(0);
    }
    void answer(int status) const { folder.write("status", std::to_string(status)); }
    [[nodiscard]] std::string arguments() const { return folder.read("arguments"); }

    TemporaryFolder folder{"velkora-sched"};
    std::filesystem::path tool;
};

TEST_F(SchtasksBackend, QueriesByNameAndTakesAnyFailureAsNoTask)
{
    const auto scheduler = make_schtasks_scheduler(tool.string());

    EXPECT_TRUE(scheduler->exists("Velkora_Sync_7"));
    EXPECT_EQ(arguments(), "[/query][/tn][Velkora_Sync_7]");
    answer(1);
    // A nonzero status reads as no task rather than as an error.
    EXPECT_FALSE(scheduler->exists("Velkora_Sync_7"));
}

// A listing as the tool prints it: CRLF line ends, tasks in folders, names that share a
// prefix with ours, a name in another case, and a note line.
std::string schtasks_listing(int tasks)
{
    // The loop skips 1 and 7, which then appear only as lookalikes below: one inside a folder and
    // one with a trailing space; 9000 appears only in lower case, and one name has doubled quotes.
    std::string listing = "\r\n";
    for (int id = 1; id <= tasks; ++id) {
        if (id == 1 || id == 7) {
            continue;
        }
        listing += "\"\\Velkora_Sync_" + std::to_string(id) +
                   "\",\"12/16/2026 9:" + std::to_string(10 + id % 50) + ":00 AM\",\"Ready\"\r\n";
    }
    listing += "\"\\Microsoft\\Windows\\Velkora_Sync_1\",\"N/A\",\"Ready\"\r\n"
               "\"\\velkora_sync_9000\",\"N/A\",\"Disabled\"\r\n"
               "\"\\Velkora_Sync_7 \",\"N/A\",\"Ready\"\r\n"
               "\"\\Velkora \"\"quoted\"\"\",\"N/A\",\"Ready\"\r\n"
               "INFO: a note of the tool\r\n";
    return listing;
}

TEST(SchtasksListing, ReadsTheFirstFieldOfEveryLineAsTheTaskPath)
{
    const auto tasks = schtasks_listed_tasks(schtasks_listing(300));

    // 298 lines from the loop (2 to 300, without 7) plus four after it; the INFO line is not
    // counted.
    EXPECT_EQ(tasks.size(), 298U + 4U);
    // Keys built by schtasks_listing_key ignore case and a leading backslash, but keep a trailing
    // space, and a task inside a folder is found only by its full path.
    const std::pair<const char*, bool> cases[] = {
        {"Velkora_Sync_12", true},    {"Velkora_Sync_123", true},
        {"Velkora_Sync_1", false},    {"Velkora_Sync_7", false},
        {"Velkora_Sync_300", true},   {"Velkora_Sync_301", false},
        {"VELKORA_SYNC_9000", true},  {"\\Velkora_Sync_2", true},
        {"Velkora_Sync_7 ", true},    {"Microsoft\\Windows\\Velkora_Sync_1", true},
        {"Velkora \"quoted\"", true}, {"INFO: a note of the tool", false},
    };
    for (const auto& [name, listed] : cases) {
        EXPECT_EQ(tasks.contains(schtasks_listing_key(name)), listed) << name;
    }
    // Empty text and a malformed listing both give no tasks.
    EXPECT_TRUE(schtasks_listed_tasks("").empty());
    EXPECT_TRUE(schtasks_listed_tasks("\"\\unfinished\r\n\"\",\"x\"\n").empty());
}

TEST_F(SchtasksBackend, ListsAllTasksInOneRunOfTheTool)
{
    folder.write("listing", schtasks_listing(300));
    // Appends its arguments and prints the saved listing, with a message on standard error that
    // must not make the listing fail.
    const auto lister = folder.write_script(
        "bin/schtasks-lister", "cd " + quote_for_shell(folder.path().string()) +
                                   "\n"
                                   "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> arguments\n"
                                   "cat listing; echo 'tool complaint' >&2\n");

    const auto listing = make_schtasks_scheduler(lister.string())->list_tasks();

    EXPECT_EQ(arguments(), "[/query][/fo][csv][/nh]");
    for (int id = 1; id <= 310; ++id) {
        EXPECT_EQ(listing->contains("Velkora_Sync_" + std::to_string(id)),
                  id <= 300 && id != 1 && id != 7)
            << id;
    }
    EXPECT_TRUE(listing->contains("Velkora_Sync_9000"));
    // Checked again after every lookup: the appended arguments still show only one run.
    EXPECT_EQ(arguments(), "[/query][/fo][csv][/nh]");
}

TEST_F(SchtasksBackend, AListingFailsWhenTheToolFails)
{
    answer(1);
    // A failed listing reports the tool, /query, the status and the text from standard error.
    EXPECT_EQ(error_text([&] { (void)make_schtasks_scheduler(tool.string())->list_tasks(); }),
              tool.string() + " /query exited with status 1: tool complaint");
}

TEST_F(SchtasksBackend, CreatesWithTheQuotedActionAsOneArgument)
{
    const auto scheduler = make_schtasks_scheduler(tool.string());

    scheduler->create("Velkora_Sync_7", "/opt/velkora app/app", 7, 45);
    // The action is one argument: the quoted program path followed by --device-id and the id; the
    // interval follows /mo.
    EXPECT_EQ(arguments(), "[/create][/tn][Velkora_Sync_7][/tr][\"/opt/velkora app/app\" "
                           "--device-id 7][/sc][minute][/mo][45][/f]");
}

TEST_F(SchtasksBackend, NamesTheExitStatusOfAFailedRun)
{
    const auto scheduler = make_schtasks_scheduler(tool.string());
    answer(1);

    // Failed create and delete report only the tool, the verb and the status, without the standard
    // error text.
    EXPECT_EQ(error_text([&] { scheduler->create("Velkora_Sync_7", "/opt/app", 7, 2000); }),
              tool.string() + " /create exited with status 1");
    EXPECT_EQ(error_text([&] { scheduler->remove("Velkora_Sync_7"); }),
              tool.string() + " /delete exited with status 1");
    EXPECT_EQ(arguments(), "[/delete][/tn][Velkora_Sync_7][/f]");
}

TEST_F(SchtasksBackend, FailsToStartWithoutTheTool)
{
    // A query that cannot start throws instead of reading as a missing task.
    const auto scheduler = make_schtasks_scheduler((folder.path() / "bin/no-schtasks").string());
    EXPECT_THROW((void)scheduler->exists("Velkora_Sync_7"), ProcessStartError);
    EXPECT_THROW(scheduler->remove("Velkora_Sync_7"), ProcessStartError);
}

} // namespace
} // namespace velkora::platform
