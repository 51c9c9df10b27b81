/*
 * Checks the command-line parser against the program's option table and against a small table of
 * the tests' own: which mode a line starts, the one-line refusal for everything else, the typo
 * suggestions, and the help and usage text built from the same table, which the README's section
 * must match. The helpers turn a list of words into the argv that parse_command_line takes and
 * split its result into a line or a refusal. Further tests cover the window-session check, whose
 * environment comes through an injected lookup, and the decimal number and calendar date readers
 * the options rely on.
 */
#include "main/command_line.h"
#include "main/window_session.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velkora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The words with the program's name in front, as main receives them; they must outlive the result.
std::vector<char*> arguments_of(std::vector<std::string>& words)
{
    // The name goes in before any pointer is taken; inserting later could move the strings and
    // leave the pointers dangling.
    words.insert(words.begin(), "velkora");
    std::vector<char*> arguments;
    for (auto& word : words) {
        // data() gives a writable char*, as main's argv is.
        arguments.push_back(word.data());
    }
    return arguments;
}

// Takes the words by value: arguments_of changes this copy, and the copy lives until the parse has
// returned.
std::variant<CommandLine, CommandLineError>
parse(std::vector<std::string> words, const CommandLineTable& table = program_command_line())
{
    return parse_command_line(arguments_of(words), table);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    // "(none)" so a message about an empty line still shows something.
    return text.empty() ? "(none)" : text;
}

// The line read from `words`; fails the test when it was refused.
CommandLine read(const std::vector<std::string>& words,
                 const CommandLineTable& table = program_command_line())
{
    const auto parsed = parse(words, table);
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
        ADD_FAILURE() << joined(words) << " refused: " << error->message;
        // An empty line lets the caller go on to its own checks after the recorded failure.
        return {};
    }
    return std::get<CommandLine>(parsed);
}

// Why `words` were refused; empty when they were not.
std::string refusal(const std::vector<std::string>& words,
                    const CommandLineTable& table = program_command_line())
{
    const auto parsed = parse(words, table);
    const auto* error = std::get_if<CommandLineError>(&parsed);
    return error == nullptr ? std::string() : error->message;
}

TEST(CommandLine, NoArgumentsOpensTheWindowAndHelpOrVersionWinAnywhere)
{
    // Help wins from any position, over an unknown or misspelt option, a bad value, a value-less
    // --device-id and --version; --version wins over everything but help; --status and --json take
    // either order.
    const std::pair<std::vector<std::string>, RunMode> cases[] = {
        {{}, RunMode::window},
        {{"--device-id", "7"}, RunMode::headless},
        {{"--device-id=7"}, RunMode::headless},
        {{"-h"}, RunMode::help},
        {{"--help"}, RunMode::help},
        {{"--device-id", "7", "-h"}, RunMode::help},
        {{"--help", "--device-id", "7"}, RunMode::help},
        {{"--devce-id", "7", "--help"}, RunMode::help},
        {{"--device-id", "abc", "--help"}, RunMode::help},
        {{"--device-id", "--help"}, RunMode::help},
        {{"--version"}, RunMode::version},
        {{"--device-id", "7", "--version"}, RunMode::version},
        {{"-x", "--version"}, RunMode::version},
        {{"--version", "--help"}, RunMode::help},
        {{"--watch"}, RunMode::watch},
        {{"--status"}, RunMode::status},
        {{"--status", "--json"}, RunMode::status},
        {{"--json", "--status"}, RunMode::status},
        {{"--watch", "--help"}, RunMode::help},
    };
    for (const auto& [words, mode] : cases) {
        EXPECT_EQ(read(words).mode, mode) << joined(words);
    }
    EXPECT_EQ(read({"--device-id=7"}).headless.device_id, 7);
    // An argv without even the program's name opens the window too, with the program's table used
    // when none is passed.
    std::vector<char*> nothing;
    EXPECT_EQ(std::get<CommandLine>(parse_command_line(nothing)).mode, RunMode::window);
}

