#include "main/network_commands.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/error.h"
#include "main/command_line.h"
#include "main/config_file.h"
#include "sync_attendance/found_terminals.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velkora {
namespace {

constexpr std::string_view find_terminals_option = "--find-terminals";
constexpr std::string_view find_moved_option = "--find-moved";

constexpr const char* network_usage =
    "usage: velkora --find-terminals [A.B.C.0/24 ...] [--port PORT]\n"
    "       velkora --find-moved on|off\n";

int usage_error(std::ostream& err, const std::string& error)
{
    err << network_usage << "velkora: error: " << error << "\n";
    return 2;
}

// The account's terminals, with the serial numbers their syncs here read. Throws Error when
// nobody is signed in or the service cannot tell.
std::vector<search::KnownTerminal> account_terminals(const RunContext& context)
{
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

int set_find_moved(const std::vector<std::string>& rest, const RunContext& context,
                   std::ostream& out, std::ostream& err)
{
    if (rest.size() != 2 || (rest[1] != "on" && rest[1] != "off")) {
        return usage_error(err, "--find-moved takes on or off, and nothing else");
    }
    const bool on = rest[1] == "on";
    config::save_find_moved_terminals(context, on);
    if (config::read_find_moved_terminals(context) != on) {
        err << "Error: the setting could not be stored in " << context.config_file().string()
            << "\n";
        return 1;
    }
    out << "Find moved terminals: " << rest[1] << " (scheduled syncs "
        << (on ? "look" : "do not look")
        << " for a terminal that no longer answers at its address)\n";
    return 0;
}

int find_terminals(const std::vector<std::string>& rest, const RunContext& context,
                   std::ostream& out, std::ostream& err)
{
    std::vector<search::Range24> ranges;
    std::optional<int> port;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == "--port") {
            const auto number = i + 1 < rest.size() ? decimal_whole_number(rest[i + 1])
                                                    : std::optional<long long>();
            if (!number || *number < 1 || *number > 65535) {
                return usage_error(err, "--port takes a port number from 1 to 65535");
            }
            port = static_cast<int>(*number);
            ++i;
        } else if (const auto range = search::parse_range(rest[i])) {
            ranges.push_back(*range);
        } else {
            return usage_error(err, "not a /24 range of a private or loopback network, written "
                                    "A.B.C.0/24: '" +
                                        search::shown_text(rest[i]) + "'");
        }
    }
    std::vector<search::KnownTerminal> known;
    try {
        known = account_terminals(context);
    } catch (const std::exception& e) {
        if (ranges.empty()) {
            err << "Error: cannot list the account's terminals: " << e.what() << "\n";
            return 1;
        }
        err << "The account's terminals are not named: " << e.what() << "\n";
    }
    std::vector<search::TerminalNetwork> networks;
    if (ranges.empty()) {
        std::vector<search::KnownTerminal> left_out;
        networks = search::networks_of(known, &left_out);
        for (const search::KnownTerminal& terminal : left_out) {
            err << "Terminal #" << terminal.id << " (" << search::shown_text(terminal.address)
                << ") is not on a private or loopback network: its network is not looked at\n";
        }
        if (port) {
            for (search::TerminalNetwork& network : networks) {
                network.port = *port;
            }
        }
    }
    for (const search::Range24& range : ranges) {
        const search::TerminalNetwork network{range, port.value_or(4370)};
        if (std::find(networks.begin(), networks.end(), network) == networks.end()) {
            networks.push_back(network);
        }
    }
    if (networks.empty()) {
        err << "Error: no network to look at\n";
        return 1;
    }
    out << search::look_report(context, networks, known) << std::flush;
    return 0;
}

} // namespace

bool is_network_command(std::span<char* const> arguments)
{
    return std::any_of(
        arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), [](const char* argument) {
            return argument == find_terminals_option || argument == find_moved_option;
        });
}

int run_network_command(std::span<char* const> arguments, const RunContext& context,
                        std::ostream& out, std::ostream& err)
{
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        rest.emplace_back(arguments[i]);
    }
    if (!rest.empty() && rest[0] == find_moved_option) {
        return set_find_moved(rest, context, out, err);
    }
    if (!rest.empty() && rest[0] == find_terminals_option) {
        return find_terminals(rest, context, out, err);
    }
    return usage_error(err, "--find-terminals or --find-moved comes first");
}

} // namespace velkora
