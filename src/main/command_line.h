// The command line: which mode to run, and the headless run's one option.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace velkora {

enum class RunMode
{
    window,
    headless,
    version,
};

/// The headless run follows when any argument is exactly "--device-id"; otherwise an
/// argument that is exactly "--version" prints the version; anything else (also
/// "--device-id=7" or "-h" alone) opens the window.
[[nodiscard]] RunMode choose_mode(std::span<char* const> arguments);

/// What the headless run was asked to do.
struct HeadlessArguments
{
    long long device_id = 0;
};

/// The version of this build, as the build system numbers it ("1.0.0").
[[nodiscard]] const char* program_version();

/// Prints "velkora <version>" and a line break on standard output; gives exit status 0.
int print_version();

/// A decimal whole number with an optional sign ("010" is 10); nothing for any other text
/// (hexadecimal, white space, empty) or a value beyond 64 bits.
[[nodiscard]] std::optional<long long> decimal_whole_number(std::string_view text);

/// Parses the headless run's arguments. On -h/--help prints the help and on --version the
/// version, and gives exit status 0; on a missing value, one that is not a decimal whole
/// number or an unknown argument prints the usage and the error to standard error and gives
/// exit status 2.
[[nodiscard]] std::variant<HeadlessArguments, int>
parse_headless_arguments(std::span<char* const> arguments);

} // namespace velkora
