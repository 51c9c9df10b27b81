// The headless sync run that the scheduled tasks start: sync one terminal, then exit; or one of
// the operator's actions on a terminal, asked for on the command line.
#pragma once

#include <span>

namespace velkora {

/// Runs the headless sync for the arguments given and returns the exit status: the parser's
/// own 0 or 2, otherwise always 0. Reports nothing but the sync's own diagnostic lines.
/// With an operator's action (--details, --set-clock, --export, --send-from) it runs that
/// instead, in the folder it was started in, and gives 0 when the action did what was asked,
/// else 1 with "Error: {reason}" on standard error.
[[nodiscard]] int run_headless(std::span<char* const> arguments);

} // namespace velkora
