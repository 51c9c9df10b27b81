// The file lock through LockFileEx on the first byte: bound to the handle, so two opens in
// one process exclude each other as two processes do. Closing the handle, also by the end of
// the process, releases it.
#include "common/error.h"
#include "platform/common/lockable_file.h"
#include "platform/private_files.h"

#include <windows.h>
#include <string>

namespace velkora::platform {
namespace {

std::string path_text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD error)
{
    throw Error(what + " " + path_text(path) + ": Windows error " + std::to_string(error));
}

class LockFileExFile final : public LockableFile
{
public:
    LockFileExFile(HANDLE file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
    ~LockFileExFile() override
    {
        if (locked_) {
            OVERLAPPED where{};
            UnlockFileEx(file_, 0, 1, 0, &where);
        }
        CloseHandle(file_);
    }
    LockFileExFile(const LockFileExFile&) = delete;
    LockFileExFile& operator=(const LockFileExFile&) = delete;

    bool try_lock() override
    {
        OVERLAPPED where{};
        if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &where)) {
            locked_ = true;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            fail("cannot lock", path_, error);
        }
        return false;
    }

private:
    HANDLE file_;
    std::filesystem::path path_;
    bool locked_ = false;
};

} // namespace

std::unique_ptr<LockableFile> open_lockable_file(const std::filesystem::path& path)
{
    // A link in the file's place is opened itself, not followed, and then refused.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot open the lock file", path, GetLastError());
    }
    auto lockable = std::make_unique<LockFileExFile>(file, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        throw UnsafeFileError(path, "it is not a regular file");
    }
    return lockable;
}

} // namespace velkora::platform
