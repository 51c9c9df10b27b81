#include "main/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velkora {
namespace {

// The words with the program's name in front, as main receives them; they must outlive the result.
std::vector<char*> arguments_of(std::vector<std::string>& words)
{
    words.insert(words.begin(), "velkora");
    std::vector<char*> arguments;
    for (auto& word : words) {
        arguments.push_back(word.data());
    }
    return arguments;
}

RunMode mode_of(std::vector<std::string> words)
{
    return choose_mode(arguments_of(words));
}

TEST(ChooseMode, OnlyAnArgumentThatIsExactlyTheOptionSelectsTheHeadlessRun)
{
    const std::pair<std::vector<std::string>, RunMode> cases[] = {
        {{}, RunMode::window},
        {{"--device-id", "7"}, RunMode::headless},
        {{"--device-id"}, RunMode::headless},
        {{"--device-id", "abc"}, RunMode::headless},
        {{"-x", "--device-id", "7"}, RunMode::headless},
        {{"--device-id=7"}, RunMode::window},
        {{"-h"}, RunMode::window},
        {{"--help"}, RunMode::window},
        {{"--DEVICE-ID", "7"}, RunMode::window},
        {{"7"}, RunMode::window},
        {{"--version"}, RunMode::version},
        {{"-x", "--version"}, RunMode::version},
        {{"--version", "--device-id", "7"}, RunMode::headless},
        {{"--version=1"}, RunMode::window},
        {{"-v"}, RunMode::window},
        {{"--watch"}, RunMode::watch},
        {{"--status"}, RunMode::status},
        {{"--status", "--json"}, RunMode::status},
        {{"--watch", "--device-id", "7"}, RunMode::headless},
        {{"--watch=1"}, RunMode::window},
    };
    for (const auto& [words, mode] : cases) {
        EXPECT_EQ(mode_of(words), mode) << (words.empty() ? "(none)" : words.front());
    }
    std::vector<char*> only_program = {const_cast<char*>("--device-id")};
    EXPECT_EQ(choose_mode(only_program), RunMode::window) << "the program's own name";
}

TEST(HeadlessArguments, VersionPrintsTheBuildsVersionAndEndsWithStatusZero)
{
    std::vector<std::string> words = {"--device-id", "7", "--version"};
    testing::internal::CaptureStdout();
    const auto parsed = parse_headless_arguments(arguments_of(words));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(std::holds_alternative<int>(parsed));
    EXPECT_EQ(std::get<int>(parsed), 0);
    EXPECT_EQ(printed, std::string("velkora ") + program_version() + "\n");
    EXPECT_STRNE(program_version(), "");
}

TEST(DecimalWholeNumber, ReadsOnlyDecimalDigitsWithAnOptionalSign)
{
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"7", 7},
        {"010", 10},
        {"08", 8},
        {"+5", 5},
        {"-12", -12},
        {"-0", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", {}},
        {"9999999999999999999999", {}},
        {"0x1F", {}},
        {"1F", {}},
        {"", {}},
        {"+", {}},
        {"-", {}},
        {"+-1", {}},
        {" 7", {}},
        {"7 ", {}},
        {"7.0", {}},
        {"1e3", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(decimal_whole_number(text), expected) << '"' << text << '"';
    }
}

std::variant<HeadlessArguments, int> parse(std::vector<std::string> words)
{
    return parse_headless_arguments(arguments_of(words));
}

TEST(ParseHeadlessArguments, TakesTheDeviceIdAsADecimalNumber)
{
    const std::pair<const char*, long long> good[] = {{"010", 10}, {"08", 8}, {"+7", 7}, {"0", 0}};
    for (const auto& [text, id] : good) {
        const auto parsed = parse({"--device-id", text});
        ASSERT_TRUE(std::holds_alternative<HeadlessArguments>(parsed)) << text;
        EXPECT_EQ(std::get<HeadlessArguments>(parsed).device_id, id) << text;
    }
    for (const char* text :
         {"0x1F", "0X1f", "0b101", "0o17", "9999999999999999999999", "", "1e3", "abc"}) {
        ::testing::internal::CaptureStderr();
        const auto parsed = parse({"--device-id", text});
        const std::string error = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(std::holds_alternative<int>(parsed)) << text;
        EXPECT_EQ(std::get<int>(parsed), 2) << text;
        EXPECT_THAT(error, ::testing::StartsWith("usage: velkora")) << text;
    }
}

// The usage error of `words`: its status and what it wrote to standard error.
std::pair<int, std::string> usage_error(std::vector<std::string> words)
{
    ::testing::internal::CaptureStderr();
    const auto parsed = parse(std::move(words));
    const std::string error = ::testing::internal::GetCapturedStderr();
    return {std::holds_alternative<int>(parsed) ? std::get<int>(parsed) : -1, error};
}

TEST(ParseHeadlessArguments, TheDeviceIdAloneIsTheSync)
{
    const auto parsed = parse({"--device-id", "7"});
    ASSERT_TRUE(std::holds_alternative<HeadlessArguments>(parsed));
    const auto& arguments = std::get<HeadlessArguments>(parsed);
    EXPECT_EQ(arguments.action, TerminalAction::sync);
    EXPECT_EQ(arguments.from, std::nullopt);
    EXPECT_EQ(arguments.to, std::nullopt);
    EXPECT_TRUE(arguments.export_file.empty());
}

TEST(ParseHeadlessArguments, TakesOneActionWithItsDates)
{
    using namespace std::chrono;
    using Days = std::optional<year_month_day>;
    struct Case
    {
        std::vector<std::string> words;
        TerminalAction action;
        std::string file;
        Days from;
        Days to;
    };
    const std::vector<Case> cases{
        {{"--device-id", "7", "--details"}, TerminalAction::details, "", {}, {}},
        {{"--set-clock", "--device-id", "7"}, TerminalAction::set_clock, "", {}, {}},
        {{"--device-id", "7", "--export", "p.csv"}, TerminalAction::export_file, "p.csv", {}, {}},
        {{"--device-id", "7", "--export", "p.csv", "--from", "2024-02-29"},
         TerminalAction::export_file,
         "p.csv",
         year{2024} / 2 / 29,
         {}},
        {{"--device-id", "7", "--export", "p.csv", "--from", "2026-10-01", "--to", "2026-10-01"},
         TerminalAction::export_file,
         "p.csv",
         year{2026} / 10 / 1,
         year{2026} / 10 / 1},
        {{"--device-id", "7", "--send-from", "2026-10-01", "--send-to", "2026-11-15"},
         TerminalAction::send_period,
         "",
         year{2026} / 10 / 1,
         year{2026} / 11 / 15},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.words);
        ASSERT_TRUE(std::holds_alternative<HeadlessArguments>(parsed)) << c.words.back();
        const auto& arguments = std::get<HeadlessArguments>(parsed);
        EXPECT_EQ(arguments.device_id, 7);
        EXPECT_EQ(arguments.action, c.action) << c.words.back();
        EXPECT_EQ(arguments.export_file, c.file);
        EXPECT_EQ(arguments.from, c.from) << c.words.back();
        EXPECT_EQ(arguments.to, c.to) << c.words.back();
    }
}

