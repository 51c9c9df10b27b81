/*
 * Runs the two network commands. Finding terminals first turns every range given into a /24 and
 * stops with 2 at the first that does not read. It then asks the service for the account's
 * terminals, and that failure ends the run only when no range was given, since the terminals'
 * networks are then the whole search. The networks looked at are the terminals' own, with --port
 * replacing their ports, plus the ranges given without duplicates, and the report goes to out in
 * one write. Setting find-moved stores the flag and reads it back to prove it was stored.
 */
#include "main/network_commands.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/error.h"
#include "main/config_file.h"
#include "sync_attendance/found_terminals.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velkora {
namespace {

// The account's terminals, with the serial numbers their syncs here read. Throws Error when
// nobody is signed in or the service cannot tell.
std::vector<search::KnownTerminal> account_terminals(const RunContext& context)
{
    // An empty token means nobody is signed in, and it is checked before the service object is
    // built, so no request goes out without a token.
    const std::string token = config::read_token(context);
    if (token.empty()) {
        throw Error("nobody is signed in: sign in in the window first");
    }
    const APIService service(config::read_service_location(context));
    const ServiceAnswer answer = service.get_settings(token);
    if (!answer.accepted()) {
        throw Error("the service answered the settings request with status " +
                    std::to_string(answer.status));
    }
    return search::known_terminals(context, device_records(answer));
}

} // namespace

int run_find_terminals(const std::vector<std::string>& ranges_given, std::optional<int> port,
                       const RunContext& context, std::ostream& out, std::ostream& err)
{
    std::vector<search::Range24> ranges;
    for (const std::string& text : ranges_given) {
        const auto range = search::parse_range(text);
        if (!range) {
            err << "velkora: not a /24 range of a private or loopback network, written "
                   "A.B.C.0/24: '"
                << search::shown_text(text) << "'\n";
            return 2;
        }
        ranges.push_back(*range);
    }
    std::vector<search::KnownTerminal> known;
    try {
        known = account_terminals(context);
    } catch (const std::exception& e) {
        if (ranges.empty()) {
            err << "Error: cannot list the account's terminals: " << e.what() << "\n";
            return 1;
        }
        // With ranges given, a failed listing only costs the names: the search still runs, with
        // known left empty.
        err << "The account's terminals are not named: " << e.what() << "\n";
    }
    std::vector<search::TerminalNetwork> networks;
    if (ranges.empty()) {
        std::vector<search::KnownTerminal> left_out;
        // Terminals outside private or loopback networks come back through left_out and are
        // reported, not searched.
        networks = search::networks_of(known, &left_out);
        for (const search::KnownTerminal& terminal : left_out) {
            err << "Terminal #" << terminal.id << " (" << search::shown_text(terminal.address)
                << ") is not on a private or loopback network: its network is not looked at\n";
        }
        // An explicit --port replaces each terminal's own port only in this branch; ranges given
        // use it, or 4370, below.
        if (port) {
            for (search::TerminalNetwork& network : networks) {
                network.port = *port;
            }
        }
    }
    for (const search::Range24& range : ranges) {
        const search::TerminalNetwork network{range, port.value_or(4370)};
        // A network equal to one already listed is added only once.
        if (std::find(networks.begin(), networks.end(), network) == networks.end()) {
            networks.push_back(network);
        }
    }
    // This happens only when no range was given and none of the account's terminals sits on a
    // private or loopback network, including when the account lists none.
    if (networks.empty()) {
        err << "Error: no network to look at\n";
        return 1;
    }
    out << search::look_report(context, networks, known) << std::flush;
    return 0;
}

int run_find_moved(bool on, const RunContext& context, std::ostream& out, std::ostream& err)
{
    config::save_find_moved_terminals(context, on);
    // Reading the setting back catches a save that failed without throwing, and the message names
    // the config file it belongs in.
    if (config::read_find_moved_terminals(context) != on) {
        err << "Error: the setting could not be stored in " << context.config_file().string()
            << "\n";
        return 1;
    }
    out << "Find moved terminals: " << (on ? "on" : "off") << " (scheduled syncs "
        << (on ? "look" : "do not look")
        << " for a terminal that no longer answers at its address)\n";
    return 0;
}

} // namespace velkora
