/*
 * Builds the plain-text list of terminals found on the networks of the account's terminals.
 * known_terminals pairs each device record that has an id with the serial number its last good
 * sync stored. networks_of folds those into distinct /24 ranges per port. look_report looks at
 * each range and appends a heading plus the table from found_terminals_table, which matches
 * answers to known terminals by serial number only.
 */
#include "sync_attendance/found_terminals.h"

#include "sync_attendance/sync_state.h"

#include <algorithm>

namespace velkora::search {
namespace {

// The longest text a cell of the table shows.
constexpr std::size_t cell_width = 40;

// A count the terminal did not report shows as "-".
std::string count_cell(const std::optional<std::uint32_t>& count)
{
    return count ? std::to_string(*count) : "-";
}

} // namespace

std::string shown_text(std::string_view text)
{
    std::string shown;
    // The cut counts bytes, and bytes at or above 0x80 are kept as they are.
    for (const char c : text.substr(0, cell_width)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    // The suffix appears only when something was cut: a 40-byte text shows whole, while a 41-byte
    // one shows 40 bytes plus "...".
    if (text.size() > cell_width) {
        shown += "...";
    }
    return shown;
}

std::vector<TerminalNetwork> networks_of(const std::vector<KnownTerminal>& known,
                                         std::vector<KnownTerminal>* left_out)
{
    std::vector<TerminalNetwork> networks;
    for (const KnownTerminal& terminal : known) {
        const auto range = range_around(terminal.address);
        // Terminals whose address gives no range go to left_out when the caller passed one, and
        // are otherwise dropped.
        if (!range) {
            if (left_out) {
                left_out->push_back(terminal);
            }
            continue;
        }
        const TerminalNetwork network{*range, terminal.port};
        // The linear search keeps first-seen order. Two terminals in one /24 on port 4370 give one
        // network; the same /24 on port 4371 gives a second.
        if (std::find(networks.begin(), networks.end(), network) == networks.end()) {
            networks.push_back(network);
        }
    }
    return networks;
}

std::vector<KnownTerminal> known_terminals(const RunContext& context,
                                           const std::vector<DeviceRecord>& devices)
{
    std::vector<KnownTerminal> known;
    for (const DeviceRecord& device : devices) {
        // The id names the state file and the "#id" in the table, so records without one are left
        // out.
        if (!device.id) {
            continue;
        }
        // A missing address becomes empty text and a missing port becomes 4370; the serial is
        // filled in below.
        KnownTerminal terminal{*device.id, device.name, device.address.value_or(""),
                               device.port.value_or(4370), ""};
        // Without a data folder no state is read, so serials stay empty and no found terminal is
        // matched.
        if (const auto folder = context.state_folder(); !folder.empty()) {
            if (const auto state = read_state(folder, *device.id);
                state && state->good_serial_number) {
                terminal.serial_number = *state->good_serial_number;
            }
        }
        known.push_back(std::move(terminal));
    }
    return known;
}

std::string look_report(const RunContext& context, const std::vector<TerminalNetwork>& networks,
                        const std::vector<KnownTerminal>& known)
{
    std::string report;
    for (const TerminalNetwork& network : networks) {
        const LookResult result =
            look_for_terminals(LookRequest{.range = network.range,
                                           .port = network.port,
                                           .lock_folder = context.lock_folder(),
                                           .serial_only = false});
        report += "Terminals on " + network.range.text() + ", port " +
                  std::to_string(network.port) + ": " + look_summary(result) + "\n";
        report += found_terminals_table(result, known);
    }
    return report;
}

std::string found_terminals_table(const LookResult& result, const std::vector<KnownTerminal>& known)
{
    if (result.found.empty()) {
        return "  (no terminal answered)\n";
    }
    std::vector<std::vector<std::string>> rows{
        {"Address", "Serial", "Firmware", "Platform", "Users", "Records", "Account terminal"}};
    for (const FoundTerminal& found : result.found) {
        std::string which = "-";
        for (const KnownTerminal& terminal : known) {
            // A known terminal with an empty serial never matches, and the first match wins.
            if (found.serial_number && !terminal.serial_number.empty() &&
                terminal.serial_number == *found.serial_number) {
                which = "#" + std::to_string(terminal.id) + " " + shown_text(terminal.name);
                // A different address means the terminal answered somewhere other than where the
                // service has it.
                if (terminal.address != found.address) {
                    which += " (the service says " + shown_text(terminal.address) + ")";
                }
                break;
            }
        }
        std::string serial = found.serial_number ? shown_text(*found.serial_number) : "-";
        // These notes replace the serial cell, and needs_key takes precedence over a problem.
        if (found.needs_key) {
            serial = "(asks for its communication key)";
        } else if (!found.problem.empty()) {
            serial = "(" + shown_text(found.problem) + ")";
        }
        rows.push_back({found.address, serial, shown_text(found.firmware.value_or("-")),
                        shown_text(found.platform.value_or("-")), count_cell(found.users),
                        count_cell(found.records), which});
    }
    // Widths come from the heading and all data rows, measured in bytes.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string table;
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += " " + row[c];
            if (c + 1 < row.size()) {
                // Every column but the last is padded to its width plus one space. With the
                // leading " " and the " " before each cell, lines start with two spaces and
                // columns are at least two apart.
                line += std::string(widths[c] - row[c].size() + 1, ' ');
            }
        }
        table += line + "\n";
    }
    return table;
}

} // namespace velkora::search
