/*
 * Checks argument quoting, whole command lines, the schtasks argument lists and task actions
 * against an independent splitter that applies the runtime's rules. The round-trip tests build a
 * line and split it back, so any quoting fault shows up as a changed word.
 */
#include "common/error.h"
#include "platform/common/schtasks_arguments.h"
#include "platform/common/windows_command_line.h"

#include <gtest/gtest.h>

namespace velkora::platform {
namespace {

// How the Microsoft C runtime (and CommandLineToArgvW) splits a command line, written out
// here on its own so that a fault in the quoting cannot hide in a shared helper. The first
// word is read without escapes: up to the closing quote, or to a space or tab.
std::vector<std::string> split_windows_command_line(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    std::string program;
    // A quoted program ends at the next quote, with no escapes. When there is no closing quote,
    // substr runs to the end of the line and at moves past it.
    if (!line.empty() && line[0] == '"') {
        const auto close = line.find('"', 1);
        program = std::string(line.substr(1, close - 1));
        at = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        // find_first_of gives npos when the line has no blank, and min turns that into the line's
        // end.
        at = std::min(line.find_first_of(" \t"), line.size());
        program = std::string(line.substr(0, at));
    }
    words.push_back(program);
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    // Each pass skips blanks and reads one word; blanks inside quotes belong to the word.
    for (;;) {
        while (at < line.size() && is_blank(line[at])) {
            ++at;
        }
        if (at >= line.size()) {
            return words;
        }
        std::string word;
        bool quoted = false;
        while (at < line.size() && (quoted || !is_blank(line[at]))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            // Before a quote, 2n backslashes give n backslashes and toggle quoting, while 2n+1
            // give n backslashes and a literal quote. So three backslashes and a quote yield one
            // backslash and one quote.
            if (at < line.size() && line[at] == '"') {
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    word += '"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    word += '"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                word.append(backslashes, '\\');
                // A blank outside quotes ends the word here and is left for the next pass to skip.
                if (at < line.size() && (quoted || !is_blank(line[at]))) {
                    word += line[at++];
                }
            }
        }
        // A word is pushed even when empty, so "" yields an empty argument.
        words.push_back(word);
    }
}

TEST(QuoteWindowsArgument, WritesTrickyArgumentsByTheRuntimeRules)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {R"(C:\x y\a.exe)", R"("C:\x y\a.exe")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(trail\)", R"(trail\)"},                // no quotes needed: stays as is
        {R"(trail space\)", R"("trail space\\")"}, // doubled before the closing quote
        {R"(\\server\share\)", R"(\\server\share\)"},
        {R"(")", R"("\"")"},
        {R"(\")", R"("\\\"")"}, // 2n+1 before an embedded quote
        {R"(x\\"y)", R"("x\\\\\"y")"},
        {"tab\there", "\"tab\there\""},
        {"ünï©ødé €", "\"ünï©ødé €\""},
        {"\"C:\\x y\\a.exe\" --device-id 7", R"("\"C:\x y\a.exe\" --device-id 7")"},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
    }
}

// Empty, all-blank, newline, quote-run and backslash-run arguments must all split back to
// themselves after the quoted program.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments)
{
    const std::vector<std::string> arguments = {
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
        "a\tb",
        "ünï©ødé €",
        R"(""")",
        R"(\\\\")",
        "  ",
        R"(end\\)",
        "multi\nline",
    };
    const auto line = windows_command_line(R"(C:\Program Files\Velkora\app.exe)", arguments);

    auto expected = arguments;
    expected.insert(expected.begin(), R"(C:\Program Files\Velkora\app.exe)");
    EXPECT_EQ(split_windows_command_line(line), expected) << line;
}

TEST(WindowsCommandLine, QuotesTheProgramOnlyWhenItHoldsBlanks)
{
    EXPECT_EQ(windows_command_line("schtasks", {"/query", "/tn", "Velkora_Sync_7"}),
              "schtasks /query /tn Velkora_Sync_7");
    EXPECT_EQ(windows_command_line(R"(C:\a b\tool.exe)", {}), R"("C:\a b\tool.exe")");
    // A program containing a quote, or an empty program, is refused, since the first word is read
    // without escapes.
    EXPECT_THROW((void)windows_command_line(R"(C:\a"b.exe)", {}), Error);
    EXPECT_THROW((void)windows_command_line("", {}), Error);
}

// The action quotes the program path and adds --device-id. Create repeats every period in minutes
// with /mo, and /f is passed to both create and delete.
TEST(SchtasksArguments, NameTheTaskItsActionAndItsPeriod)
{
    const std::string action = task_action(R"(C:\Program Files\Velkora\app.exe)", 7);
    EXPECT_EQ(action, R"("C:\Program Files\Velkora\app.exe" --device-id 7)");

    using Words = std::vector<std::string>;
    EXPECT_EQ(schtasks_query_arguments("Velkora_Sync_7"),
              (Words{"/query", "/tn", "Velkora_Sync_7"}));
    EXPECT_EQ(schtasks_create_arguments("Velkora_Sync_7", action, 45),
              (Words{"/create", "/tn", "Velkora_Sync_7", "/tr", action, "/sc", "minute", "/mo",
                     "45", "/f"}));
    EXPECT_EQ(schtasks_delete_arguments("Velkora_Sync_7"),
              (Words{"/delete", "/tn", "Velkora_Sync_7", "/f"}));
}

// The action goes through two splits: once as the tool's /tr argument, then as the command the
// scheduler starts.
TEST(SchtasksArguments, TheActionReachesTheToolAsOneArgumentAndSplitsIntoProgramAndId)
{
    const std::string action = task_action(R"(C:\x y\it's ünï\app.exe)", 12);
    const auto line =
        windows_command_line("schtasks", schtasks_create_arguments("Velkora_Sync_12", action, 15));

    const auto tool_words = split_windows_command_line(line);
    // The program plus the ten create arguments.
    ASSERT_EQ(tool_words.size(), 11U) << line;
    EXPECT_EQ(tool_words[4], "/tr");
    EXPECT_EQ(tool_words[5], action);
    // What the scheduler later starts.
    EXPECT_EQ(split_windows_command_line(tool_words[5]),
              (std::vector<std::string>{R"(C:\x y\it's ünï\app.exe)", "--device-id", "12"}));
}

TEST(SchtasksArguments, RefusesAPathTheActionCannotCarry)
{
    EXPECT_THROW((void)task_action("", 7), Error);
    EXPECT_THROW((void)task_action(R"(C:\a"b\app.exe)", 7), Error);
    // The scheduler expands %NAME% in an action: none may reach it, not even a lone '%'.
    for (const char* path : {R"(C:\%TEMP%\app.exe)", R"(C:\100% sure\app.exe)", "%"}) {
        try {
            (void)task_action(path, 7);
            ADD_FAILURE() << path << " was taken";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "the program's path contains %") << path;
        }
    }
}

} // namespace
} // namespace velkora::platform
