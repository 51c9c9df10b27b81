// The data folder on Windows: a program folder that Authenticated Users may change (as folders
// below C:\ are by default) is not where config.json goes, and the per-user folder is created
// with an access list of the user's alone.
#include "platform/data_folder.h"
#include "platform/executable.h"
#include "platform/process_runner.h"
#include "test_support.h"

#include <windows.h>
#include <aclapi.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sddl.h>
#include <string>
#include <vector>

namespace velkora::platform {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path)
{
    // The bytes of u8string copied into a std::string, so paths compare with the program's printed
    // output and fit the command for run_process.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::wstring sid_text(PSID sid)
{
    LPWSTR text = nullptr;
    // Yields "?" when the conversion fails; the text the API allocates is freed with LocalFree
    // once copied.
    if (!ConvertSidToStringSidW(sid, &text)) {
        return L"?";
    }
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring current_user_text()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return L"?";
    }
    // The 512-byte buffer has to hold the whole TOKEN_USER; when the query fails, or the token
    // cannot be opened, the result is "?".
    BYTE buffer[512];
    DWORD size = sizeof buffer;
    const BOOL known = GetTokenInformation(token, TokenUser, buffer, size, &size);
    // The token is closed before the SID is read, as the SID lies in buffer and not in the token.
    CloseHandle(token);
    return known ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : L"?";
}

// The data folder a copy of the probe program in `folder` prints.
std::string data_folder_of_a_program_in(const fs::path& folder)
{
    // Each call copies the probe as velkora.exe, replacing any copy already in that folder, and
    // runs it with its output captured.
    fs::copy_file(executable_dir() / DATA_FOLDER_PROBE, folder / L"velkora.exe",
                  fs::copy_options::overwrite_existing);
    const auto result =
        run_process({utf8(folder / L"velkora.exe"), {}, ChildOutput::capture, std::string()});
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    std::string printed = result.standard_output;
    // Trailing CR and LF are stripped, so "C:\x\r\n" becomes "C:\x" and compares equal to
    // utf8(folder).
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) {
        printed.pop_back();
    }
    return printed;
}

// Replaces the folder's access list by the one `rules` (SDDL, with %USER% for the user) give.
void set_access(const fs::path& folder, std::wstring rules)
{
    const std::wstring user = current_user_text();
    // Each pass searches from the start again and replaces the six characters of %USER% with the
    // user's SID text, until none is left.
    for (auto at = rules.find(L"%USER%"); at != std::wstring::npos; at = rules.find(L"%USER%")) {
        rules.replace(at, 6, user);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    // The DACL points into descriptor, so descriptor is freed only after SetNamedSecurityInfoW.
    // The protected flag stops entries from the parent, so only the listed entries apply.
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    const DWORD error =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    LocalFree(descriptor);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
}

// Three program folders: a private one keeps config.json beside the program; one that Everyone may
// modify, or a private one whose config.json Everyone may change, sends it to
// LOCALAPPDATA\velkora.
TEST(DataFolderAccess, AProgramFolderThatOthersMayChangeSendsConfigJsonToTheUsersFolder)
{
    const testing_support::TemporaryFolder scratch{"velkora-data"};
    wchar_t local[MAX_PATH + 1] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH + 1), 0U);
    const std::string users_folder = utf8(fs::path(local) / L"velkora");

    const fs::path own = scratch.path() / L"own";
    create_private_folder(own);
    EXPECT_EQ(data_folder_of_a_program_in(own), utf8(own));

    const fs::path shared = scratch.path() / L"shared";
    fs::create_directory(shared);
    set_access(shared, L"D:P(A;OICI;FA;;;%USER%)(A;OICI;0x1301bf;;;WD)"); // Modify for Everyone
    EXPECT_EQ(data_folder_of_a_program_in(shared), users_folder);

    const fs::path planted = scratch.path() / L"planted";
    create_private_folder(planted);
    // The folder itself stays private; only the file inside gets the open access list.
    scratch.write(L"planted/config.json", "{}");
    set_access(planted / L"config.json", L"D:P(A;;FA;;;%USER%)(A;;FA;;;WD)"); // Everyone
    EXPECT_EQ(data_folder_of_a_program_in(planted), users_folder);
}

TEST(DataFolderAccess, APrivateFolderLetsNobodyButTheUserIn)
{
    const testing_support::TemporaryFolder scratch{"velkora-data"};
    const fs::path folder = scratch.path() / L"a" / L"velkora";
    create_private_folder(folder);

    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // owner and acl point into descriptor, which is freed only after the loop has read them.
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &acl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(acl, nullptr);
    const std::wstring user = sid_text(owner);
    EXPECT_EQ(user, current_user_text());
    std::vector<std::wstring> others;
    for (DWORD index = 0; index < acl->AceCount; ++index) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(acl, index, &entry));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // Only allow entries that grant some right count; deny entries and entries with an empty
        // mask let nobody in.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Mask == 0) {
            continue;
        }
        // The SID is stored inline in the entry and starts at SidStart, so that field's address is
        // the SID.
        const auto who = sid_text(const_cast<DWORD*>(&allowed->SidStart));
        if (who != user && who != L"S-1-5-18") { // the system itself, which wine always lists
            others.push_back(who);
        }
    }
    LocalFree(descriptor);
    // Only the first extra SID is named in the message.
    EXPECT_TRUE(others.empty()) << "also let in: " << utf8(others.empty() ? L"" : others[0]);
}

} // namespace
} // namespace velkora::platform
