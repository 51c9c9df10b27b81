#include "main/headless_run.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "keep_watch/keep_watch.h"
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
#include <optional>
#include <utility>
#include <vector>

namespace velkora {
namespace {

// Why a scheduled run ended before its terminal's sync: the log file's line, and the shorter
// text the terminal's state keeps for its card, which shows about sixty characters of it. A
// refusal the operator must act on in the account is also said on standard output.
struct RunRefusal
{
    std::string log_text;
    std::string state_text;
    bool said = false;
};

RunRefusal refusal(std::string text)
{
    return RunRefusal{text, text};
}

// The requested device record, or why the run cannot sync it.
std::optional<RunRefusal> find_requested_device(const APIService& service, const std::string& token,
                                                long long device_id,
                                                std::optional<DeviceRecord>& device)
{
    ServiceAnswer answer;
    try {
        answer = service.get_settings(token);
    } catch (const std::exception& e) {
        return refusal(std::string("cannot reach the service: ") + e.what());
    }
    if (answer.status == 401) {
        return RunRefusal{
            "the service refused the stored sign-in (status 401): sign in again in the window",
            "the service refused the stored sign-in (401): sign in again"};
    }
    if (!answer.accepted()) {
        std::string text = "the service answered the settings request with status " +
                           std::to_string(answer.status);
        if (!answer.body.empty()) {
            text += ": " + body_for_line(answer.body);
        }
        return refusal(text);
    }
    if (answer.body.empty()) {
        return refusal("the service sent an empty settings answer (status " +
                       std::to_string(answer.status) + ")");
    }
    std::vector<DeviceRecord> found;
    try {
        found = find_device_records(answer, device_id);
    } catch (const std::exception& e) {
        return refusal(std::string("cannot read the service's settings answer: ") + e.what());
    }
    if (found.empty()) {
        return refusal("terminal " + std::to_string(device_id) + " is no longer on the account");
    }
    if (std::string twice = listed_more_than_once(found); !twice.empty()) {
        return RunRefusal{twice, twice, true};
    }
    device = std::move(found.front());
    return std::nullopt;
}

// A run that stops short writes nothing on standard output unless the refusal is to be said
// there: the log file gets one line with the cause and the terminal's state records it, so that
// its card shows it.
void report_refusal(const RunContext& context, long long device_id, const std::string& token,
                    const RunRefusal& refused)
{
    if (refused.said) {
        diagnostic_line("Error: " + refused.log_text);
    } else {
        log_only_line(refused.log_text);
    }
    record_sync_failure(context, device_id, token, refused.state_text);
}

void sync_requested_device(const RunContext& context, long long device_id)
{
    if (device_id == 0) {
        return;
    }
    const std::string token = config::read_token(context);
    const TerminalLogContext log_context("#" + std::to_string(device_id), token);
    if (token.empty()) {
        report_refusal(context, device_id, token,
                       refusal("no stored sign-in: sign in in the window"));
        return;
    }
    try {
        const APIService service(config::read_service_location(context));
        std::optional<DeviceRecord> device;
        if (const auto refused = find_requested_device(service, token, device_id, device)) {
            report_refusal(context, device_id, token, *refused);
            return;
        }
        RunContext run = context;
        run.look_for_moved_terminals = config::read_find_moved_terminals(context);
        run_sync_process(run, service, token, *device);
    } catch (const std::exception& e) {
        report_refusal(context, device_id, token,
                       refusal(std::string("the scheduled sync stopped: ") + e.what()));
    }
}

// The service and the token of the saved login; throws Error when nobody is logged in.
struct Account
{
    explicit Account(const RunContext& context)
        : service(config::read_service_location(context)), token(config::read_token(context))
    {
    }
    APIService service;
    std::string token;
};

// The device record of the account; nothing when the account has no such device. Throws Error
// when nobody is logged in or the service cannot be asked.
std::optional<DeviceRecord> account_device(const Account& account, long long device_id)
{
    if (account.token.empty()) {
        throw Error("nobody is logged in: log in with the window first");
    }
    const ServiceAnswer answer = account.service.get_settings(account.token);
    if (!answer.accepted()) {
        throw Error("the service answered with status " + std::to_string(answer.status));
    }
    return find_device_record(answer, device_id);
}

actions::Terminal terminal_of(const std::optional<DeviceRecord>& device, long long device_id)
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
// (down on payday), at the address its last sync on this computer used, with the name it had
// then; the export checks who answers there.
actions::Terminal export_terminal(const RunContext& context, const Account& account,
                                  long long device_id)
{
    std::optional<DeviceRecord> device;
    try {
        device = account_device(account, device_id);
    } catch (const std::exception& e) {
        const auto state = read_state(context.state_folder(), device_id);
        const auto colon = state ? state->terminal.rfind(':') : std::string::npos;
        const auto port = colon == std::string::npos
                              ? std::nullopt
                              : decimal_whole_number(state->terminal.substr(colon + 1));
        if (!port || colon == 0 || *port < 1 || *port > 65535) {
            throw;
        }
        diagnostic_line(std::string("The service cannot tell the terminal's address (") + e.what() +
                        "); using the address of its last sync, " + state->terminal);
        return actions::Terminal{device_id, state->terminal.substr(0, colon), int(*port),
                                 state->terminal_name.value_or(""), true};
    }
    return terminal_of(device, device_id);
}

// Runs an operator's action from the command line: 0 when it did what was asked, 1 (with the
// reason on standard error) when not.
int run_action(const RunContext& context, const HeadlessArguments& arguments)
{
    if (arguments.action == TerminalAction::details) {
        // Standard output carries the document alone, so that a script can always read it.
        const Json details = actions::terminal_details(context.state_folder(), arguments.device_id);
        if (const Json& left_alone = details["left_alone"]; left_alone.is_string()) {
            error_line(left_alone.get<std::string>());
        }
        std::cout << details.dump(2, ' ', false, Json::error_handler_t::replace) << std::endl;
        return 0;
    }
    try {
        start_run_records(context);
        const Account account(context);
        switch (arguments.action) {
        case TerminalAction::set_clock:
            (void)actions::set_terminal_clock(context, account.service, account.token,
                                              account_terminal(account, arguments.device_id));
            break;
        case TerminalAction::export_file:
            (void)actions::export_punches(
                context, export_terminal(context, account, arguments.device_id),
                actions::export_period(arguments.from, arguments.to), arguments.export_file);
            break;
        case TerminalAction::send_period:
            (void)actions::send_period(context, account.service, account.token,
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

int run_headless(const HeadlessArguments& asked)
{
    // The data folder is settled before the working folder changes.
    const RunContext context = program_run_context();
    if (asked.action != TerminalAction::sync) {
        // Someone at a console or a script asked: the console stays, and a relative file name
        // means the folder it was given in.
        return run_action(context, asked);
    }
    platform::hide_console();
    try {
        std::filesystem::current_path(platform::executable_dir());
    } catch (...) {
        return 0;
    }
    try {
        start_run_records(context);
        sync_requested_device(context, asked.device_id);
    } catch (...) {
        // A scheduled run has nobody to tell; the sync itself recorded what it could.
    }
    return 0;
}

int run_watch_mode()
{
    // Started at logon or by cron, the watcher has no console to keep.
    const RunContext context = program_run_context();
    return watch::run_watch(context);
}

int run_status_mode(bool json)
{
    return watch::print_status(program_run_context(), json);
}

} // namespace velkora