TEST(CommandLine, RefusesAnythingElseWithOneLineThatSaysWhatIsWrong)
{
    // A close option is suggested in brackets, even for a bare word with no dashes; "--" is itself
    // refused; an empty value counts as none; a date must exist; an option that needs another
    // names it; two actions or two modes are named together; a period must not end before it
    // starts.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--devce-id", "7"}, "unknown option --devce-id (did you mean --device-id?)"},
        {{"--devce-id=7"}, "unknown option --devce-id (did you mean --device-id?)"},
        {{"--DEVICE-ID", "7"}, "unknown option --DEVICE-ID (did you mean --device-id?)"},
        {{"--device-id", "7", "--verbose"}, "unknown option --verbose"},
        {{"--device-id", "7", "--export", "p.csv", "--form", "2026-10-01"},
         "unknown option --form (did you mean --from?)"},
        {{"-platform", "offscreen"}, "unknown option -platform"},
        {{"7"}, "unexpected argument '7'"},
        {{"device-id", "7"}, "unexpected argument 'device-id' (did you mean --device-id?)"},
        {{"--device-id", "7", "8"}, "unexpected argument '8'"},
        {{"--", "--device-id", "7"}, "unexpected argument '--'"},
        {{"--device-id"}, "--device-id needs a value: --device-id N"},
        {{"--device-id", ""}, "--device-id needs a value: --device-id N"},
        {{"--device-id", "7", "--device-id"}, "--device-id needs a value: --device-id N"},
        {{"--device-id", "abc"}, "--device-id takes a decimal whole number, not 'abc'"},
        {{"--device-id", "7", "--export", "p.csv", "--from", "2026-02-30"},
         "--from takes a date written YYYY-MM-DD, not '2026-02-30'"},
        {{"--device-id", "7", "--export"}, "--export needs a value: --export FILE"},
        {{"--details"}, "--details goes with --device-id N"},
        {{"--export", "p.csv"}, "--export goes with --device-id N"},
        {{"--device-id", "7", "--from", "2026-10-01"}, "--from goes with --export FILE"},
        {{"--device-id", "7", "--send-from", "2026-10-01"},
         "--send-from goes with --send-to YYYY-MM-DD"},
        {{"--device-id", "7", "--send-to", "2026-10-01"},
         "--send-to goes with --send-from YYYY-MM-DD"},
        {{"--device-id", "7", "--details", "--set-clock"},
         "--details and --set-clock cannot be given together: one action at a time"},
        {{"--device-id", "7", "--details=no"}, "--details takes no value"},
        {{"--version=1"}, "--version takes no value"},
        {{"--watch", "--device-id", "7"}, "--device-id and --watch cannot be given together"},
        {{"--status", "--watch"}, "--watch and --status cannot be given together"},
        {{"--json"}, "--json goes with --status"},
        {{"--watch", "--json"}, "--json goes with --status"},
        {{"--device-id", "7", "--details", "--json"}, "--json goes with --status"},
        {{"--watch=1"}, "--watch takes no value"},
        {{"--status", "--jsn"}, "unknown option --jsn (did you mean --json?)"},
        {{"--device-id", "7", "--send-from", "2026-11-15", "--send-to", "2026-10-01"},
         "the period ends before it starts"},
    };
    for (const auto& [words, message] : cases) {
        EXPECT_EQ(refusal(words), message) << joined(words);
    }
    // A value pasted by mistake is quoted in part, cut between characters.
    const std::string pasted = std::string(79, '1') + "ä" + std::string(200, '2');
    EXPECT_EQ(refusal({"--device-id", pasted}),
              "--device-id takes a decimal whole number, not '" + std::string(79, '1') + "…'");
    EXPECT_EQ(refusal({"-" + pasted}), "unknown option -" + std::string(79, '1') + "…");
    EXPECT_EQ(refusal({"7" + pasted}), "unexpected argument '7" + std::string(79, '1') + "…'");
}

