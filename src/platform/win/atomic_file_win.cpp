#include "common/error.h"
#include "platform/atomic_file.h"

#include <windows.h>
#include <atomic>
#include <string>

namespace velkora::platform {
namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& path)
{
    static std::atomic<unsigned> counter{0};
    auto name = path.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(counter++);
    return path.parent_path() / name;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path)
{
    throw Error(what + " " + path.string() + ": error " + std::to_string(GetLastError()));
}

// Renames `from` over `to`. A reader that has `to` open without sharing deletion (as the C
// runtime opens files) blocks the rename for as long as it reads; such reads are short, so
// the rename is tried again for up to about two seconds.
bool move_over(const std::filesystem::path& from, const std::filesystem::path& to)
{
    constexpr int attempts = 40;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!busy || attempt == attempts) {
            SetLastError(error);
            return false;
        }
        Sleep(50);
    }
}

} // namespace

std::string_view text_line_ending()
{
    return "\r\n";
}

void replace_file_atomically(const std::filesystem::path& path, std::string_view content)
{
    const auto temporary = temporary_beside(path);
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot write", path);
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(temporary.c_str());
        fail("cannot write", path);
    }
    if (!move_over(temporary, path)) {
        DeleteFileW(temporary.c_str());
        fail("cannot replace", path);
    }
}

} // namespace velkora::platform
