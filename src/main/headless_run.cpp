#include "main/headless_run.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "main/command_line.h"
#include "main/config_file.h"
#include "main/run_records.h"
#include "operator_actions/operator_actions.h"
#include "platform/console.h"
#include "platform/executable.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"

#include <filesystem>
#include <iostream>

namespace velkora {
namespace {

void sync_requested_device(long long device_id)
{
    const APIService service(config::read_service_location(APIService::default_location()));
    const std::string token = config::read_token();
    if (token.empty() || device_id == 0) {
        return;
    }
    if (const auto device = find_device_record(service.get_settings(token), device_id)) {
        run_sync_process(service, token, *device);
    }
}

// The service and the token of the saved login; throws Error when nobody is logged in.
struct Account
{
    APIService service{config::read_service_location(APIService::default_location())};
    std::string token = config::read_token();
};

// The device record of the account; nothing when the account has no such device. Throws Error
// when nobody is logged in or the service cannot be asked.
std::optional<Json> account_device(const Account& account, long long device_id)
{
    if (account.token.empty()) {
        throw Error("nobody is logged in: log in with the window first");
    }
    const ServiceAnswer answer = account.service.get_settings(account.token);
    if (answer.status != 200) {
        throw Error("the service answered with status " + std::to_string(answer.status));
    }
    return find_device_record(answer, device_id);
}

actions::Terminal terminal_of(const std::optional<Json>& device, long long device_id)
{
    if (!device) {
        throw Error("the account has no device " + std::to_string(device_id));
    }
    actions::Terminal terminal = actions::terminal_of(*device);
    terminal.device_id = device_id;
    return terminal;
}

actions::Terminal account_terminal(const Account& account, long long device_id)
{
    return terminal_of(account_device(account, device_id), device_id);
}

// The terminal to export from: as the service names it, or, when the service cannot be asked
// (down on payday), at the address its last sync on this computer used.
actions::Terminal export_terminal(const Account& account, long long device_id)
{
    std::optional<Json> device;
    try {
        device = account_device(account, device_id);
    } catch (const std::exception& e) {
        const auto state = read_state(run_state_folder(), device_id);
        const auto colon = state ? state->terminal.rfind(':') : std::string::npos;
        const auto port = colon == std::string::npos
                              ? std::nullopt
                              : decimal_whole_number(state->terminal.substr(colon + 1));
        if (!port || colon == 0 || *port < 1 || *port > 65535) {
            throw;
        }
        diagnostic_line(std::string("The service cannot tell the terminal's address (") + e.what() +
                        "); using the address of its last sync, " + state->terminal);
        return actions::Terminal{device_id, state->terminal.substr(0, colon), int(*port)};
    }
    return terminal_of(device, device_id);
}

// Runs an operator's action from the command line: 0 when it did what was asked, 1 (with the
// reason on standard error) when not.
int run_action(const HeadlessArguments& arguments)
{
    if (arguments.action == TerminalAction::details) {
        std::cout << actions::terminal_details(run_state_folder(), arguments.device_id).dump(2)
                  << std::endl;
        return 0;
    }
    try {
        start_run_records();
        const Account account;
        switch (arguments.action) {
        case TerminalAction::set_clock:
            (void)actions::set_terminal_clock(account.service, account.token,
                                              account_terminal(account, arguments.device_id));
            break;
        case TerminalAction::export_file:
            (void)actions::export_punches(export_terminal(account, arguments.device_id),
                                          actions::export_period(arguments.from, arguments.to),
                                          arguments.export_file);
            break;
        case TerminalAction::send_period:
            (void)actions::send_period(account.service, account.token,
                                       account_terminal(account, arguments.device_id),
                                       actions::period_of_days(*arguments.from, *arguments.to));
            break;
        default:
            break;
        }
        return 0;
    } catch (const std::exception& e) {
        error_line(std::string("Error: ") + e.what());
        return 1;
    }
}

} // namespace

int run_headless(std::span<char* const> arguments)
{
    const auto parsed = parse_headless_arguments(arguments);
    if (const int* exit_status = std::get_if<int>(&parsed)) {
        return *exit_status;
    }
    const auto& asked = std::get<HeadlessArguments>(parsed);
    if (asked.action != TerminalAction::sync) {
        // Someone at a console or a script asked: the console stays, and a relative file name
        // means the folder it was given in.
        return run_action(asked);
    }
    platform::hide_console();
    try {
        std::filesystem::current_path(platform::executable_dir());
    } catch (...) {
        return 0;
    }
    try {
        start_run_records();
        sync_requested_device(std::get<HeadlessArguments>(parsed).device_id);
    } catch (...) {
        // A scheduled run has nobody to tell; the sync itself recorded what it could.
    }
    return 0;
}

} // namespace velkora
