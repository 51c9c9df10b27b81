// The checks on Windows: the folder and files must not be reparse points (links or junctions
// another user could have made), and the files must be plain disk files.
#include "platform/common/owned_handle.h"
#include "platform/common/private_file_steps.h"
#include "platform/private_files.h"

#include <windows.h>
#include <algorithm>
#include <string>

namespace velkora::platform {
namespace {

std::string windows_problem(const std::string& what, DWORD error)
{
    return what + ": Windows error " + std::to_string(error);
}

// Tells OwnedHandle that a closed handle is INVALID_HANDLE_VALUE, which CreateFileW returns on
// failure, not null.
struct HandleTraits
{
    using Value = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool is_open(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { CloseHandle(handle); }
};
using Handle = OwnedHandle<HandleTraits>;

} // namespace

// Returns an empty string when the folder is fit to use and the reason otherwise; a missing folder
// is a problem here, unlike a missing file below.
std::string existing_private_folder_problem(const std::filesystem::path& folder)
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return windows_problem("it cannot be examined", GetLastError());
    }
    // Checked before the folder bit, since a junction to a folder carries both.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "it is a link or junction";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "it is not a folder";
    }
    return {};
}

// An empty result means the file may be used, also when it does not exist yet.
std::string private_file_problem(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? std::string()
                   : windows_problem("it cannot be examined", error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "it is a link or junction";
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return "it is not a regular file";
    }
    return {};
}

PrivateFileText read_private_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the check below then refuses.
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            // A missing file is no error: the result has no text and no problem.
            return {};
        }
        return {std::nullopt, windows_problem("it cannot be opened", error)};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The checks run on the opened handle, so the file examined is the one read, whatever happens
    // to the path meanwhile; FILE_TYPE_DISK refuses pipes, consoles and devices.
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {std::nullopt, "it is not a regular file"};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return {std::nullopt, "it is a link or junction"};
    }
    // The two 32-bit halves joined: high 1 and low 5 give 4294967301 bytes.
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return read_open_private_file(
        size, max_bytes, [handle = file.get()](char* into, std::size_t room) -> ReadCallResult {
            DWORD n = 0;
            // ReadFile takes a DWORD count, so each call asks for at most 1 MiB (1048576 bytes); a
            // return of 0 bytes marks the end of the file.
            const auto wanted = static_cast<DWORD>(std::min<std::size_t>(room, 1 << 20));
            if (!ReadFile(handle, into, wanted, &n, nullptr)) {
                return {0, windows_problem("it cannot be read", GetLastError())};
            }
            return {n, {}};
        });
}

} // namespace velkora::platform
