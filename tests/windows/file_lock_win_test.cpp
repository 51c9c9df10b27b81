// The per-terminal lock through LockFileEx: a second holder in this process and one in
// another process wait for it, and the end of the holding process, also a killed one, frees it.
#include "platform/file_lock.h"
#include "test_support.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace velkora::platform {
namespace {

using namespace std::chrono_literals;

// hold_file_lock.exe holding `path` until its standard input closes, or it is killed.
class OtherProcess
{
public:
    // Both pipes are created inheritable, then the parent's own ends are made not inheritable, so
    // the child holds only its ends and sees end of input once input_ is closed.
    explicit OtherProcess(const std::filesystem::path& path)
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE child_input = nullptr;
        HANDLE child_output = nullptr;
        CreatePipe(&child_input, &input_, &inherit, 0);
        CreatePipe(&output_, &child_output, &inherit, 0);
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = child_input;
        start.hStdOutput = child_output;
        start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = L"\"" HOLD_FILE_LOCK L"\" \"" + path.wstring() + L"\"";
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &start, &process_) != 0;
        // The parent closes the child's ends, so that reads on output_ end when the child exits
        // and the child's input has no writer but input_.
        CloseHandle(child_input);
        CloseHandle(child_output);
        // "held" and the line end, which the C runtime writes as CR LF here.
        char said[6] = {};
        DWORD got = 0;
        DWORD count = 0;
        // ReadFile may return fewer bytes than asked, so the loop reads until 6 bytes arrive, a
        // read fails, or it returns none, as when the child exits early.
        while (started_ && got < 6 && ReadFile(output_, said + got, 6 - got, &count, nullptr) &&
               count > 0) {
            got += count;
        }
        held_ = std::string(said, got).starts_with("held");
    }
    ~OtherProcess()
    {
        // Closes the child's input and waits for the child to exit before output_ is closed.
        release();
        CloseHandle(output_);
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    [[nodiscard]] bool held() const { return held_; }

    void release()
    {
        if (input_ != nullptr) {
            CloseHandle(input_);
            input_ = nullptr;
        }
        wait();
    }
    void kill()
    {
        if (started_) {
            // Ends the child without its cooperation, so the lock is freed only by the process
            // ending.
            TerminateProcess(process_.hProcess, 9);
        }
        wait();
    }

private:
    // Waits up to 60 s, closes both handles and clears started_, so later calls to release, kill
    // or the destructor wait on nothing.
    void wait()
    {
        if (started_) {
            WaitForSingleObject(process_.hProcess, 60'000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
            started_ = false;
        }
    }

    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    bool held_ = false;
};

TEST(FileLockWindows, ASecondHolderInThisProcessWaitsUntilTheFirstLetsGo)
{
    const testing_support::TemporaryFolder folder{"velkora-lock"};
    const auto path = folder.path() / "same-process.lock";
    // A timeout of 0ms takes the free lock at once; the second attempt from the same process must
    // give up after 200 ms.
    auto first = lock_file(path, 0ms);
    ASSERT_TRUE(first);
    EXPECT_FALSE(lock_file(path, 200ms));

    // Another thread drops the first lock after 100 ms while this thread waits up to 30 s for it.
    std::thread release([&first] {
        std::this_thread::sleep_for(100ms);
        first.reset();
    });
    EXPECT_TRUE(lock_file(path, 30s));
    release.join();
}

TEST(FileLockWindows, AnotherProcessHoldsItUntilItEnds)
{
    const testing_support::TemporaryFolder folder{"velkora-lock"};
    const auto path = folder.path() / "other-process.lock";
    OtherProcess other(path);
    ASSERT_TRUE(other.held());

    // The helper has said "held", so this attempt must give up after 300 ms.
    EXPECT_FALSE(lock_file(path, 300ms));
    other.release();
    EXPECT_TRUE(lock_file(path, 30s));
}

TEST(FileLockWindows, AKilledProcessFreesIt)
{
    const testing_support::TemporaryFolder folder{"velkora-lock"};
    const auto path = folder.path() / "killed.lock";
    OtherProcess other(path);
    ASSERT_TRUE(other.held());

    other.kill();
    EXPECT_TRUE(lock_file(path, 30s));
}

} // namespace
} // namespace velkora::platform
