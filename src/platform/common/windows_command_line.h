// Building a Windows command line from separate arguments, so that the C runtime of the
// started program (and CommandLineToArgvW) splits it back into exactly those arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkora::platform {

/// One argument as the C runtime reads it back: unchanged when it needs no quotes, otherwise
/// in double quotes with embedded quotes and the backslashes before them escaped. An empty
/// argument becomes "".
[[nodiscard]] std::string quote_windows_argument(std::string_view argument);

/// The program as the first word of a command line, which Windows reads without backslash
/// escapes: in double quotes when it holds a space or tab. Throws Error for a program name
/// that holds a double quote (no Windows file name can) or is empty.
[[nodiscard]] std::string quote_windows_program(std::string_view program);

/// The full command line: the quoted program, then each quoted argument, separated by spaces.
[[nodiscard]] std::string windows_command_line(std::string_view program,
                                               const std::vector<std::string>& arguments);

} // namespace velkora::platform
