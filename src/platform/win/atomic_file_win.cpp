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
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                              nullptr) &&
                    written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(temporary.c_str());
        fail("cannot write", path);
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        fail("cannot replace", path);
    }
}

} // namespace velkora::platform
