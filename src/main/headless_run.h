// The headless sync run that the scheduled tasks start: sync one terminal, then exit.
#pragma once

#include <span>

namespace velkora {

/// Runs the headless sync for the arguments given and returns the exit status: the parser's
/// own 0 or 2, otherwise always 0. Reports nothing but the sync's own diagnostic lines.
[[nodiscard]] int run_headless(std::span<char* const> arguments);

} // namespace velkora
