#include "main/command_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velkora {
namespace {

std::vector<char*> argument_list(std::vector<std::string>& words)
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
    return choose_mode(argument_list(words));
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
    const auto parsed = parse_headless_arguments(argument_list(words));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(std::holds_alternative<int>(parsed));
    EXPECT_EQ(std::get<int>(parsed), 0);
    EXPECT_EQ(printed, std::string("velkora ") + program_version() + "\n");
    EXPECT_STRNE(program_version(), "");
}

} // namespace
} // namespace velkora
