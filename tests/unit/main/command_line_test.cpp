#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkora {
namespace {

RunMode mode_of(std::vector<std::string> words)
{
    words.insert(words.begin(), "velkora");
    std::vector<char*> arguments;
    for (auto& word : words) {
        arguments.push_back(word.data());
    }
    return choose_mode(arguments);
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
    };
    for (const auto& [words, mode] : cases) {
        EXPECT_EQ(mode_of(words), mode) << (words.empty() ? "(none)" : words.front());
    }
    std::vector<char*> only_program = {const_cast<char*>("--device-id")};
    EXPECT_EQ(choose_mode(only_program), RunMode::window) << "the program's own name";
}

} // namespace
} // namespace velkora
