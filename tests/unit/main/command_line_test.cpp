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

} // namespace
} // namespace velkora