TEST(ParseHeadlessArguments, BadDatesAndPeriodsEndWithTheUsage)
{
    const std::vector<std::vector<std::string>> bad{
        {"--device-id", "7", "--export", "p.csv", "--from", "2026-02-30"},
        {"--device-id", "7", "--export", "p.csv", "--to", "2026-1-05"},
        {"--device-id", "7", "--export", "p.csv", "--from", "26-01-05"},
        {"--device-id", "7", "--export", "p.csv", "--from", "2026-01-05T00:00"},
        {"--device-id", "7", "--export", "p.csv", "--from", "today"},
        {"--device-id", "7", "--export", "p.csv", "--from", "2026-10-02", "--to", "2026-10-01"},
        {"--device-id", "7", "--send-from", "2026-11-15", "--send-to", "2026-10-01"},
        {"--device-id", "7", "--send-from", "2026-10-01"},
        {"--device-id", "7", "--send-to", "2026-10-01"},
        {"--device-id", "7", "--from", "2026-10-01"},
        {"--device-id", "7", "--export"},
        {"--device-id", "7", "--export", ""},
        {"--device-id", "7", "--details", "--set-clock"},
        {"--device-id", "7", "--set-clock", "--export", "p.csv"},
        {"--device-id", "7", "--export", "p.csv", "--send-from", "2026-10-01", "--send-to",
         "2026-10-02"},
    };
    for (const auto& words : bad) {
        const auto [status, error] = usage_error(words);
        EXPECT_EQ(status, 2) << words.back();
        EXPECT_THAT(error, ::testing::StartsWith("usage: velkora")) << words.back();
        EXPECT_THAT(error, ::testing::HasSubstr("velkora: error: ")) << words.back();
    }
    EXPECT_THAT(
        usage_error({"--device-id", "7", "--send-from", "2026-11-15", "--send-to", "2026-10-01"})
            .second,
        ::testing::HasSubstr("velkora: error: the period ends before it starts"));
}

TEST(CalendarDate, TakesOnlyRealDatesWrittenInFull)
{
    using namespace std::chrono;
    EXPECT_EQ(calendar_date("2024-02-29"), year{2024} / 2 / 29);
    EXPECT_EQ(calendar_date("2099-12-31"), year{2099} / 12 / 31);
    for (const char* bad : {"2023-02-29", "2026-00-10", "2026-12-32", "2026-1-1", "2026/01/01",
                            " 2026-01-01", "2026-01-01 ", "", "+026-01-01"}) {
        EXPECT_EQ(calendar_date(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace velkora
