// The file lock through LockFileEx on the first byte: bound to the handle, so two opens in
// one process exclude each other as two processes do. Closing the handle, also by the end of
// the process, releases it.
#include "common/error.h"
#include "platform/data_folder.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"

#include <windows.h>
#include <algorithm>
#include <string>
#include <thread>

namespace velkora::platform {
namespace {

// How often a waiting holder tries again.
constexpr std::chrono::milliseconds retry_interval{20};

class LockFileExLock final : public FileLock
{
public:
    explicit LockFileExLock(HANDLE file) : file_(file) {}
    ~LockFileExLock() override
    {
        OVERLAPPED where{};
        UnlockFileEx(file_, 0, 1, 0, &where);
        CloseHandle(file_);
    }
    LockFileExLock(const LockFileExLock&) = delete;
    LockFileExLock& operator=(const LockFileExLock&) = delete;

private:
    HANDLE file_;
};

std::string path_text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD error)
{
    throw Error(what + " " + path_text(path) + ": Windows error " + std::to_string(error));
}

} // namespace

std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path,
                                    std::chrono::milliseconds wait)
{
    if (!path.parent_path().empty()) {
        create_private_folder(path.parent_path());
        if (auto problem = secure_private_folder(path.parent_path()); !problem.empty()) {
            throw UnsafeFileError(path.parent_path(), problem);
        }
    }
    // A link in the file's place is opened itself, not followed, and then refused.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot open the lock file", path, GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        throw UnsafeFileError(path, "it is not a regular file");
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED where{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &where)) {
            return std::make_unique<LockFileExLock>(file);
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            CloseHandle(file);
            fail("cannot lock", path, error);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            CloseHandle(file);
            return nullptr;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retry_interval, deadline - now));
    }
}

} // namespace velkora::platform