TEST(CommandLine, TakesTheDeviceIdAsADecimalNumberAndTheLastOneGiven)
{
    // Leading zeros stay decimal (010 is ten, 08 is eight), a sign is read, zero and negative ids
    // pass parsing, and the last --device-id given wins.
    const std::pair<std::vector<std::string>, long long> good[] = {
        {{"--device-id", "010"}, 10}, {{"--device-id", "08"}, 8},
        {{"--device-id", "+7"}, 7},   {{"--device-id", "0"}, 0},
        {{"--device-id", "-5"}, -5},  {{"--device-id", "3", "--device-id", "4"}, 4},
    };
    for (const auto& [words, id] : good) {
        const CommandLine line = read(words);
        EXPECT_EQ(line.mode, RunMode::headless) << joined(words);
        EXPECT_EQ(line.headless.device_id, id) << joined(words);
    }
    // Other bases, exponents, fractions and a value past the long long range all get the same
    // message.
    for (const char* text :
         {"0x1F", "0X1f", "0b101", "0o17", "9999999999999999999999", "1e3", "abc", "7.5"}) {
        EXPECT_THAT(refusal({"--device-id", text}), HasSubstr("takes a decimal whole number"))
            << text;
    }
}

TEST(CommandLine, TheDeviceIdAloneIsTheSync)
{
    // With no action option the line is a sync, with no dates and no export file.
    const CommandLine line = read({"--device-id", "7"});
    EXPECT_EQ(line.headless.action, TerminalAction::sync);
    EXPECT_EQ(line.headless.from, std::nullopt);
    EXPECT_EQ(line.headless.to, std::nullopt);
    EXPECT_TRUE(line.headless.export_file.empty());
}

TEST(CommandLine, TakesOneActionWithItsDates)
{
    using namespace std::chrono;
    using Days = std::optional<year_month_day>;
    struct Case
    {
        std::vector<std::string> words;
        TerminalAction action;
        std::string file;
        Days from;
        Days to;
    };
    // Options come in any order, joined by a space or "="; 2024-02-29 is a real date, and a period
    // of one day, from equal to to, is accepted.
    const std::vector<Case> cases{
        {{"--device-id", "7", "--details"}, TerminalAction::details, "", {}, {}},
        {{"--set-clock", "--device-id", "7"}, TerminalAction::set_clock, "", {}, {}},
        {{"--device-id", "7", "--export", "p.csv"}, TerminalAction::export_file, "p.csv", {}, {}},
        {{"--device-id", "7", "--export=p.csv", "--from=2024-02-29"},
         TerminalAction::export_file,
         "p.csv",
         year{2024} / 2 / 29,
         {}},
        {{"--device-id", "7", "--export", "p.csv", "--from", "2026-10-01", "--to", "2026-10-01"},
         TerminalAction::export_file,
         "p.csv",
         year{2026} / 10 / 1,
         year{2026} / 10 / 1},
        {{"--device-id", "7", "--send-from", "2026-10-01", "--send-to", "2026-11-15"},
         TerminalAction::send_period,
         "",
         year{2026} / 10 / 1,
         year{2026} / 11 / 15},
    };
    for (const Case& c : cases) {
        const CommandLine line = read(c.words);
        EXPECT_EQ(line.mode, RunMode::headless) << joined(c.words);
        EXPECT_EQ(line.headless.device_id, 7);
        EXPECT_EQ(line.headless.action, c.action) << joined(c.words);
        EXPECT_EQ(line.headless.export_file, c.file);
        EXPECT_EQ(line.headless.from, c.from) << joined(c.words);
        EXPECT_EQ(line.headless.to, c.to) << joined(c.words);
    }
}

TEST(CommandLine, BadDatesPeriodsAndActionsAreRefused)
{
    // A month or year not written in full, a time after the date, a word, a period ending before
    // it starts, an empty file name, two actions, and an export mixed with a period to send.
    const std::vector<std::vector<std::string>> bad{
        {"--device-id", "7", "--export", "p.csv", "--to", "2026-1-05"},
        {"--device-id", "7", "--export", "p.csv", "--from", "26-01-05"},
        {"--device-id", "7", "--export", "p.csv", "--from", "2026-01-05T00:00"},
        {"--device-id", "7", "--export", "p.csv", "--from", "today"},
        {"--device-id", "7", "--export", "p.csv", "--from", "2026-10-02", "--to", "2026-10-01"},
        {"--device-id", "7", "--export", ""},
        {"--device-id", "7", "--set-clock", "--export", "p.csv"},
        {"--device-id", "7", "--export", "p.csv", "--send-from", "2026-10-01", "--send-to",
         "2026-10-02"},
    };
    for (const auto& words : bad) {
        EXPECT_NE(refusal(words), "") << joined(words);
    }
}

