// The commands about terminals on the network: `--find-terminals [A.B.C.0/24 …] [--port N]`
// lists the terminals answering on the ranges, and `--find-moved on|off` sets whether scheduled
// runs look for a terminal that moved. The command line reads and checks their options.
#pragma once

#include "run_context/run_context.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velkora {

/// Lists the terminals answering on `ranges` ("A.B.C.0/24"; none: the /24s of the account's
/// terminals, each on its terminal's port), on `port` when given, else on 4370, writing the
/// list to `out`: 0 when it looked, 1 when it could not (the reason on `err`), 2 for a range it
/// does not take.
[[nodiscard]] int run_find_terminals(const std::vector<std::string>& ranges,
                                     std::optional<int> port, const RunContext& context,
                                     std::ostream& out, std::ostream& err);

/// Stores whether scheduled syncs look for a terminal that moved and says so on `out`: 0 when
/// stored, 1 when it could not be (the reason on `err`).
[[nodiscard]] int run_find_moved(bool on, const RunContext& context, std::ostream& out,
                                 std::ostream& err);

} // namespace velkora
