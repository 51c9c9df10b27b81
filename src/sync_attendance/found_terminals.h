// The list of terminals found on the networks of the account's terminals, as the command line
// and the window show it: which networks to look at, and a plain-text table of what answered.
#pragma once

#include "api_service/service_documents.h"
#include "run_context/run_context.h"
#include "sync_attendance/terminal_search.h"

#include <string>
#include <string_view>
#include <vector>

namespace velkora::search {

/// One of the account's terminals, as the list names it.
struct KnownTerminal
{
    long long id = 0;
    std::string name{};
    std::string address{};
    int port = 4370;
    std::string serial_number{}; ///< what its last good sync here read; empty when none
};

/// A network to look at, and the port its terminals answer on.
struct TerminalNetwork
{
    Range24 range{};
    int port = 4370;

    bool operator==(const TerminalNetwork&) const = default;
};

/// The networks of `known`: the /24 of each address that may be looked around, on the
/// terminal's port, without repeats. `left_out` receives the terminals whose address may not.
[[nodiscard]] std::vector<TerminalNetwork> networks_of(const std::vector<KnownTerminal>& known,
                                                       std::vector<KnownTerminal>* left_out);

/// Text from a terminal or the service as one cell or line: control characters shown as '?',
/// cut short after 40 characters.
[[nodiscard]] std::string shown_text(std::string_view text);

/// The table of the terminals a look found: address, serial number, firmware, platform, users,
/// records, and which of `known` each is (by its serial number).
[[nodiscard]] std::string found_terminals_table(const LookResult& result,
                                                const std::vector<KnownTerminal>& known);

/// Looks at each network (read-only, skipping terminals whose lock `context` holds) and gives
/// a heading line and the table for each.
[[nodiscard]] std::string look_report(const RunContext& context,
                                      const std::vector<TerminalNetwork>& networks,
                                      const std::vector<KnownTerminal>& known);

/// The account's terminals of `devices`, with the serial numbers their syncs here read.
[[nodiscard]] std::vector<KnownTerminal> known_terminals(const RunContext& context,
                                                         const std::vector<DeviceRecord>& devices);

} // namespace velkora::search
