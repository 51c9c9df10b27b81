#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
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

std::optional<long long> decimal_whole_number(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits =
        !text.empty() && (negative || text.front() == '+') ? text.substr(1) : text;
    const bool all_digits =
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits.empty() || !all_digits) {
        return std::nullopt;
    }
    // from_chars takes a minus sign but no plus sign.
    const char* first = negative ? text.data() : digits.data();
    const char* last = text.data() + text.size();
    long long value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

std::variant<HeadlessArguments, int> parse_headless_arguments(std::span<char* const> arguments)
{
    CLI::App app("Syncs one attendance terminal with the service, without a window.", "velkora");
    // Taken as text and converted here: the parser's own integer conversion would also read
    // 0x1F as hexadecimal and 010 as octal.
    std::string device_id;
    const CLI::Validator decimal(
        [](const std::string& text) {
            return decimal_whole_number(text) ? std::string()
                                              : "not a decimal whole number: '" + text + "'";
        },
        "INT");
    app.add_option("--device-id", device_id, "ID of the device to sync")
        ->type_name("INT")
        ->check(decimal)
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
    return HeadlessArguments{.device_id = decimal_whole_number(device_id).value_or(0)};
}

} // namespace velkora
