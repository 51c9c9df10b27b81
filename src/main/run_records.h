// What every run leaves on this computer beside config.json: the terminals' state files and the
// bounded log file of diagnostic lines.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velkora {

/// The folder of the terminals' state files: state/ in the data folder.
[[nodiscard]] std::filesystem::path run_state_folder();

/// The log file: logs/velkora.log in the data folder.
[[nodiscard]] std::filesystem::path run_log_file();

/// Makes every sync of this process keep its state in run_state_folder(), and appends every
/// diagnostic line to run_log_file() (about 1 MB, and 3 older files). A log that cannot be
/// opened is left out silently: the run goes on without it. A logs/ folder or log file that is
/// not the user's own (a link, another user's, not a regular file) is left alone, and a
/// diagnostic line says so.
void start_run_records();

/// The log file's line for `text`: local time to the millisecond, the terminal in brackets,
/// and the text with each line feed written as `\n` and each carriage return as `\r`.
[[nodiscard]] std::string log_line(std::string_view terminal, std::string_view text);

} // namespace velkora