TEST(CommandLine, FindingTerminalsTakesRangesAPortAndOnOrOff)
{
    // --find-terminals alone is accepted: has() is true and its list of values is empty.
    const CommandLine account = read({"--find-terminals"});
    EXPECT_EQ(account.mode, RunMode::find_terminals);
    EXPECT_TRUE(account.has("--find-terminals"));
    EXPECT_TRUE(account.values("--find-terminals").empty());
    EXPECT_FALSE(account.has("--port"));

    // Both ranges after --find-terminals are kept as its values, and --port keeps its own.
    const CommandLine ranges =
        read({"--find-terminals", "127.0.0.0/24", "192.168.1.0/24", "--port", "5005"});
    EXPECT_EQ(ranges.mode, RunMode::find_terminals);
    EXPECT_EQ(ranges.values("--find-terminals"),
              (std::vector<std::string>{"127.0.0.0/24", "192.168.1.0/24"}));
    // port_number reads the text that --port kept.
    EXPECT_EQ(port_number(ranges.value("--port")), 5005);
    // The port may come first; the ranges still go with --find-terminals.
    EXPECT_EQ(
        read({"--port", "4370", "--find-terminals", "10.1.2.0/24"}).values("--find-terminals"),
        std::vector<std::string>{"10.1.2.0/24"});

    for (const char* word : {"on", "off"}) {
        // on and off are kept as text through value().
        const CommandLine moved = read({"--find-moved", word});
        EXPECT_EQ(moved.mode, RunMode::find_moved);
        EXPECT_EQ(moved.value("--find-moved"), word);
    }

    // A range must be a private or loopback /24 written with a 0 last part, so a public range and
    // a host address are refused; the port must lie in 1 to 65535; --port or a value-less
    // --find-moved alone is refused; --find-terminals cannot go with --find-moved or --device-id.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--find-terminals", "8.8.8.0/24"},
         "--find-terminals takes a /24 range of a private or loopback network, written "
         "A.B.C.0/24, not '8.8.8.0/24'"},
        {{"--find-terminals", "127.0.0.1/24"},
         "--find-terminals takes a /24 range of a private or loopback network, written "
         "A.B.C.0/24, not '127.0.0.1/24'"},
        {{"--find-terminals", "127.0.0.0/24", "--port", "0"},
         "--port takes a port number from 1 to 65535, not '0'"},
        {{"--find-terminals", "--port", "65536"},
         "--port takes a port number from 1 to 65535, not '65536'"},
        {{"--find-terminals", "127.0.0.0/24", "--port"}, "--port needs a value: --port PORT"},
        {{"--port", "4370"}, "--port goes with --find-terminals [A.B.C.0/24 ...]"},
        {{"--find-moved"}, "--find-moved needs a value: --find-moved on|off"},
        {{"--find-moved", "yes"}, "--find-moved takes on or off, not 'yes'"},
        {{"--find-moved", "on", "off"}, "unexpected argument 'off'"},
        {{"--find-moved", "on", "--port", "4370"},
         "--port goes with --find-terminals [A.B.C.0/24 ...]"},
        {{"--find-terminals", "--find-moved", "on"},
         "--find-terminals and --find-moved cannot be given together"},
        {{"--device-id", "7", "--find-terminals"},
         "--device-id and --find-terminals cannot be given together"},
        {{"--find-termnals"}, "unknown option --find-termnals (did you mean --find-terminals?)"},
        {{"--find-moves", "on"}, "unknown option --find-moves (did you mean --find-moved?)"},
    };
    for (const auto& [words, message] : refused) {
        EXPECT_EQ(refusal(words), message) << joined(words);
    }
}

