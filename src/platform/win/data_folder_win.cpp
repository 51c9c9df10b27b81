#include "common/error.h"
#include "platform/data_folder.h"
#include "platform/executable.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>
#include <vector>

namespace velkora::platform {
namespace {

std::string path_text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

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

// The SID of the user the process runs as, in a buffer of its own; empty when unknown.
std::vector<BYTE> current_user_sid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const auto* bytes = static_cast<const BYTE*>(user);
        sid.assign(bytes, bytes + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

// Whether an entry of `acl` lets one of the groups every user of the machine belongs to
// (Everyone, Users, Authenticated Users) write, add or delete anything, or change its rights.
bool grants_others_write(const ACL* acl)
{
    constexpr ACCESS_MASK write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                         DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                         GENERIC_ALL;
    const WELL_KNOWN_SID_TYPE groups[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
    for (DWORD index = 0; index < acl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(acl), index, &entry)) {
            return true;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & write_rights) == 0) {
            continue;
        }
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        for (const WELL_KNOWN_SID_TYPE group : groups) {
            if (IsWellKnownSid(sid, group)) {
                return true;
            }
        }
    }
    return false;
}

// Whether the file or folder at `path` belongs to the current user and no other user of the
// machine may write to it; `missing_is_private` answers for one that is not there. A link or
// junction counts as somebody else's.
bool is_private_entry(const std::filesystem::path& path, bool missing_is_private)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return missing_is_private &&
               (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    const auto user = current_user_sid();
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (user.empty() ||
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // No access list at all lets everybody in.
    const bool is_private = owner != nullptr && acl != nullptr &&
                            EqualSid(owner, const_cast<BYTE*>(user.data())) &&
                            !grants_others_write(acl);
    LocalFree(descriptor);
    return is_private;
}

} // namespace

DataFolderFacts current_data_folder_facts()
{
    DataFolderFacts facts;
    try {
        facts.executable_dir = executable_dir();
        facts.executable_dir_writable = can_create_files_in(facts.executable_dir);
        facts.executable_dir_private = is_private_entry(facts.executable_dir, false);
        facts.executable_config_private =
            is_private_entry(facts.executable_dir / L"config.json", true);
    } catch (const Error&) {
        facts.executable_dir.clear();
    }
    facts.user_config_home = local_app_data();
    return facts;
}

void create_private_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return;
    }
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), error);
    }
    // An access list of its own that names the user alone, not inherited from the parent:
    // the folder might lie below one that others may use.
    const auto user = current_user_sid();
    LPWSTR user_text = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &user_text)) {
        throw Error("cannot create the folder " + path_text(folder) +
                    ": the current user is unknown");
    }
    const std::wstring rules = L"D:P(A;OICI;FA;;;" + std::wstring(user_text) + L")";
    LocalFree(user_text);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            rules.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
        throw Error("cannot create the folder " + path_text(folder) + ": Windows error " +
                    std::to_string(GetLastError()));
    }
    const BOOL created = CreateDirectoryW(folder.c_str(), &attributes);
    const DWORD create_error = GetLastError();
    LocalFree(attributes.lpSecurityDescriptor);
    if (!created && create_error != ERROR_ALREADY_EXISTS) {
        throw Error("cannot create the folder " + path_text(folder) + ": Windows error " +
                    std::to_string(create_error));
    }
}

} // namespace velkora::platform
