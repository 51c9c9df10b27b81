/*
 * Describes the program's command line as data: help groups, plus a table of option rows with
 * value kinds, the mode or action each starts, and what each needs. The help text and the parsing
 * both come from that data. parse_command_line rejects values on flags, then lets CLI11 collect
 * the words and copies the results into CommandLine by option name. It honours --help and
 * --version over everything else, then names any unknown word with the closest option, checks each
 * value and the combination of options, and picks the mode. For a headless run it also fills the
 * run's arguments. refuse_command_line prints the usage and the error, records the error in the
 * run log, and returns 2.
 */
#include "main/command_line.h"

#include "common/diagnostics.h"
#include "main/run_records.h"
#include "run_context/run_context.h"
#include "sync_attendance/terminal_search.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <limits>
#include <sstream>
#include <string_view>

namespace velkora {

const char* program_version()
{
    return VELKORA_VERSION;
}

int print_version()
{
    std::cout << "velkora " << program_version() << std::endl;
    return 0;
}

// Accepts an optional leading sign followed by one or more ASCII digits, and nothing else. "+7"
// gives 7 and "-3" gives -3. "", "+", "7a" and " 7" give nullopt. A number beyond long long makes
// from_chars report result_out_of_range, which also gives nullopt.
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

std::optional<int> port_number(std::string_view text)
{
    const auto number = decimal_whole_number(text);
    // Both ends of 1 to 65535 are allowed; 0, negative numbers and 65536 are refused.
    if (!number || *number < 1 || *number > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

// Accepts exactly YYYY-MM-DD in ASCII digits. "2026-2-3" fails the length test, and "2026-02-30"
// passes the digit tests but fails the calendar check.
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
    // The length is checked before any digits are read, so every index the lambda touches lies
    // within `text`.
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
    // year_month_day::ok() refuses month 00 or 13, day 00, and 29 February outside leap years.
    return date.ok() ? std::optional(date) : std::nullopt;
}

namespace {

// ---- The table ----------------------------------------------------------------------------

constexpr GroupText help_groups[] = {
    {.group = HelpGroup::window,
     .heading = "The window",
     .usage = {"velkora"},
     .about = "Without options, velkora opens its window: sign in, see the account's "
              "terminals, sync one now or switch its Auto Sync on, read the activity log. On "
              "Linux the window needs a graphical session (DISPLAY or WAYLAND_DISPLAY).",
     .example = "velkora"},
    {.group = HelpGroup::sync,
     .heading = "A sync without a window",
     .usage = {"velkora --device-id N"},
     .about = "What Auto Sync's scheduled tasks start. It prints only the sync's own lines; "
              "when it cannot sync, it says why in logs/velkora.log.",
     .example = "velkora --device-id 7"},
    {.group = HelpGroup::actions,
     .heading = "Operator actions on one terminal",
     .usage = {"velkora --device-id N --details | --set-clock",
               "velkora --device-id N --export FILE [--from YYYY-MM-DD] [--to YYYY-MM-DD]",
               "velkora --device-id N --send-from YYYY-MM-DD --send-to YYYY-MM-DD"},
     .about = "Each action goes with --device-id N, one action per start; --from and --to go "
              "only with --export, and --send-from and --send-to go together. Days are local "
              "calendar days, both ends included.",
     .example = "velkora --device-id 7 --export punches.csv --from 2026-10-01"},
    {.group = HelpGroup::terminals,
     .heading = "Finding terminals",
     .usage = {"velkora --find-terminals [A.B.C.0/24 ...] [--port PORT]",
               "velkora --find-moved on|off"},
     .about = "--find-terminals lists the terminals answering on the ranges (by default the "
              "/24s of the account's terminals, each on its terminal's port), only reading; "
              "--port goes only with it.",
     .example = "velkora --find-terminals 127.0.0.0/24 --port 4370"},
    {.group = HelpGroup::watch,
     .heading = "Keeping watch",
     .usage = {"velkora --watch", "velkora --status [--json]"},
     .about = "The watcher raises an alert when a terminal's syncs stop or fail, and --status "
              "prints the terminals' health once; --json goes only with --status.",
     .example = "velkora --status --json"},
    {.group = HelpGroup::general,
     .heading = "Help and version",
     .usage = {"velkora --help | --version"},
     .about = "Either of these, anywhere on the line, is done instead of everything else.",
     .example = "velkora --device-id 7 --help"},
};

// Each ValueKind gives the placeholder shown in help and usage, the phrase used in error messages,
// and the test a given value must pass.
constexpr ValueKind whole_number{"N", "a decimal whole number", [](std::string_view text) {
                                     return decimal_whole_number(text).has_value();
                                 }};
constexpr ValueKind date{"YYYY-MM-DD", "a date written YYYY-MM-DD",
                         [](std::string_view text) { return calendar_date(text).has_value(); }};
constexpr ValueKind range24{
    "A.B.C.0/24", "a /24 range of a private or loopback network, written A.B.C.0/24",
    [](std::string_view text) { return search::parse_range(text).has_value(); }};
constexpr ValueKind port{"PORT", "a port number from 1 to 65535",
                         [](std::string_view text) { return port_number(text).has_value(); }};
constexpr ValueKind on_off{"on|off", "on or off",
                           [](std::string_view text) { return text == "on" || text == "off"; }};
// Any non-empty text counts as a file name here; whether the file can be written is not checked.
constexpr ValueKind file_name{"FILE", "a file name",
                              [](std::string_view text) { return !text.empty(); }};

// Row order matters. Help lists a group's options in table order, check_combination names
// conflicting options in table order, and parse_command_line takes the first row that starts a
// mode. Rows with `overrides` are honoured before any check.
constexpr OptionRow option_table[] = {
    {.name = "--device-id",
     .value = &whole_number,
     .group = HelpGroup::sync,
     .starts = RunMode::headless,
     .help = "ID of the device to sync: reads terminal N's punches (N is its id on the "
             "service), sends the last 30 days to the service, then exits."},
    {.name = "--details",
     .group = HelpGroup::actions,
     .action = TerminalAction::details,
     .needs = {"--device-id"},
     .help = "Prints, as JSON, what the syncs on this computer learned about the terminal, "
             "and its last 10 syncs, without contacting it."},
    {.name = "--set-clock",
     .group = HelpGroup::actions,
     .action = TerminalAction::set_clock,
     .needs = {"--device-id"},
     .help = "Sets the terminal's clock to this computer's time and reads it back: the only "
             "command that changes anything on a terminal."},
    {.name = "--export",
     .value = &file_name,
     .group = HelpGroup::actions,
     .action = TerminalAction::export_file,
     .needs = {"--device-id"},
     .help = "Writes the terminal's punches to a CSV file, also when the service is down."},
    {.name = "--from",
     .value = &date,
     .group = HelpGroup::actions,
     .needs = {"--export"},
     .help = "The first day to export (default: 30 days ago)."},
    {.name = "--to",
     .value = &date,
     .group = HelpGroup::actions,
     .needs = {"--export"},
     .help = "The last day to export (default: today)."},
    {.name = "--send-from",
     .value = &date,
     .group = HelpGroup::actions,
     .action = TerminalAction::send_period,
     .needs = {"--device-id", "--send-to"},
     .help = "Sends the punches of the days from this one to the --send-to day as a sync "
             "would: for punches that a sync reported as never sent."},
    {.name = "--send-to",
     .value = &date,
     .group = HelpGroup::actions,
     .needs = {"--send-from"},
     .help = "The last day of the punches to send."},
    {.name = "--find-terminals",
     .value = &range24,
     .many = true,
     .group = HelpGroup::terminals,
     .starts = RunMode::find_terminals,
     .help = "Lists the terminals answering on the given /24 ranges of private or loopback "
             "networks, on port 4370 unless --port says otherwise, and which of the account's "
             "terminals each is."},
    {.name = "--port",
     .value = &port,
     .group = HelpGroup::terminals,
     .needs = {"--find-terminals"},
     .help = "The port to look on, for every range."},
    {.name = "--find-moved",
     .value = &on_off,
     .group = HelpGroup::terminals,
     .starts = RunMode::find_moved,
     .help = "Sets whether scheduled syncs look for a terminal that no longer answers at its "
             "address (the window's Find moved terminals switch)."},
    {.name = "--watch",
     .group = HelpGroup::watch,
     .starts = RunMode::watch,
     .help = "Keeps watch over this computer's terminals until stopped, one watcher per user "
             "and data folder; what the Keep Watch switch starts."},
    {.name = "--status",
     .group = HelpGroup::watch,
     .starts = RunMode::status,
     .help = "Prints every terminal this computer knows with its alerts, then exits with 0 when "
             "all is well, 1 when something needs attention, 2 when it cannot tell."},
    {.name = "--json",
     .group = HelpGroup::watch,
     .needs = {"--status"},
     .help = "Prints the status as one JSON document."},
    {.name = "--help",
     .alias = "-h",
     .group = HelpGroup::general,
     .starts = RunMode::help,
     .overrides = true,
     .help = "Prints this help."},
    {.name = "--version",
     .group = HelpGroup::general,
     .starts = RunMode::version,
     .overrides = true,
     .help = "Prints the program's version."},
};

// The closing text is wrapped to the help's line width like the summary, after all groups.
constexpr CommandLineTable program_table{
    .summary =
        "velkora moves attendance punches from biometric terminals to the attendance service.",
    .groups = help_groups,
    .options = option_table,
    .closing = "Exit status: 0 when done; 1 when an action fails or the window cannot open; 2 when "
               "the command line is not understood (--status has its own, above). A scheduled sync "
               "exits with 0 whatever happens "
               "and leaves its failures in logs/velkora.log and on the terminal's card.",
};

} // namespace

const CommandLineTable& program_command_line()
{
    return program_table;
}

namespace {

// Matches the long name, or the alias when the row has one, by a linear search of the table; an
// unknown name gives nullptr.
const OptionRow* find_option(const CommandLineTable& table, std::string_view name)
{
    for (const OptionRow& row : table.options) {
        if (row.name == name || (!row.alias.empty() && row.alias == name)) {
            return &row;
        }
    }
    return nullptr;
}

// "--device-id N": the option as it is written with its value.
std::string with_value(const OptionRow& row)
{
    std::string text(row.name);
    if (row.value != nullptr) {
        // Examples of the result are "--device-id N" and, for an option of many values,
        // "--find-terminals [A.B.C.0/24 ...]"; a flag stays as its bare name.
        text.append(row.many ? " [" : " ").append(row.value->name).append(row.many ? " ...]" : "");
    }
    return text;
}

// ---- The help ------------------------------------------------------------------------------

constexpr std::size_t line_width = 80;
constexpr std::size_t option_column = 26;

// `text` in lines of at most `line_width` characters; the first line goes on after `first`,
// the others start with `indent` spaces. A word longer than a line stays whole.
std::string wrapped(std::string_view text, std::string first, std::size_t indent)
{
    std::string out = std::move(first);
    // The column starts as the number of characters after the last newline in `first`. For a label
    // "  --port PORT" padded to 26 characters it is 26; for an empty `first` it is 0.
    std::size_t column =
        out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    bool line_has_word = false;
    std::istringstream words{std::string(text)};
    for (std::string word; words >> word;) {
        // A break is only made once the line already has a word. A word longer than the remaining
        // width moves to a fresh line, and a word longer than a whole line stands alone and
        // overflows.
        if (line_has_word && column + 1 + word.size() > line_width) {
            out.append("\n").append(indent, ' ');
            column = indent;
            line_has_word = false;
        }
        if (line_has_word) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_has_word = true;
    }
    return out + "\n";
}

std::string option_lines(const OptionRow& row)
{
    std::string label = "  ";
    if (!row.alias.empty()) {
        label.append(row.alias).append(", ");
    }
    label += with_value(row);
    // The +1 keeps at least one space between label and help. "  -h, --help" (12 characters) is
    // padded to column 26. "  --find-terminals [A.B.C.0/24 ...]" (36) is too long, so its help
    // starts on the next line, indented 26 spaces.
    if (label.size() + 1 > option_column) {
        label.append("\n").append(option_column, ' ');
    } else {
        label.append(option_column - label.size(), ' ');
    }
    return wrapped(row.help, label, option_column);
}

} // namespace

std::string usage_text(const CommandLineTable& table)
{
    std::string text;
    for (const GroupText& group : table.groups) {
        for (const std::string_view line : group.usage) {
            if (!line.empty()) {
                // The first non-empty usage line gets "usage: ". Later lines get seven spaces, so
                // they line up under it.
                text.append(text.empty() ? "usage: " : "       ").append(line).append("\n");
            }
        }
    }
    return text;
}

std::string help_text(const CommandLineTable& table)
{
    std::string text = wrapped(table.summary, "", 0) + "\n" + usage_text(table);
    for (const GroupText& group : table.groups) {
        text.append("\n").append(group.heading).append("\n");
        if (!group.about.empty()) {
            text += wrapped(group.about, "  ", 2);
        }
        // Options are picked per group by their group field, in table order. An option whose group
        // has no GroupText entry never appears in the help.
        for (const OptionRow& row : table.options) {
            if (row.group == group.group) {
                text += option_lines(row);
            }
        }
        if (!group.example.empty()) {
            text.append("  Example: ").append(group.example).append("\n");
        }
    }
    return text + "\n" + wrapped(table.closing, "", 0);
}

int print_help()
{
    std::cout << help_text(program_table) << std::flush;
    return 0;
}

// ---- Reading the arguments -------------------------------------------------------------------

namespace {

std::string lower_case(std::string_view text)
{
    std::string lower(text);
    // Only ASCII letters are lowered; other bytes, including those of multibyte characters, pass
    // through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// Edits (a letter left out, added, changed, or two neighbours swapped) from `a` to `b`.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // A full (a+1) by (b+1) table is filled, with row 0 and column 0 counting insertions and
    // deletions from an empty prefix. The names compared are short, so the size is small.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap of two neighbouring letters costs one edit, so "--detials" is 1 away from
            // "--details" instead of 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// `text`, or its first `most` bytes and "…" when it is longer, cut between characters.
std::string shortened(std::string_view text, std::size_t most)
{
    if (text.size() <= most) {
        return std::string(text);
    }
    std::size_t cut = most;
    // UTF-8 continuation bytes have the form 10xxxxxx. Stepping back over them puts the cut on a
    // character's first byte. text[cut] is readable because the size exceeds `most`.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut; // not inside a character of several bytes
    }
    return std::string(text.substr(0, cut)) + "…";
}

// A word of the command line as an error quotes it: a value pasted by mistake may be long.
constexpr std::size_t quoted_bytes = 80;

bool is_option_word(std::string_view word)
{
    // A lone "-" and the "--" separator are not treated as options, so they are quoted as
    // unexpected arguments.
    return word.size() > 1 && word.front() == '-' && word != "--";
}

CommandLineError unknown_word(const CommandLineTable& table, std::string_view word)
{
    const bool option = is_option_word(word);
    // For "--prot=80", only "--prot" is quoted and compared, so the suggestion is "--port"
    // whatever the value was.
    const std::string_view name = option ? word.substr(0, word.find('=')) : word;
    std::string message = option ? "unknown option " + shortened(name, quoted_bytes)
                                 : "unexpected argument '" + shortened(word, quoted_bytes) + "'";
    if (const auto closest = closest_option(name, table)) {
        message += " (did you mean " + *closest + "?)";
    }
    return CommandLineError{message};
}

// Every value given is one its option accepts; an option of one value has one.
std::optional<CommandLineError> check_values(const CommandLineTable& table, const CommandLine& line)
{
    for (const OptionRow& row : table.options) {
        if (row.value == nullptr || !line.has(row.name)) {
            continue;
        }
        // expected(0, 1) lets CLI11 accept a single-valued option with no value. The missing value
        // is reported here, with the option written as it should be.
        if (!row.many && line.value(row.name).empty()) {
            return CommandLineError{std::string(row.name) + " needs a value: " + with_value(row)};
        }
        const auto values = line.values(row.name);
        // Options of many values check every value given. The other options check only value(),
        // the last value given, since that is the one used.
        for (const std::string& value : row.many ? values : std::vector{line.value(row.name)}) {
            if (!row.value->accepts(value)) {
                return CommandLineError{std::string(row.name) + " takes " +
                                        std::string(row.value->meaning) + ", not '" +
                                        shortened(value, quoted_bytes) + "'"};
            }
        }
    }
    return std::nullopt;
}

// The options given go together: one mode, at most one action, and what each needs.
std::optional<CommandLineError> check_combination(const CommandLineTable& table,
                                                  const CommandLine& line)
{
    const OptionRow* mode_option = nullptr;
    const OptionRow* action_option = nullptr;
    for (const OptionRow& row : table.options) {
        if (!line.has(row.name)) {
            continue;
        }
        if (row.starts) {
            // Two options that start the same mode pass this test. Options starting different
            // modes are refused, named in table order.
            if (mode_option != nullptr && *mode_option->starts != *row.starts) {
                return CommandLineError{std::string(mode_option->name) + " and " +
                                        std::string(row.name) + " cannot be given together"};
            }
            mode_option = &row;
        }
        if (row.action) {
            if (action_option != nullptr) {
                return CommandLineError{std::string(action_option->name) + " and " +
                                        std::string(row.name) +
                                        " cannot be given together: one action at a time"};
            }
            action_option = &row;
        }
    }
    for (const OptionRow& row : table.options) {
        if (!line.has(row.name)) {
            continue;
        }
        // Empty entries in `needs` are skipped. --send-from needs both --device-id and --send-to,
        // and only the first missing one is reported.
        for (const std::string_view needed : row.needs) {
            if (!needed.empty() && !line.has(needed)) {
                const OptionRow* other = find_option(table, needed);
                return CommandLineError{
                    std::string(row.name) + " goes with " +
                    (other != nullptr ? with_value(*other) : std::string(needed))};
            }
        }
    }
    return std::nullopt;
}

// The headless run's arguments from a checked line.
std::variant<CommandLine, CommandLineError> with_headless_arguments(const CommandLineTable& table,
                                                                    CommandLine line)
{
    HeadlessArguments& arguments = line.headless;
    // The headless mode is only started by --device-id, and check_values has already accepted its
    // value, so the fallback 0 is not reached through parse_command_line.
    arguments.device_id = decimal_whole_number(line.value("--device-id")).value_or(0);
    for (const OptionRow& row : table.options) {
        // check_combination allows at most one action, so at most one row sets the action here.
        if (row.action && line.has(row.name)) {
            arguments.action = *row.action;
        }
    }
    if (arguments.action == TerminalAction::export_file) {
        arguments.export_file = line.value("--export");
        // An absent --from or --to reads as an empty value, and calendar_date then gives nullopt,
        // leaving that end unset.
        arguments.from = calendar_date(line.value("--from"));
        arguments.to = calendar_date(line.value("--to"));
    } else if (arguments.action == TerminalAction::send_period) {
        arguments.from = calendar_date(line.value("--send-from"));
        arguments.to = calendar_date(line.value("--send-to"));
    }
    // The order is only checked when both ends are given. Equal days pass, as a period of one day.
    if (arguments.from && arguments.to &&
        std::chrono::sys_days{*arguments.to} < std::chrono::sys_days{*arguments.from}) {
        return CommandLineError{"the period ends before it starts"};
    }
    return line;
}

} // namespace

bool CommandLine::has(std::string_view option) const
{
    return options.find(option) != options.end();
}

std::string CommandLine::value(std::string_view option) const
{
    const auto found = options.find(option);
    // Returns the last value given for the option. It returns an empty string when the option is
    // absent or was given without a value.
    return found == options.end() || found->second.empty() ? std::string() : found->second.back();
}

std::vector<std::string> CommandLine::values(std::string_view option) const
{
    const auto found = options.find(option);
    return found == options.end() ? std::vector<std::string>() : found->second;
}

std::optional<std::string> closest_option(std::string_view given, const CommandLineTable& table)
{
    // Only the given word is lowered; the table's names are compared as they are written.
    const std::string word = lower_case(given);
    std::optional<std::string> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    std::size_t prefix_of = 0;
    std::string prefixed;
    for (const OptionRow& row : table.options) {
        const std::string_view name = row.name;
        const std::size_t distance = edit_distance(word, name);
        // One slip in a short name, two in a long one.
        const std::size_t allowed = name.size() > 6 ? 2 : 1;
        if (distance <= allowed && distance < best_distance) {
            best = std::string(name);
            best_distance = distance;
        }
        // The prefix fallback needs at least 5 characters and exactly one matching name. "--sta"
        // suggests "--status", while "--sen" matches both send options and suggests nothing.
        if (word.size() >= 5 && name.starts_with(word)) {
            ++prefix_of;
            prefixed = name;
        }
    }
    if (!best && prefix_of == 1) {
        best = prefixed;
    }
    return best;
}

std::variant<CommandLine, CommandLineError> parse_command_line(std::span<char* const> arguments,
                                                               const CommandLineTable& table)
{
    CommandLine line;
    // With only the program name, a default CommandLine is returned without running CLI11 or any
    // check.
    if (arguments.size() <= 1) {
        return line;
    }
    // The parser would take "--details=no" as a flag switched off; here a flag takes no value.
    for (const char* argument : arguments.subspan(1)) {
        const std::string_view word = argument;
        // Only words like "--name=value" are looked at, and only known options are judged; an
        // unknown name with "=" is left for the unknown-word report.
        const OptionRow* row = word.starts_with("--") && word.find('=') != std::string_view::npos
                                   ? find_option(table, word.substr(0, word.find('=')))
                                   : nullptr;
        if (row != nullptr && row->value == nullptr) {
            return CommandLineError{std::string(row->name) + " takes no value"};
        }
    }
    CLI::App app("", "velkora");
    app.set_help_flag(); // the help is ours, from the table
    app.allow_extras();  // unknown words are named below, with the closest option
    std::vector<std::pair<const OptionRow*, CLI::Option*>> registered;
    for (const OptionRow& row : table.options) {
        const std::string names = row.alias.empty()
                                      ? std::string(row.name)
                                      : std::string(row.alias) + "," + std::string(row.name);
        CLI::Option* option = nullptr;
        if (row.value == nullptr) {
            option = app.add_flag(names);
        } else if (row.many) {
            // An option of many values takes zero or more values. allow_extra_args lets the words
            // that follow it be taken as its values.
            option = app.add_option(names)
                         ->expected(0, CLI::detail::expected_max_vector_size)
                         ->allow_extra_args(true);
        } else {
            // A missing value is found below and said in plain words.
            option = app.add_option(names)->expected(0, 1);
        }
        // TakeAll keeps the values of every occurrence; value() then reads the last one and
        // values() reads them all.
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        registered.emplace_back(&row, option);
    }
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::ParseError& error) {
        // Errors CLI11 raises while parsing are returned with its own message.
        return CommandLineError{error.what()};
    }
    for (const auto& [row, option] : registered) {
        if (option->count() > 0) {
            // A flag still gets an entry, with no values, so has() finds it.
            auto& values = line.options[std::string(row->name)];
            if (row->value != nullptr) {
                values = option->results();
            }
            if (row->many) {
                // An option of many values given without one still leaves an empty result.
                std::erase(values, std::string());
            }
        }
    }
    for (const OptionRow& row : table.options) {
        // Overriding options are honoured before unknown words and value checks. "velkora
        // --device-id 7 --help", or a line with a typo, still prints the help; --help wins over
        // --version because it comes first in the table.
        if (row.overrides && line.has(row.name)) {
            line.mode = *row.starts;
            return line;
        }
    }
    if (const auto extras = app.remaining(); !extras.empty()) {
        // Only the first leftover word is reported, even when several are unknown.
        return unknown_word(table, extras.front());
    }
    if (auto error = check_values(table, line)) {
        return *error;
    }
    if (auto error = check_combination(table, line)) {
        return *error;
    }
    const auto started =
        std::find_if(table.options.begin(), table.options.end(),
                     [&line](const OptionRow& row) { return row.starts && line.has(row.name); });
    if (started == table.options.end()) {
        return CommandLineError{"nothing to do: see velkora --help"};
    }
    line.mode = *started->starts;
    if (line.mode == RunMode::headless) {
        return with_headless_arguments(table, std::move(line));
    }
    return line;
}

int refuse_command_line(const CommandLineError& error, std::span<char* const> arguments)
{
    // The usage lines come first and the error last, both on standard error; standard output stays
    // empty.
    std::cerr << usage_text(program_table) << "velkora: " << error.message << std::endl;
    // At most a few hundred characters of what was given, on one line.
    std::string given;
    // The program name is skipped when there is one; an empty span stays empty instead of making
    // subspan(1) invalid.
    for (const char* argument : arguments.subspan(arguments.empty() ? 0 : 1)) {
        given.append(given.empty() ? "" : " ").append(argument);
    }
    // Starting the run records or writing the line may throw. Either way the function returns 2,
    // and the message already went to standard error.
    try {
        start_run_records(program_run_context());
        log_only_line("Command line not understood (velkora " + shortened(given, 300) +
                      "): " + error.message + "; exit status 2");
    } catch (const std::exception&) {
        // Standard error has said it.
    }
    return 2;
}

} // namespace velkora
