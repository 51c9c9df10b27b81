// Starts of the real program as a new user makes them, on a machine without a display: each
// ends with its status and its one line, none by a signal, and none reaches the window, the
// service or the terminal unless asked to.
#include "headless_scene.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The exact standard error text of a start that wants the window and finds no graphical session;
// the first row of the table expects its last line, which is this text without its final newline.
const std::string no_session =
    "velkora: the window needs a graphical session, and none was found (DISPLAY and "
    "WAYLAND_DISPLAY are not set). To sync without a window: velkora --device-id N\n";

// `velkora arguments…` with no display, no Wayland session and no platform named for the
// toolkit, as over SSH.
platform::ProcessResult start_without_display(const HeadlessScene& scene,
                                              const std::vector<std::string>& arguments)
{
    // Each "-u NAME" pair makes env remove that variable from the child's environment before it
    // runs the executable; the program's own arguments are appended after the executable path.
    std::vector<std::string> words{"-u",
                                   "DISPLAY",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "-u",
                                   "QT_QPA_PLATFORM",
                                   scene.executable().string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // If run_process throws, this stays default-constructed, so the failed EXPECT_NO_THROW is
    // reported and the caller's checks still run on an empty result.
    platform::ProcessResult result;
    // run_process throws when the child ends by a signal.
    EXPECT_NO_THROW(result = platform::run_process(platform::ProcessRequest{
                        "env", words, platform::ChildOutput::capture, {}}));
    return result;
}

// The log file name and folder are fixed here; when the file does not exist, the stream fails and
// the text read is empty.
std::vector<std::string> log_lines(const HeadlessScene& scene)
{
    std::ifstream in(scene.folder.path() / "logs" / "velkora.log");
    return output_lines(std::string((std::istreambuf_iterator<char>(in)), {}));
}

// Joins with single spaces and no leading space: {"--device-id", "7"} gives "--device-id 7", used
// as the trace label of each start.
std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// One row of the table below: the arguments given, the status expected, and the one line expected
// on standard error and in the log.
struct Start
{
    std::vector<std::string> arguments;
    long long exit_status;
    /// The last line on standard error; empty: nothing there.
    std::string error_line{};
    /// The line the start leaves in the log file; empty: no log file.
    std::string log_line{};
};

TEST(ProgramStarts, EachEndsWithItsStatusAndOneClearLine)
{
    HeadlessScene scene;
    scene.service.set_devices(Json::array({terminal_record(7, scene.terminal.port())}));
    scene.write_config();
    // Builds the log line a refused command line must leave: the arguments as typed, the reason,
    // and exit status 2. It is compared with line_matches rather than equality.
    const auto refused = [](const std::string& arguments, const std::string& why) {
        return "* [-] Command line not understood (velkora " + arguments + "): " + why +
               "; exit status 2";
    };
    const std::string mistyped = "unknown option --devce-id (did you mean --device-id?)";
    // Every start but the first is refused with status 2 and logs its refusal; the first, with no
    // arguments, ends with status 1 and leaves no log file.
    const Start starts[] = {
        {{}, 1, no_session.substr(0, no_session.size() - 1)},
        {{"--devce-id", "7"}, 2, "velkora: " + mistyped, refused("--devce-id 7", mistyped)},
        {{"--device-id", "7", "--verbose"},
         2,
         "velkora: unknown option --verbose",
         refused("--device-id 7 --verbose", "unknown option --verbose")},
        {{"-platform", "offscreen"},
         2,
         "velkora: unknown option -platform",
         refused("-platform offscreen", "unknown option -platform")},
        {{"--device-id=7", "--details=yes"},
         2,
         "velkora: --details takes no value",
         refused("--device-id=7 --details=yes", "--details takes no value")},
        {{"--device-id", "abc"},
         2,
         "velkora: --device-id takes a decimal whole number, not 'abc'",
         refused("--device-id abc", "--device-id takes a decimal whole number, not 'abc'")},
        {{"--device-id"},
         2,
         "velkora: --device-id needs a value: --device-id N",
         refused("--device-id", "--device-id needs a value: --device-id N")},
        {{"--set-clock"},
         2,
         "velkora: --set-clock goes with --device-id N",
         refused("--set-clock", "--set-clock goes with --device-id N")},
    };
    for (const Start& start : starts) {
#ifndef VELKORA_WITH_WINDOW
        if (start.arguments.empty()) {
            continue; // a build without the window has no window to refuse
        }
#endif
        SCOPED_TRACE(joined(start.arguments));
        // Clearing the log folder before each start makes the log hold only this start's lines, so
        // a start that must not log is seen not to.
        std::filesystem::remove_all(scene.folder.path() / "logs");
        const auto result = start_without_display(scene, start.arguments);
        EXPECT_EQ(result.exit_status, start.exit_status);
        EXPECT_EQ(result.standard_output, "");
        const auto lines = output_lines(result.error_output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), start.error_line);
        // Refused starts print the usage text before their one line; the start without arguments
        // prints nothing but the no-session text.
        if (start.exit_status == 2) {
            EXPECT_THAT(result.error_output, StartsWith("usage: velkora\n"));
        } else {
            EXPECT_EQ(result.error_output, no_session);
        }
        const auto logged = log_lines(scene);
        if (start.log_line.empty()) {
            EXPECT_THAT(logged, IsEmpty());
        } else {
            ASSERT_EQ(logged.size(), 1U);
            EXPECT_TRUE(line_matches(logged[0], start.log_line)) << logged[0];
        }
    }
    // A device with the terminal's port is configured, yet across all starts no request reaches
    // the service and no connection reaches the terminal.
    EXPECT_THAT(scene.service.requests(), IsEmpty());
    EXPECT_EQ(scene.terminal.connections_accepted(), 0U);
}

TEST(ProgramStarts, HelpInEveryModeIsTheSameHelpOnStandardOutput)
{
    HeadlessScene scene;
    const std::vector<std::vector<std::string>> asks{
        {"--help"},
        {"-h"},
        {"--device-id", "7", "--help"},
        {"--device-id", "7", "--export", "punches.csv", "--help"},
        {"--device-id", "7", "--send-from", "2026-10-01", "--help"},
        {"--version", "--help"},
        {"--devce-id", "7", "--help"},
    };
    // The first answer is the reference: every other way of asking, including --help after a
    // mistyped option or after --version, must print the very same text, with nothing on standard
    // error.
    const auto first = start_without_display(scene, asks.front());
    EXPECT_EQ(first.exit_status, 0);
    EXPECT_THAT(first.standard_output, StartsWith("velkora moves attendance punches"));
    for (const char* part :
         {"\nusage: velkora\n", "\nThe window\n", "\nA sync without a window\n",
          "\n  --device-id N           ID of the device to sync",
          "\nOperator actions on one terminal\n", "\n  --export FILE ", "\nHelp and version\n",
          "\n  Example: velkora --device-id 7\n", "\nExit status: "}) {
        EXPECT_THAT(first.standard_output, HasSubstr(part));
    }
    for (const auto& ask : asks) {
        SCOPED_TRACE(joined(ask));
        const auto result = start_without_display(scene, ask);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.standard_output, first.standard_output);
        EXPECT_EQ(result.error_output, "");
    }
    // --version also wins over a sync request; the check after it shows that no help or version
    // start created the log folder.
    const auto version = start_without_display(scene, {"--device-id", "7", "--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_THAT(version.standard_output, StartsWith("velkora "));
    EXPECT_FALSE(std::filesystem::exists(scene.folder.path() / "logs"));
}

} // namespace
} // namespace velkora::e2e
