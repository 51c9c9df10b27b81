#include "platform/executable.h"
#include "platform/process_runner.h"
#include "platform/task_scheduler.h"
#include "test_support.h"

#include <windows.h>
#include <fstream>
#include <gtest/gtest.h>

namespace velkora::platform {
namespace {

// Drives the stand-in schtasks.exe that the build places beside this test program.
class WindowsProcesses : public ::testing::Test
{
protected:
    // Members are initialized before this body runs, so log already holds the path in this test's
    // folder.
    WindowsProcesses()
    {
        SetEnvironmentVariableW(L"FAKE_SCHTASKS_LOG", log.c_str());
        answer(0);
    }
    // So no log, echo, listing or status set here reaches the next test.
    ~WindowsProcesses() override
    {
        for (const wchar_t* name : {L"FAKE_SCHTASKS_LOG", L"FAKE_SCHTASKS_EXIT",
                                    L"FAKE_SCHTASKS_ECHO", L"FAKE_SCHTASKS_OUTPUT"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
    }
    static void answer(int status)
    {
        SetEnvironmentVariableW(L"FAKE_SCHTASKS_EXIT", std::to_wstring(status).c_str());
    }
    // Each argument appears in square brackets. The log is rewritten on each run, so only the
    // latest run shows.
    [[nodiscard]] std::string arguments() const { return folder.read("arguments"); }

    const testing_support::TemporaryFolder folder{"velkora-fake-schtasks"};
    const std::filesystem::path log = folder.path() / "arguments";
    const std::string fake_tool = (executable_dir() / "schtasks.exe").string();
};

// The path holds a space, non-ASCII letters and a euro sign, so the action must reach /tr as one
// argument, with the program quoted and the UTF-8 text intact.
TEST_F(WindowsProcesses, FindsTheToolBesideTheProgramAndPassesTheActionIntact)
{
    const auto scheduler = make_schtasks_scheduler();

    scheduler->create("Velkora_Sync_7", std::filesystem::path(L"C:\\x y\\ünï €\\app.exe"), 7, 15);

    EXPECT_EQ(arguments(),
              "[/create][/tn][Velkora_Sync_7][/tr][\"C:\\x y\\ünï €\\app.exe\" --device-id 7]"
              "[/sc][minute][/mo][15][/f]");
}

TEST_F(WindowsProcesses, RefusesAProgramPathWithAPercentSignBeforeTheToolRuns)
{
    // The Task Scheduler expands %NAME% in an action when it starts it.
    const auto scheduler = make_schtasks_scheduler();
    try {
        scheduler->create("Velkora_Sync_7", std::filesystem::path(L"C:\\%USERPROFILE%\\app.exe"), 7,
                          15);
        ADD_FAILURE() << "a path with % was scheduled";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "the program's path contains %");
    }
    // Empty, because the refusal comes before the tool starts.
    EXPECT_EQ(arguments(), "");
}

// A /query status of 0 means the task is present and 1 means it is absent; a nonzero /delete
// status throws.
TEST_F(WindowsProcesses, TakesTheExitStatusOfTheTool)
{
    const auto scheduler = make_schtasks_scheduler();

    EXPECT_TRUE(scheduler->exists("Velkora_Sync_7"));
    EXPECT_EQ(arguments(), "[/query][/tn][Velkora_Sync_7]");
    answer(1);
    EXPECT_FALSE(scheduler->exists("Velkora_Sync_7"));
    try {
        scheduler->remove("Velkora_Sync_7");
        ADD_FAILURE() << "a failed delete went unnoticed";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "schtasks /delete exited with status 1");
    }
}

TEST_F(WindowsProcesses, ListsEveryTaskInOneRunAndTellsApartNamesSharingAPrefix)
{
    // The tool's CSV listing: CRLF line ends, tasks in folders, ids 1 and 7 missing.
    std::string listing = "\r\n";
    for (int id = 2; id <= 400; ++id) {
        if (id != 7) {
            listing += "\"\\Velkora_Sync_" + std::to_string(id) +
                       "\",\"12/16/2026 9:30:00 AM\",\"Ready\"\r\n";
        }
    }
    // Neither a task in a subfolder nor a longer name sharing the prefix may count for id 1 or id
    // 7.
    listing += "\"\\Microsoft\\Windows\\Velkora_Sync_1\",\"N/A\",\"Ready\"\r\n"
               "\"\\VELKORA_SYNC_7_old\",\"N/A\",\"Disabled\"\r\n";
    const auto listing_file = std::filesystem::path(log) += ".listing";
    std::ofstream(listing_file, std::ios::binary) << listing;
    SetEnvironmentVariableW(L"FAKE_SCHTASKS_OUTPUT", listing_file.c_str());

    const auto tasks = make_schtasks_scheduler()->list_tasks();
    std::filesystem::remove(listing_file);

    EXPECT_EQ(arguments(), "[/query][/fo][csv][/nh]");
    for (int id = 1; id <= 401; ++id) {
        EXPECT_EQ(tasks->contains("Velkora_Sync_" + std::to_string(id)),
                  id != 1 && id != 7 && id != 401)
            << id;
    }
    // Names match regardless of case.
    EXPECT_TRUE(tasks->contains("velkora_sync_12"));
    EXPECT_TRUE(tasks->contains("Velkora_Sync_7_old"));

    answer(1);
    EXPECT_THROW((void)make_schtasks_scheduler()->list_tasks(), Error);
}

TEST_F(WindowsProcesses, PassesTrickyArgumentsAndKeepsTheOutputsApart)
{
    const std::vector<std::string> tricky = {"a b",           "",   "x\\\"y",    "trail\\",
                                             "trail space\\", "\"", "tab\there", "ünï"};

    const auto result = run_process({fake_tool, tricky, ChildOutput::capture, {}});

    std::string expected;
    for (const auto& argument : tricky) {
        expected += "[" + argument + "]";
    }
    EXPECT_EQ(arguments(), expected);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, "tool chatter\r\n");
    EXPECT_EQ(result.error_output, "tool complaint\r\n");
}

// A megabyte exceeds the pipe buffers, so the runner must read output while still writing input,
// or both sides stall.
TEST_F(WindowsProcesses, FeedsTheInputWhileDrainingTheOutput)
{
    SetEnvironmentVariableW(L"FAKE_SCHTASKS_ECHO", L"1");
    std::string input;
    for (int i = 0; input.size() < 1'000'000; ++i) {
        input += "line " + std::to_string(i) + "\n";
    }
    const auto result = run_process({fake_tool, {}, ChildOutput::capture, input});
    EXPECT_EQ(result.standard_output, input);
}

// The stand-in lies beside this program and, for this test, in the working folder too: the
// places where Windows looks first for a bare name. The system's scheduler must not run it.
TEST_F(WindowsProcesses, TheSystemSchedulerRunsOnlyTheToolOfTheSystemFolder)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(executable_dir());
    // Restores the working folder even if the test leaves early.
    struct GoBack
    {
        std::filesystem::path folder;
        ~GoBack() { std::filesystem::current_path(folder); }
    } go_back{previous};

    (void)make_system_task_scheduler()->exists("Velkora_Sync_7");

    EXPECT_FALSE(std::filesystem::exists(log)) << "the stand-in ran: " << arguments();
}

// A program that cannot be started throws instead of giving an exit status.
TEST_F(WindowsProcesses, ThrowsAStartErrorForAMissingProgram)
{
    EXPECT_THROW((void)run_process({"velkora-no-such-tool", {}, ChildOutput::discard, {}}),
                 ProcessStartError);
}

} // namespace
} // namespace velkora::platform
