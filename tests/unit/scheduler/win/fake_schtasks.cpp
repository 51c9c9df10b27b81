// Stands in for the Task Scheduler's tool beside a test program, where a bare "schtasks" is
// found first. It writes the arguments it received, as the C runtime splits them, to the
// file named by FAKE_SCHTASKS_LOG, copies standard input to standard output when
// FAKE_SCHTASKS_ECHO is set, or the file named by FAKE_SCHTASKS_OUTPUT (a listing of tasks),
// and exits with the status in FAKE_SCHTASKS_EXIT.
#include <cstdio>
#include <cwchar>
#include <string>
#include <windows.h>
// shellapi.h needs the types that windows.h declares first.
#include <shellapi.h>

namespace {

std::string utf8(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring environment(const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

void write_file(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
}

void copy_to_output(HANDLE from)
{
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(from, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, count, &written, nullptr);
    }
}

void print_file(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        copy_to_output(file);
        CloseHandle(file);
    }
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string record;
    for (int i = 1; i < count; ++i) {
        record += "[" + utf8(words[i]) + "]";
    }
    LocalFree(words);
    if (const std::wstring log = environment(L"FAKE_SCHTASKS_LOG"); !log.empty()) {
        write_file(log, record);
    }
    if (!environment(L"FAKE_SCHTASKS_ECHO").empty()) {
        copy_to_output(GetStdHandle(STD_INPUT_HANDLE));
    } else if (const std::wstring output = environment(L"FAKE_SCHTASKS_OUTPUT"); !output.empty()) {
        print_file(output);
    } else {
        std::fputs("tool chatter\n", stdout);
        std::fputs("tool complaint\n", stderr);
    }
    return std::wcstol(environment(L"FAKE_SCHTASKS_EXIT").c_str(), nullptr, 10);
}
