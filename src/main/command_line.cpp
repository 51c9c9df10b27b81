#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string_view>

namespace velkora {

RunMode choose_mode(std::span<char* const> arguments)
{
    const auto options = arguments.empty() ? arguments : arguments.subspan(1);
    const auto given = [&options](std::string_view option) {
        return std::any_of(options.begin(), options.end(),
                           [option](const char* argument) { return argument == option; });
    };
    if (given("--device-id")) {
        return RunMode::headless;
    }
    return given("--version") ? RunMode::version : RunMode::window;
}

const char* program_version()
{
    return VELKORA_VERSION;
}

int print_version()
{
    std::cout << "velkora " << program_version() << std::endl;
    return 0;
}

std::variant<HeadlessArguments, int> parse_headless_arguments(std::span<char* const> arguments)
{
    CLI::App app("Syncs one attendance terminal with the service, without a window.", "velkora");
    HeadlessArguments parsed;
    app.add_option("--device-id", parsed.device_id, "ID of the device to sync")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", program_version(), "Print the program's version and exit");
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        return print_version();
    } catch (const CLI::ParseError& error) {
        std::cerr << "usage: velkora [-h] [--device-id DEVICE_ID]\n"
                  << "velkora: error: " << error.what() << "\n";
        return 2;
    }
    return parsed;
}

} // namespace velkora