TEST(ClosestOption, NamesTheOptionMeantDespiteASlipCaseOrAShortening)
{
    // A suggestion comes for a dropped or doubled letter, two swapped letters, upper case, one
    // dash too few or missing, and the start --dev; --send begins both --send-from and --send-to
    // and gets none, nor do --id, single letters and the empty word.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"--devce-id", "--device-id"},
        {"--deviceid", "--device-id"},
        {"-device-id", "--device-id"},
        {"--Device-Id", "--device-id"},
        {"--device-idd", "--device-id"},
        {"--dev", "--device-id"},
        {"--exprot", "--export"},
        {"--form", "--from"},
        {"--sendfrom", "--send-from"},
        {"--verison", "--version"},
        {"--hlep", "--help"},
        {"--verbose", {}},
        {"-x", {}},
        {"-v", {}},
        {"--send", {}},
        {"--id", {}},
        {"", {}},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(closest_option(given), expected) << given;
    }
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, so text ending in one gives no empty last line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(HelpText, ListsEveryOptionByGroupInPlainWordsWithinEightyColumns)
{
    const std::string help = help_text();
    // Every line, the usage included, fits in 80 columns.
    for (const std::string& line : lines_of(help)) {
        EXPECT_LE(line.size(), 80U) << line;
    }
    // The usage block follows a blank line and ends with a newline.
    EXPECT_THAT(help, HasSubstr("\n\n" + usage_text() + "\n"));
    std::size_t at = 0;
    for (const char* heading : {"\nThe window\n", "\nA sync without a window\n",
                                "\nOperator actions on one terminal\n", "\nHelp and version\n"}) {
        // Each search starts at the last heading found, so the headings must come in this order.
        const auto found = help.find(heading, at);
        EXPECT_NE(found, std::string::npos) << heading;
        // A missing heading leaves the position where it was, so the others are still checked.
        at = found == std::string::npos ? at : found;
    }
    // Each option starts a line, indented by two spaces, with its value's name when it takes one.
    for (const char* option :
         {"\n  --device-id N ", "\n  --details ", "\n  --set-clock ", "\n  --export FILE ",
          "\n  --from YYYY-MM-DD ", "\n  --to YYYY-MM-DD ", "\n  --send-from YYYY-MM-DD ",
          "\n  --send-to YYYY-MM-DD ", "\n  -h, --help ", "\n  --version "}) {
        EXPECT_THAT(help, HasSubstr(option));
    }
    // The sentences, whatever the lines they were wrapped into.
    std::string words;
    std::istringstream in(help);
    // >> splits on any whitespace, newlines and indents included, so rejoining with single spaces
    // puts all the words on one line.
    for (std::string word; in >> word;) {
        words += word + " ";
    }
    EXPECT_THAT(words, HasSubstr("ID of the device to sync"));
    EXPECT_THAT(words, HasSubstr("Each action goes with --device-id N, one action per start; "
                                 "--from and --to go only with --export, and --send-from and "
                                 "--send-to go together."));
    EXPECT_THAT(help, HasSubstr("\n  Example: velkora --device-id 7\n"));
    const auto lines = lines_of(help);
    // Exactly one example line for each group of the program's table.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.starts_with("  Example: velkora"); }),
              static_cast<std::ptrdiff_t>(program_command_line().groups.size()));
    // Nothing of a parser's own listing: types, defaults, exclusions.
    for (const char* dump : {"INT", "TEXT", "DATE:", "Excludes", "Needs", "REQUIRED", "[Option"}) {
        EXPECT_THAT(help, Not(HasSubstr(dump))) << dump;
    }
}

TEST(HelpText, TheUsageHasOneLineForEachWayToStart)
{
    const auto lines = lines_of(usage_text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "usage: velkora");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Seven spaces, the width of "usage: ", line each velkora up under the first.
        EXPECT_TRUE(lines[i].starts_with("       velkora --")) << lines[i];
        EXPECT_LE(lines[i].size(), 80U) << lines[i];
    }
}

