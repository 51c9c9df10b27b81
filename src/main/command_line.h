// The command line: every start's arguments, read by one table of modes and options
// (`option_table` and `help_groups` in command_line.cpp), which also gives the help, the
// usage and the "did you mean" hints.
//
// To add a mode: a value of RunMode and of HelpGroup below; in command_line.cpp a row of
// `help_groups` (its heading, its usage lines, one sentence on what goes together, one
// example) and a row of `option_table` for each of its options, the one that starts the mode
// with `.starts`, the others with `.needs`; in main.cpp the case that runs it, reading the
// values with CommandLine::value()/values(). An option of an existing mode is one row of
// `option_table`; a new kind of value is one ValueKind beside the others.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkora {

/// What a start does.
enum class RunMode
{
    window,         ///< no arguments at all
    headless,       ///< --device-id N: the scheduled sync, or an operator's action on the terminal
    version,        ///< --version
    help,           ///< -h, --help
    find_terminals, ///< --find-terminals [A.B.C.0/24 ...] [--port PORT]
    find_moved,     ///< --find-moved on|off
    watch,          ///< --watch: keep watch over the terminals until asked to stop
    status,         ///< --status [--json]: report the terminals' health and exit
};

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

/// The groups of the help, each a mode or a part of one; the help lists them in the order of
/// the table's groups.
enum class HelpGroup
{
    window,
    sync,
    actions,
    terminals,
    watch,
    general,
};

/// One group of the help.
struct GroupText
{
    HelpGroup group;
    std::string_view heading;
    /// The group's lines of the usage, without "usage: ": "velkora --device-id N".
    std::array<std::string_view, 4> usage{};
    /// Plain words on the group as a whole, above its options: what goes together.
    std::string_view about{};
    /// One command line, after "Example: ".
    std::string_view example{};
};

/// What an option's value must be.
struct ValueKind
{
    std::string_view name;    ///< as the help and the usage write it: "N"
    std::string_view meaning; ///< as an error names it: "a decimal whole number"
    bool (*accepts)(std::string_view text);
};

/// One option of the command line.
struct OptionRow
{
    std::string_view name;    ///< "--device-id"
    std::string_view alias{}; ///< "-h"
    /// The value it takes; none: a flag, which refuses "--flag=value".
    const ValueKind* value = nullptr;
    /// It takes any number of values, none included, up to the next option; otherwise exactly
    /// one, and given twice the last counts.
    bool many = false;
    HelpGroup group = HelpGroup::general;
    /// The mode that giving it starts. Options that start different modes never go together.
    std::optional<RunMode> starts{};
    /// Its mode is done instead of everything else on the line, errors included (the first
    /// such option of the table that was given).
    bool overrides = false;
    /// The terminal action it asks for: at most one per start.
    std::optional<TerminalAction> action{};
    /// Options that must be given with it ("--from" needs "--export").
    std::array<std::string_view, 2> needs{};
    /// Plain words, a sentence or two.
    std::string_view help{};
};

/// The program's command line: the help's first line, its groups, its options in the help's
/// order, and its last paragraph.
struct CommandLineTable
{
    std::string_view summary;
    std::span<const GroupText> groups;
    std::span<const OptionRow> options;
    std::string_view closing;
};

/// The table of this program.
[[nodiscard]] const CommandLineTable& program_command_line();

/// A command line that was read: its mode and every option given.
struct CommandLine
{
    RunMode mode = RunMode::window;
    /// With RunMode::headless.
    HeadlessArguments headless{};
    /// Each option given, by its long name, with its values in the order given (none for a
    /// flag, or for an option of many values given without one).
    std::map<std::string, std::vector<std::string>, std::less<>> options{};

    [[nodiscard]] bool has(std::string_view option) const;
    /// The option's last value; empty when it was not given.
    [[nodiscard]] std::string value(std::string_view option) const;
    /// All the option's values; none when it was not given.
    [[nodiscard]] std::vector<std::string> values(std::string_view option) const;
};

/// A command line that was not understood: what to say after "velkora: ".
struct CommandLineError
{
    std::string message;
};

/// Reads the arguments (the program's name first, as main receives them). No arguments: the
/// window. -h/--help anywhere: the help; else --version anywhere: the version. Otherwise
/// every argument must be an option of the table with a value it accepts, and the options
/// must go together as the table says; an unknown option is named with the closest known one
/// ("unknown option --devce-id (did you mean --device-id?)"). Writes nothing.
[[nodiscard]] std::variant<CommandLine, CommandLineError>
parse_command_line(std::span<char* const> arguments,
                   const CommandLineTable& table = program_command_line());

/// The usage: one line for each way to start the program, as the help begins.
[[nodiscard]] std::string usage_text(const CommandLineTable& table = program_command_line());

/// The help: what the program does, the usage, then each group with its options, what goes
/// together and an example, then the closing paragraph. Lines of at most 80 characters.
[[nodiscard]] std::string help_text(const CommandLineTable& table = program_command_line());

/// The usage and "velkora: {message}" on standard error, and one line in the log file of the
/// program's data folder, so that a scheduled start with a typo leaves a trace. Gives exit
/// status 2.
int refuse_command_line(const CommandLineError& error, std::span<char* const> arguments);

/// Prints the help on standard output; gives exit status 0.
int print_help();

/// The known option closest to `given` (a mistyped, differently cased or shortened name);
/// nothing when none is close.
[[nodiscard]] std::optional<std::string>
closest_option(std::string_view given, const CommandLineTable& table = program_command_line());

/// A date written YYYY-MM-DD (exactly so: four, two and two digits) that exists; else nothing.
[[nodiscard]] std::optional<std::chrono::year_month_day> calendar_date(std::string_view text);

/// The version of this build, as the build system numbers it ("1.0.0").
[[nodiscard]] const char* program_version();

/// Prints "velkora <version>" and a line break on standard output; gives exit status 0.
int print_version();

/// A decimal whole number with an optional sign ("010" is 10); nothing for any other text
/// (hexadecimal, white space, empty) or a value beyond 64 bits.
[[nodiscard]] std::optional<long long> decimal_whole_number(std::string_view text);

/// A port number from 1 to 65535, written as decimal_whole_number takes it; else nothing.
[[nodiscard]] std::optional<int> port_number(std::string_view text);

} // namespace velkora
