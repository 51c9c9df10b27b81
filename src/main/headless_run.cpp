#include "main/headless_run.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/diagnostics.h"
#include "main/command_line.h"
#include "main/config_file.h"
#include "main/run_records.h"
#include "platform/console.h"
#include "platform/executable.h"
#include "sync_attendance/sync_attendance.h"

#include <filesystem>
#include <optional>

namespace velkora {
namespace {

// Why a scheduled run ended before its terminal's sync: the log file's line, and the shorter
// text the terminal's state keeps for its card, which shows about sixty characters of it.
struct RunRefusal
{
    std::string log_text;
    std::string state_text;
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
    try {
        device = find_device_record(answer, device_id);
    } catch (const std::exception& e) {
        return refusal(std::string("cannot read the service's settings answer: ") + e.what());
    }
    if (!device) {
        return refusal("terminal " + std::to_string(device_id) + " is no longer on the account");
    }
    return std::nullopt;
}

// A run that stops short writes nothing on standard output: the log file gets one line with the
// cause and the terminal's state records it, so that its card shows it.
void report_refusal(long long device_id, const std::string& token, const RunRefusal& refused)
{
    log_only_line(refused.log_text);
    record_sync_failure(device_id, token, refused.state_text);
}

void sync_requested_device(long long device_id)
{
    if (device_id == 0) {
        return;
    }
    const std::string token = config::read_token();
    const TerminalLogContext context("#" + std::to_string(device_id), token);
    if (token.empty()) {
        report_refusal(device_id, token, refusal("no stored sign-in: sign in in the window"));
        return;
    }
    try {
        const APIService service(config::read_service_location(APIService::default_location()));
        std::optional<DeviceRecord> device;
        if (const auto refused = find_requested_device(service, token, device_id, device)) {
            report_refusal(device_id, token, *refused);
            return;
        }
        run_sync_process(service, token, *device);
    } catch (const std::exception& e) {
        report_refusal(device_id, token,
                       refusal(std::string("the scheduled sync stopped: ") + e.what()));
    }
}

} // namespace

int run_headless(std::span<char* const> arguments)
{
    platform::hide_console();
    try {
        std::filesystem::current_path(platform::executable_dir());
    } catch (...) {
        return 0;
    }
    const auto parsed = parse_headless_arguments(arguments);
    if (const int* exit_status = std::get_if<int>(&parsed)) {
        return *exit_status;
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
