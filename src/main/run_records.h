// What every run leaves on this computer beside config.json apart from the terminals' state
// files: the bounded log file of diagnostic lines.
#pragma once

#include "run_context/run_context.h"

#include <string>
#include <string_view>

namespace velkora {

/// Appends every diagnostic line to the context's log file (about 1 MB, and 3 older files).
/// A log that cannot be opened is left out silently: the run goes on without it. A logs/ folder
/// or log file that is not the user's own (a link, another user's, not a regular file) is left
/// alone, and a diagnostic line says so. (The syncs keep their state in the context's
/// state folder by themselves.)
void start_run_records(const RunContext& context);

/// The log file's line for `text`: local time to the millisecond, the terminal in brackets,
/// and the text, both as valid UTF-8 with every control character written out (on_one_line).
[[nodiscard]] std::string log_line(std::string_view terminal, std::string_view text);

} // namespace velkora
