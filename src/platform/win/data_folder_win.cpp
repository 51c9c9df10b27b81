#include "common/error.h"
#include "platform/data_folder.h"
#include "platform/executable.h"

#include <windows.h>
#include <string>

namespace velkora::platform {
namespace {

std::filesystem::path local_app_data()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    return std::filesystem::path(std::wstring(buffer, length));
}

// The access rights of a folder are best learnt by trying: a file that is gone once closed.
bool can_create_files_in(const std::filesystem::path& folder)
{
    const std::filesystem::path probe =
        folder / (L".velkora-write-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetCurrentThreadId()));
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace

DataFolderFacts current_data_folder_facts()
{
    DataFolderFacts facts;
    try {
        facts.executable_dir = executable_dir();
        facts.executable_dir_writable = can_create_files_in(facts.executable_dir);
    } catch (const Error&) {
        facts.executable_dir.clear();
    }
    facts.user_config_home = local_app_data();
    return facts;
}

void create_private_folder(const std::filesystem::path& folder)
{
    // A folder below the user's profile inherits the profile's access rights: the user's own.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw Error("cannot create the folder " + folder.string() + ": " + error.message());
    }
}

} // namespace velkora::platform