TEST(HelpText, TheReadmesCommandLineSectionMatchesIt)
{
    // VELKORA_README names the README read here; the section runs from its heading to the end of
    // the file.
    std::ifstream in(VELKORA_README);
    const std::string readme((std::istreambuf_iterator<char>(in)), {});
    ASSERT_THAT(readme, HasSubstr("## Command line\n"));
    // The ASSERT above keeps find from giving npos, on which substr would throw.
    const std::string section = readme.substr(readme.find("## Command line\n"));
    // The usage text in a fenced block, character for character.
    EXPECT_THAT(section, HasSubstr("```\n" + usage_text() + "```\n"));
    for (const OptionRow& row : program_command_line().options) {
        // Each option in backticks, with its value's name when it takes one.
        std::string written = "`" + std::string(row.name);
        if (row.value != nullptr) {
            written += " " + std::string(row.value->name);
        }
        EXPECT_THAT(section, HasSubstr(written + "`")) << row.name;
    }
    for (const GroupText& group : program_command_line().groups) {
        // Each group heading in bold, then a backtick and the first 12 characters of its example.
        EXPECT_THAT(section, HasSubstr("**" + std::string(group.heading) + "** (`" +
                                       std::string(group.example.substr(0, 12))))
            << group.heading;
    }
}

// A table of the test's own, as another mode would extend the program's: an option of many
// values that starts a mode, one of a fixed set of words, and one that goes with the first.
constexpr ValueKind range{"A.B.C.0/24", "a range written A.B.C.0/24",
                          [](std::string_view text) { return text.ends_with(".0/24"); }};
constexpr ValueKind on_off{"on|off", "on or off",
                           [](std::string_view text) { return text == "on" || text == "off"; }};
// One group: its heading, its usage lines, a sentence printed under the heading and an example.
constexpr GroupText test_groups[] = {
    {.group = HelpGroup::sync,
     .heading = "Looking for terminals",
     .usage = {"velkora --look [A.B.C.0/24 ...] [--json]", "velkora --keep on|off"},
     .about = "--json goes only with --look.",
     .example = "velkora --look 127.0.0.0/24"},
};
// --look takes many values and starts the version mode, --keep takes one and starts the window
// mode, and --json needs --look; these modes are what the parse returns for each.
constexpr OptionRow test_options[] = {
    {.name = "--look",
     .value = &range,
     .many = true,
     .group = HelpGroup::sync,
     .starts = RunMode::version,
     .help = "Looks."},
    {.name = "--json", .group = HelpGroup::sync, .needs = {"--look"}, .help = "As JSON."},
    {.name = "--keep",
     .value = &on_off,
     .group = HelpGroup::sync,
     .starts = RunMode::window,
     .help = "Keeps."},
};
// The text before the usage, the groups, the options, and the closing line.
constexpr CommandLineTable test_table{"Tests.", test_groups, test_options, "The end."};

