/*
 * Turns a program and its arguments into one Windows command line. The program is quoted by the
 * simpler rules for the first word, and each argument by the backslash-and-quote rules. The parts
 * are joined with single spaces.
 */
#include "platform/common/windows_command_line.h"

#include "common/error.h"

namespace velkora::platform {
namespace {

bool needs_quotes(std::string_view argument)
{
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

} // namespace

std::string quote_windows_argument(std::string_view argument)
{
    if (!needs_quotes(argument)) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    // Backslashes are counted, not copied, because how many go out depends on the next character.
    // For the argument x\"y, one backslash is pending at the quote, so three go out before it,
    // giving "x\\\"y".
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n+1: the doubled backslashes stay backslashes, the last one escapes the quote.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            // Backslashes that no quote follows are read literally, so they go out as they came.
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Doubled, so that the closing quote is not taken as an escaped one.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string quote_windows_program(std::string_view program)
{
    if (program.empty()) {
        throw Error("cannot start a program without a name");
    }
    if (program.find('"') != std::string_view::npos) {
        throw Error("cannot start a program whose name holds a double quote: " +
                    std::string(program));
    }
    // Only a space or tab ends the first word, so no other character calls for quotes here.
    if (program.find_first_of(" \t") == std::string_view::npos) {
        return std::string(program);
    }
    return "\"" + std::string(program) + "\"";
}

std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments)
{
    std::string line = quote_windows_program(program);
    for (const auto& argument : arguments) {
        line += ' ';
        line += quote_windows_argument(argument);
    }
    return line;
}

} // namespace velkora::platform
