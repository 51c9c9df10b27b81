// The checks on Windows: the folder and files must not be reparse points (links or junctions
// another user could have made), and the files must be plain disk files.
#include "platform/data_folder.h"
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

class Handle
{
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

std::string secure_private_folder(const std::filesystem::path& folder)
{
    try {
        create_private_folder(folder);
    } catch (const Error& e) {
        return e.what();
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return windows_problem("it cannot be examined", GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "it is a link or junction";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "it is not a folder";
    }
    return {};
}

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
            return {};
        }
        return {std::nullopt, windows_problem("it cannot be opened", error)};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {std::nullopt, "it is not a regular file"};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return {std::nullopt, "it is a link or junction"};
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
    if (size > max_bytes) {
        return {std::nullopt, too_large};
    }
    std::string bytes(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1 << 20));
        if (!ReadFile(file.get(), bytes.data() + got, wanted, &n, nullptr)) {
            return {std::nullopt, windows_problem("it cannot be read", GetLastError())};
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got > max_bytes) {
        return {std::nullopt, too_large};
    }
    bytes.resize(got);
    return {std::move(bytes), {}};
}

} // namespace velkora::platform
