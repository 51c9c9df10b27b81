// Stands in for the Task Scheduler's tool beside a test program, where a bare "schtasks" is
// found first. It writes the arguments it received, as the C runtime splits them, to the
// file named by FAKE_SCHTASKS_LOG (appending them as one line when FAKE_SCHTASKS_APPEND is
// set), copies standard input to standard output when FAKE_SCHTASKS_ECHO is set, prints the
// file named by FAKE_SCHTASKS_OUTPUT when that is set, and exits with the status in
// FAKE_SCHTASKS_EXIT.
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <string>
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

void write_file(const std::wstring& path, const std::string& text, bool append)
{
    HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
}

void print_file(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, count, &written, nullptr);
    }
    CloseHandle(file);
}

void echo_input()
{
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, count, &written, nullptr);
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
    const bool append = !environment(L"FAKE_SCHTASKS_APPEND").empty();
    if (const std::wstring log = environment(L"FAKE_SCHTASKS_LOG"); !log.empty()) {
        write_file(log, append ? record + "\n" : record, append);
    }
    if (!environment(L"FAKE_SCHTASKS_ECHO").empty()) {
        echo_input();
    } else if (const std::wstring output = environment(L"FAKE_SCHTASKS_OUTPUT"); !output.empty()) {
        print_file(output);
    } else {
        std::fputs("tool chatter\n", stdout);
        std::fputs("tool complaint\n", stderr);
    }
    return std::wcstol(environment(L"FAKE_SCHTASKS_EXIT").c_str(), nullptr, 10);
}
