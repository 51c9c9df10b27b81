// The own command-line quoting read back by the system's own parser, CommandLineToArgvW.
#include "platform/common/windows_command_line.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <string>
#include <vector>

namespace velkora::platform {
namespace {

// Converts in two passes, first asking for the UTF-16 length, then filling a string of exactly
// that size. The explicit byte count keeps any terminator out of the result.
std::wstring wide(const std::string& text)
{
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

// With -1 the reported length counts the terminator, so the string is sized one less, and the
// final null lands on the string's own trailing slot.
std::string narrow(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    return result;
}

// CommandLineToArgvW allocates the array that LocalFree releases after copying. A failed parse
// gives an empty vector, which makes any comparison below fail.
std::vector<std::string> split_by_the_system(const std::string& line)
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(wide(line).c_str(), &count);
    if (words == nullptr) {
        return {};
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(narrow(words[i]));
    }
    LocalFree(words);
    return result;
}

TEST(WindowsCommandLine, IsSplitBackIntoTheSameArgumentsByTheSystem)
{
    const std::vector<std::string> tricky = {
        R"(C:\x y\a.exe)",
        "--device-id",
        "7",
        "",
        R"(a"b)",
        R"(trail\)",
        R"(trail space\)",
        R"(\\server\share\)",
        R"(")",
        R"(\")",
        R"(x\\"y)",
        "tab\there",
        "new\nline",
        "ünï©ødé €",
        R"("C:\x y\a.exe" --device-id 7)",
        R"(\\)",
        R"(""")",
        " ",
    };
    // The program word is parsed by different rules than the rest, so both a bare name and a path
    // with a space are tried in front of the same tricky arguments.
    for (const std::string program : {"schtasks", R"(C:\Program Files\velkora\velkora.exe)"}) {
        std::vector<std::string> expected = {program};
        expected.insert(expected.end(), tricky.begin(), tricky.end());

        // The joined line must split back into exactly the program and every argument, empty and
        // whitespace-only ones included.
        EXPECT_EQ(split_by_the_system(windows_command_line(program, tricky)), expected);
    }
}

TEST(WindowsCommandLine, EachArgumentAloneSurvivesTheSystemParser)
{
    // One by one as well, so that a failure names the argument.
    const std::string arguments[] = {"", "\"", "\\\"", "a\\\\", "a b\\\\", "\\\\\"\\\\", "\t"};
    for (const auto& argument : arguments) {
        const auto words = split_by_the_system(windows_command_line("p", {argument}));
        // ASSERT stops the loop on a wrong count, so words[1] is never read past the end.
        ASSERT_EQ(words.size(), 2U) << "[" << argument << "]";
        EXPECT_EQ(words[1], argument);
    }
}

TEST(WindowsCommandLine, RebuildsThisProgramsOwnCommandLine)
{
    int count = 0;
    // Takes the test binary's own line as the system saw it, so the check uses real arguments and
    // the program path as launched.
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    ASSERT_NE(words, nullptr);
    std::vector<std::string> own;
    for (int i = 0; i < count; ++i) {
        own.push_back(narrow(words[i]));
    }
    LocalFree(words);
    const std::vector<std::string> arguments(own.begin() + 1, own.end());

    // own[0] becomes the program and the rest the arguments. The rebuilt line must split back into
    // the same words.
    EXPECT_EQ(split_by_the_system(windows_command_line(own[0], arguments)), own);
}

} // namespace
} // namespace velkora::platform
