/*
 * Runs real child processes through run_process and checks what comes back. It tests that
 * arguments arrive unchanged with no shell in between, that the exit status and both outputs are
 * kept apart, and that large input and output move together without a deadlock. It also tests that
 * a missing program or a death by signal throws. Each test passes a program, its arguments, an
 * output mode and input text, then reads exit_status, standard_output and error_output from the
 * result.
 */
#include "platform/process_runner.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace velkora::platform {
namespace {

using testing_support::TemporaryFolder;

class ProcessRunner : public ::testing::Test
{
protected:
    TemporaryFolder folder{"velkora-sched"};
};

TEST_F(ProcessRunner, PassesEveryArgumentAsItIsWithoutAShell)
{
    // One line per argument, each between brackets, so that spaces and empty ones show.
    const auto program =
        folder.write_script("print args", R"(for a in "$@"; do printf '[%s]\n' "$a"; done)");
    // The list mixes text a shell would split, expand or run (spaces, quotes, $HOME, backticks,
    // ';', '*') with an empty argument, a non-ASCII word and a trailing backslash.
    const std::vector<std::string> arguments = {
        "plain", "two words", "",  "it's", "\"quoted\"", "$HOME",
        "`id`",  "a;b",       "*", "ünï",  "trail\\",
    };

    const auto result = run_process({program.string(), arguments, ChildOutput::capture, {}});

    // Built from the same list, so "two words" must come back as the one line "[two words]" and
    // the empty argument as "[]".
    std::string expected;
    for (const auto& argument : arguments) {
        expected += "[" + argument + "]\n";
    }
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, expected);
    EXPECT_EQ(result.error_output, "");
}

TEST_F(ProcessRunner, ReportsTheExitStatusAndKeepsBothOutputsApart)
{
    const auto program = folder.write_script("fail", "echo out; echo err >&2; exit 3\n");

    const auto result = run_process({program.string(), {}, ChildOutput::capture, {}});

    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.standard_output, "out\n");
    EXPECT_EQ(result.error_output, "err\n");
}

TEST_F(ProcessRunner, FeedsTheInputWhileDrainingLargeOutputs)
{
    // Far more than a pipe holds in each direction: a runner that writes all input before it
    // reads would deadlock here.
    std::string input;
    // Grows the input in whole lines until it passes three million bytes; tee copies it to both
    // outputs, so input and both outputs must move at once.
    for (int i = 0; input.size() < 3'000'000; ++i) {
        input += "line " + std::to_string(i) + "\n";
    }
    const auto result =
        run_process({"/bin/sh", {"-c", "tee /dev/stderr"}, ChildOutput::capture, input});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, input);
    EXPECT_EQ(result.error_output, input);
}

TEST_F(ProcessRunner, SurvivesAChildThatNeverReadsItsInput)
{
    // The child exits without reading, so its input pipe closes while two million bytes are still
    // to be written; the run must still return status 4.
    const std::string input(2'000'000, 'x');
    const auto result = run_process({"/bin/sh", {"-c", "exit 4"}, ChildOutput::capture, input});
    EXPECT_EQ(result.exit_status, 4);
}

TEST_F(ProcessRunner, GivesTheChildAnEmptyInputWhenNoneIsGiven)
{
    // `cat` would wait for ever on an inherited terminal.
    const auto result = run_process({"cat", {}, ChildOutput::capture, {}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, "");
}

TEST_F(ProcessRunner, DiscardsOutputWhenAsked)
{
    // The child itself checks where its outputs lead.
    const auto result = run_process(
        {"/bin/sh",
         {"-c",
          R"sh([ "$(readlink /proc/$$/fd/1)" = /dev/null ] && [ "$(readlink /proc/$$/fd/2)" = /dev/null ])sh"},
         ChildOutput::discard,
         {}});
    // The exit status is 0 only when the child's descriptors 1 and 2 both resolve to /dev/null.
    EXPECT_EQ(result.exit_status, 0);
}

TEST_F(ProcessRunner, FindsABareNameOnThePath)
{
    const auto result = run_process({"sh", {"-c", "echo found"}, ChildOutput::capture, {}});
    EXPECT_EQ(result.standard_output, "found\n");
}

TEST_F(ProcessRunner, ThrowsAStartErrorForAMissingProgram)
{
    // One bare name for the PATH search and one absolute path that was never written; each must
    // throw ProcessStartError naming the program as given.
    const std::string missing_programs[] = {"velkora-no-such-program",
                                            (folder.path() / "missing").string()};
    for (const auto& program : missing_programs) {
        try {
            (void)run_process({program, {}, ChildOutput::discard, {}});
            ADD_FAILURE() << program << " started";
        } catch (const ProcessStartError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot start " + program), std::string::npos)
                << e.what();
        }
    }
}

TEST_F(ProcessRunner, ThrowsWhenTheChildIsKilledBySignal)
{
    // The shell kills itself with SIGKILL, so there is no exit status to report and Error must be
    // thrown.
    EXPECT_THROW((void)run_process({"/bin/sh", {"-c", "kill -KILL $$"}, ChildOutput::discard, {}}),
                 Error);
}

} // namespace
} // namespace velkora::platform
