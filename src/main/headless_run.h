// The headless sync run that the scheduled tasks start: sync one terminal, then exit.
#pragma once

#include <span>

namespace velkora {

/// Runs the headless sync for the arguments given and returns the exit status: the parser's
/// own 0 or 2, otherwise always 0. Writes nothing on standard output but the sync's own
/// diagnostic lines; a run that stops before the sync (no stored sign-in, a service that
/// refuses or cannot be reached, a terminal no longer on the account) leaves one line with
/// the cause in the log file and records the failure in the terminal's state.
[[nodiscard]] int run_headless(std::span<char* const> arguments);

} // namespace velkora
