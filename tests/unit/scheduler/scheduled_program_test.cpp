// Auto Sync as the scheduled run meets it: the program copied into a folder of the test's own
// (tests/unit/scheduler/scheduled_program_probe.cpp), started the way the window and cron start
// it.
#include "platform/common/crontab_line.h"
#include "platform/process_runner.h"
#include "test_support.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora {
namespace {

namespace fs = std::filesystem;
using platform::ChildOutput;
using platform::run_process;
using testing_support::TemporaryFolder;

// `program` with `arguments` in an environment of exactly `environment` (as `env -i` gives).
platform::ProcessResult run_in(const std::vector<std::string>& environment, const fs::path& program,
                               const std::vector<std::string>& arguments)
{
    // Builds env's arguments: -i first to clear the environment, then each NAME=value, then the
    // program and its arguments; {"HOME=/h"}, /p, {"x"} gives env -i HOME=/h /p x, with empty
    // input and both outputs captured.
    std::vector<std::string> words{"-i"};
    words.insert(words.end(), environment.begin(), environment.end());
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_process({"env", words, ChildOutput::capture, std::string()});
}

// Copies the built probe to `relative` under the folder, replacing an earlier copy, and sets its
// folder to exactly read, write and search for the owner.
fs::path copy_of_the_program(const TemporaryFolder& folder, const fs::path& relative)
{
    const fs::path program = folder.path() / relative;
    fs::create_directories(program.parent_path());
    fs::permissions(program.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(SCHEDULED_PROGRAM_PROBE, program, fs::copy_options::overwrite_existing);
    return program;
}

TEST(ScheduledProgram, AProgramReplacedWhileItRunsIsScheduledUnderItsNameAndAGoneOneIsRefused)
{
    const TemporaryFolder folder{"velkora-upgrade"};
    const std::vector<std::string> environment{"HOME=" + folder.path().string(),
                                               "PATH=/usr/bin:/bin"};

    const auto replaced = copy_of_the_program(folder, "replaced/velkora");
    // The probe swaps its own running file for a copy under the same name before switching Auto
    // Sync on, so the task must still be scheduled under that path and the success box shown.
    const auto upgraded = run_in(environment, replaced, {"enable-after", "replace"});
    EXPECT_EQ(upgraded.standard_output, "box: Auto-sync enabled for Gate.\nRuns every 1 minutes.\n"
                                        "scheduled: " +
                                            replaced.string() + "\n")
        << upgraded.error_output;

    const auto removed = copy_of_the_program(folder, "removed/velkora");
    // With its file removed, the probe must show a failure box naming the gone path and schedule
    // nothing.
    const auto gone = run_in(environment, removed, {"enable-after", "remove"});
    EXPECT_THAT(gone.standard_output,
                ::testing::StartsWith("box: Failed to enable auto-sync: the program " +
                                      removed.string() + " is gone"))
        << gone.error_output;
    EXPECT_THAT(gone.standard_output, ::testing::Not(::testing::HasSubstr("scheduled:")));
}

TEST(ScheduledProgram, ACronRunFindsTheTokenKeyThatAWindowUnderXdgConfigHomeMade)
{
    const TemporaryFolder folder{"velkora-cron-key"};
    const auto program = copy_of_the_program(folder, "app/velkora");
    // This crontab prints the table file on -l, or a "no crontab" message with status 1 when there
    // is none, and installs standard input on -.
    const auto crontab = folder.write_script(
        "bin/crontab", "table=" + platform::quote_for_shell((folder.path() / "table").string()) +
                           "\n"
                           "case \"$1\" in\n"
                           "-l) [ -f \"$table\" ] || { echo \"no crontab for me\" >&2; exit 1; "
                           "}; cat \"$table\" ;;\n"
                           "-) cat > \"$table\" ;;\n"
                           "esac\n");
    const std::string home = "HOME=" + (folder.path() / "home").string();
    // The window's XDG_CONFIG_HOME lies away from HOME, while the cron run later gets only HOME
    // and PATH, so the run finds the key only if the scheduled line leads it there.
    const std::vector<std::string> window{
        home, "XDG_CONFIG_HOME=" + (folder.path() / "elsewhere").string(), "PATH=/usr/bin:/bin"};

    ASSERT_EQ(run_in(window, program, {"sign-in", "the-token"}).exit_status, 0);
    const auto enabled = run_in(window, program, {"enable", crontab.string()});
    ASSERT_EQ(enabled.standard_output, "box: Auto-sync enabled for Gate.\nRuns every 1 minutes.\n")
        << enabled.error_output;
    // The key lands under XDG_CONFIG_HOME, and the config file beside the program must not hold
    // the token as plain text.
    ASSERT_TRUE(fs::exists(folder.path() / "elsewhere" / "velkora" / "token.key"));
    EXPECT_THAT(folder.read("app/config.json"), ::testing::Not(::testing::HasSubstr("the-token")));

    // What cron runs: the line's command, "\%" back to '%', in a bare environment.
    std::string line = folder.read("table");
    // The table must hold a line run every minute, whose command starts at index 10, right after
    // "* * * * * ".
    ASSERT_TRUE(line.starts_with("* * * * * ")) << line;
    std::string command;
    // Skips each backslash right before '%', so "a\%b" becomes "a%b".
    for (std::size_t i = 10; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '%') {
            continue;
        }
        command += line[i];
    }
    // Only HOME and PATH reach the shell; the probe's --device-id branch writes the token it read
    // to app/token-seen, which must match the one signed in.
    const auto run = run_in({home, "PATH=/usr/bin:/bin"}, "/bin/sh", {"-c", command});
    EXPECT_EQ(run.exit_status, 0) << run.error_output;
    EXPECT_EQ(folder.read("app/token-seen"), "the-token") << line;
}

} // namespace
} // namespace velkora
