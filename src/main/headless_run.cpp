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
