// The command line: which mode to run, and the headless run's one option.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velkora {

enum class RunMode
{
    window,
    headless,
    version,
    watch,  ///< --watch: keep watch over the terminals until asked to stop
    status, ///< --status [--json]: report the terminals' health and exit
};

/// The headless run follows when any argument is exactly "--device-id"; otherwise an
/// argument that is exactly "--watch" keeps watch, "--status" reports the terminals' health
/// and "--version" prints the version; anything else (also "--device-id=7" or "-h" alone)
/// opens the window.
[[nodiscard]] RunMode choose_mode(std::span<char* const> arguments);

/// What the headless run does with its terminal.
enum class TerminalAction
{
    sync,        ///< the scheduled sync (no action option)
    details,     ///< --details: print what the syncs learned, as JSON
    set_clock,   ///< --set-clock
    export_file, ///< --export FILE [--from DATE] [--to DATE]
    send_period, ///< --send-from DATE --send-to DATE
};

/// What the headless run was asked to do. Dates are local calendar days, both ends included.
struct HeadlessArguments
{
    long long device_id = 0;
    TerminalAction action = TerminalAction::sync;
    std::string export_file{};
    std::optional<std::chrono::year_month_day> from{};
    std::optional<std::chrono::year_month_day> to{};
};

/// A date written YYYY-MM-DD (exactly so: four, two and two digits) that exists; else nothing.
[[nodiscard]] std::optional<std::chrono::year_month_day> calendar_date(std::string_view text);

/// The version of this build, as the build system numbers it ("1.0.0").
[[nodiscard]] const char* program_version();

/// Prints "velkora <version>" and a line break on standard output; gives exit status 0.
int print_version();

/// A decimal whole number with an optional sign ("010" is 10); nothing for any other text
/// (hexadecimal, white space, empty) or a value beyond 64 bits.
[[nodiscard]] std::optional<long long> decimal_whole_number(std::string_view text);

/// Parses the headless run's arguments. On -h/--help prints the help and on --version the
/// version, and gives exit status 0; on a missing value, one that is not a decimal whole
/// number, a bad date, a period that ends before it starts, two actions at once or an unknown
/// argument prints the usage and the error to standard error and gives exit status 2.
[[nodiscard]] std::variant<HeadlessArguments, int>
parse_headless_arguments(std::span<char* const> arguments);

} // namespace velkora
