// The commands about terminals on the network: `--find-terminals [A.B.C.0/24 …] [--port N]`
// lists the terminals answering on the ranges, and `--find-moved on|off` sets whether scheduled
// runs look for a terminal that moved. Kept apart from the other modes' options.
#pragma once

#include "run_context/run_context.h"

#include <iosfwd>
#include <span>

namespace velkora {

/// Whether the arguments ask for one of these commands.
[[nodiscard]] bool is_network_command(std::span<char* const> arguments);

/// Runs the command of the arguments (the program's name first) with `context`, writing to
/// `out` and `err`: 0 when it did what was asked, 1 when it could not (the reason on `err`),
/// 2 for arguments it does not take (the usage on `err`).
[[nodiscard]] int run_network_command(std::span<char* const> arguments, const RunContext& context,
                                      std::ostream& out, std::ostream& err);

} // namespace velkora
