#include "main/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string_view>

namespace velkora {

RunMode choose_mode(std::span<char* const> arguments)
{
    const auto options = arguments.empty() ? arguments : arguments.subspan(1);
    const bool headless = std::any_of(options.begin(), options.end(), [](const char* argument) {
        return std::string_view(argument) == "--device-id";
    });
    return headless ? RunMode::headless : RunMode::window;
}

std::variant<HeadlessArguments, int> parse_headless_arguments(std::span<char* const> arguments)
{
    CLI::App app("Syncs one attendance terminal with the service, without a window.", "velkora");
    HeadlessArguments parsed;
    app.add_option("--device-id", parsed.device_id, "ID of the device to sync")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "usage: velkora [-h] [--device-id DEVICE_ID]\n"
                  << "velkora: error: " << error.what() << "\n";
        return 2;
    }
    return parsed;
}

} // namespace velkora
