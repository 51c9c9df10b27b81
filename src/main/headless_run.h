// The headless sync run that the scheduled tasks start: sync one terminal, then exit; or one of
// the operator's actions on a terminal, asked for on the command line.
#pragma once

#include "main/command_line.h"

namespace velkora {

/// Runs the headless sync for the arguments given and returns the exit status: always 0. Writes
/// nothing on standard output but the sync's own diagnostic lines; a run that stops before the sync
/// (no stored sign-in, a service that refuses or cannot be reached, a terminal no longer on the
/// account) leaves one line with the cause in the log file and records the failure in the
/// terminal's state. With an operator's action (--details, --set-clock, --export, --send-from) it
/// runs that instead, and gives 0 when the action did what was asked, else 1 with "Error: {reason}"
/// on standard error.
[[nodiscard]] int run_headless(const HeadlessArguments& asked);

/// `velkora --watch`: the resident watcher over the program's data folder (keep_watch.h).
[[nodiscard]] int run_watch_mode();

/// `velkora --status [--json]`: the terminals' health on standard output, as one JSON document
/// with `json`; 0 all well, 1 when something needs attention, 2 when it cannot tell.
[[nodiscard]] int run_status_mode(bool json);

} // namespace velkora
