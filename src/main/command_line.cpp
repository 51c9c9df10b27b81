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
    if (given("--watch")) {
        return RunMode::watch;
    }
    if (given("--status")) {
        return RunMode::status;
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

std::optional<std::chrono::year_month_day> calendar_date(std::string_view text)
{
    const auto digits = [&text](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto y = digits(0, 4);
    const auto m = digits(5, 2);
    const auto d = digits(8, 2);
    if (!y || !m || !d) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*y},
                                           std::chrono::month{static_cast<unsigned>(*m)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
    return date.ok() ? std::optional(date) : std::nullopt;
}

namespace {

constexpr const char* usage =
    "usage: velkora [-h] [--device-id DEVICE_ID] [--details | --set-clock |\n"
    "               --export FILE [--from DATE] [--to DATE] |\n"
    "               --send-from DATE --send-to DATE]\n";

int usage_error(const std::string& error)
{
    std::cerr << usage << "velkora: error: " << error << "\n";
    return 2;
}

// The action asked for, once the parser has checked that at most one was given.
TerminalAction chosen_action(const CLI::App& app)
{
    if (app.count("--details") > 0) {
        return TerminalAction::details;
    }
    if (app.count("--set-clock") > 0) {
        return TerminalAction::set_clock;
    }
    if (app.count("--export") > 0) {
        return TerminalAction::export_file;
    }
    if (app.count("--send-from") > 0) {
        return TerminalAction::send_period;
    }
    return TerminalAction::sync;
}

} // namespace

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
    const CLI::Validator date(
        [](const std::string& text) {
            return calendar_date(text) ? std::string()
                                       : "not a date written YYYY-MM-DD: '" + text + "'";
        },
        "DATE");
    app.add_option("--device-id", device_id, "ID of the device to sync")
        ->type_name("INT")
        ->check(decimal)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string export_file;
    std::string from;
    std::string to;
    std::string send_from;
    std::string send_to;
    bool want_details = false;
    bool want_clock = false;
    auto* details = app.add_flag("--details", want_details,
                                 "Print what the syncs learned about the terminal, as JSON, "
                                 "without contacting it");
    auto* set_clock = app.add_flag("--set-clock", want_clock,
                                   "Set the terminal's clock to this computer's local time");
    auto* export_option =
        app.add_option("--export", export_file, "Write the terminal's punches to a CSV file")
            ->type_name("FILE");
    auto* from_option = app.add_option("--from", from, "First day to export (default: 30 days ago)")
                            ->type_name("DATE")
                            ->check(date)
                            ->needs(export_option);
    auto* to_option = app.add_option("--to", to, "Last day to export (default: today)")
                          ->type_name("DATE")
                          ->check(date)
                          ->needs(export_option);
    auto* send_from_option =
        app.add_option("--send-from", send_from, "First day of the punches to send")
            ->type_name("DATE")
            ->check(date);
    auto* send_to_option = app.add_option("--send-to", send_to, "Last day of the punches to send")
                               ->type_name("DATE")
                               ->check(date)
                               ->needs(send_from_option);
    send_from_option->needs(send_to_option);
    details->excludes(set_clock)->excludes(export_option)->excludes(send_from_option);
    set_clock->excludes(export_option)->excludes(send_from_option);
    export_option->excludes(send_from_option);
    (void)from_option;
    (void)to_option;
    app.set_version_flag("--version", program_version(), "Print the program's version and exit");
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        return print_version();
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    HeadlessArguments parsed{.device_id = decimal_whole_number(device_id).value_or(0),
                             .action = chosen_action(app)};
    if (parsed.action == TerminalAction::export_file) {
        if (export_file.empty()) {
            return usage_error("--export needs a file name");
        }
        parsed.export_file = export_file;
        parsed.from = from.empty() ? std::nullopt : calendar_date(from);
        parsed.to = to.empty() ? std::nullopt : calendar_date(to);
    } else if (parsed.action == TerminalAction::send_period) {
        parsed.from = calendar_date(send_from);
        parsed.to = calendar_date(send_to);
    }
    if (parsed.from && parsed.to &&
        std::chrono::sys_days{*parsed.to} < std::chrono::sys_days{*parsed.from}) {
        return usage_error("the period ends before it starts");
    }
    return parsed;
}

} // namespace velkora