TEST(CommandLineTable, AModeOfItsOwnIsRowsOfTheTable)
{
    // --look alone is accepted with no values, like --find-terminals.
    const CommandLine none = read({"--look"}, test_table);
    EXPECT_EQ(none.mode, RunMode::version);
    EXPECT_TRUE(none.has("--look"));
    EXPECT_TRUE(none.values("--look").empty());
    EXPECT_FALSE(none.has("--json"));

    const CommandLine two = read({"--look", "127.0.0.0/24", "10.1.2.0/24", "--json"}, test_table);
    EXPECT_EQ(two.values("--look"), (std::vector<std::string>{"127.0.0.0/24", "10.1.2.0/24"}));
    EXPECT_TRUE(two.has("--json"));
    // --keep keeps its single value, read through value().
    EXPECT_EQ(read({"--keep", "off"}, test_table).value("--keep"), "off");

    // Refusals quote the value kind's own words, and a needed option shows up as "goes with" and
    // that option's usage form.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--look", "127.0.0.1/24"}, "--look takes a range written A.B.C.0/24, not '127.0.0.1/24'"},
        {{"--json"}, "--json goes with --look [A.B.C.0/24 ...]"},
        {{"--keep", "maybe"}, "--keep takes on or off, not 'maybe'"},
        {{"--look", "--keep", "on"}, "--look and --keep cannot be given together"},
        {{"--lok"}, "unknown option --lok (did you mean --look?)"},
        // Only the table's options are known, and only they are offered.
        {{"--device-id", "7"}, "unknown option --device-id"},
        {{"--help"}, "unknown option --help"},
    };
    for (const auto& [words, message] : refused) {
        EXPECT_EQ(refusal(words, test_table), message) << joined(words);
    }

    const std::string help = help_text(test_table);
    // The table laid out: text, usage, the group's heading and sentence, then each option padded
    // to one column (the 23 characters of "--look [A.B.C.0/24 ...]" and a space), the example, and
    // the closing text; an option of many values shows its value as [NAME ...].
    EXPECT_EQ(help, "Tests.\n"
                    "\n"
                    "usage: velkora --look [A.B.C.0/24 ...] [--json]\n"
                    "       velkora --keep on|off\n"
                    "\n"
                    "Looking for terminals\n"
                    "  --json goes only with --look.\n"
                    "  --look [A.B.C.0/24 ...] Looks.\n"
                    "  --json                  As JSON.\n"
                    "  --keep on|off           Keeps.\n"
                    "  Example: velkora --look 127.0.0.0/24\n"
                    "\n"
                    "The end.\n");
}

TEST(WindowSession, NeedsADisplayAWaylandSessionOrAPlatformNamedForTheToolkit)
{
    using Environment = std::map<std::string, std::string>;
    // Empty values count as unset, and QT_QPA_PLATFORM alone is enough, even with no display at
    // all.
    const std::pair<Environment, bool> cases[] = {
        {{}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, false},
        {{{"HOME", "/home/ann"}, {"TERM", "xterm"}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}, true},
    };
    for (const auto& [environment, opens] : cases) {
        // The lookup gives nothing for a name not in the map, so unset and empty stay apart as
        // getenv keeps them.
        const auto missing = missing_window_session([&](const char* name) {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt
                                              : std::optional<std::string>(found->second);
        });
#ifdef _WIN32
        EXPECT_EQ(missing, std::nullopt) << "Windows always has a session";
#else
        if (opens) {
            EXPECT_EQ(missing, std::nullopt);
        } else {
            EXPECT_EQ(missing, "velkora: the window needs a graphical session, and none was found "
                               "(DISPLAY and WAYLAND_DISPLAY are not set). To sync without a "
                               "window: velkora --device-id N");
        }
#endif
    }
}

TEST(DecimalWholeNumber, ReadsOnlyDecimalDigitsWithAnOptionalSign)
{
    // The whole long long range is read and one past the maximum refused; only one optional sign
    // and digits, with nothing before or after.
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"7", 7},
        {"010", 10},
        {"08", 8},
        {"+5", 5},
        {"-12", -12},
        {"-0", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", {}},
        {"9999999999999999999999", {}},
        {"0x1F", {}},
        {"1F", {}},
        {"", {}},
        {"+", {}},
        {"-", {}},
        {"+-1", {}},
        {" 7", {}},
        {"7 ", {}},
        {"7.0", {}},
        {"1e3", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(decimal_whole_number(text), expected) << '"' << text << '"';
    }
}

TEST(CalendarDate, TakesOnlyRealDatesWrittenInFull)
{
    using namespace std::chrono;
    // Only real dates: 2023-02-29 is refused as 2023 has no leap day; the form is exactly four,
    // two and two digits joined by dashes, with no spaces and no sign.
    EXPECT_EQ(calendar_date("2024-02-29"), year{2024} / 2 / 29);
    EXPECT_EQ(calendar_date("2099-12-31"), year{2099} / 12 / 31);
    for (const char* bad : {"2023-02-29", "2026-00-10", "2026-12-32", "2026-1-1", "2026/01/01",
                            " 2026-01-01", "2026-01-01 ", "", "+026-01-01"}) {
        EXPECT_EQ(calendar_date(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace velkora
