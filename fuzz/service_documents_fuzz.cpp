// The readers of the service's answers: the input is an answer body. It goes through the same
// parse as a real answer, then the envelope, the device records (with the sync's port rule and
// the scheduler's id and interval rules on each) and the activity-log entries.
#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "auto_sync/auto_sync.h"
#include "common/error.h"
#include "fuzz_input.h"
#include "sync_attendance/sync_attendance.h"

using namespace velkora;

namespace {

void check_device(const Json& record)
{
    try {
        (void)terminal_port(record);
    } catch (const Error&) {
    }
    try {
        (void)device_id_number(member_or_null(record, "id"));
        (void)get_task_name(member_or_null(record, "id"));
    } catch (const Error&) {
    }
    velkora::fuzz::require(auto_sync_interval(record) >= 1);
    (void)text_or(record, "ip_address", "");
    (void)text_or(record, "device_name", "");
}

void check_entry(const Json& entry)
{
    (void)text_or(entry, "created_at", "");
    (void)text_or(entry, "logs", "");
    (void)text_or(entry, "response", "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ServiceAnswer answer{200, std::string(reinterpret_cast<const char*>(data), size)};
    Json body;
    try {
        body = answer.json();
    } catch (const Error&) {
        return 0;
    }
    const Envelope envelope = read_envelope(body);
    (void)to_ascii_json(envelope.data);
    for (const Json& record : device_records(body)) {
        check_device(record);
    }
    for (const Json& entry : log_entries(body)) {
        check_entry(entry);
    }
    if (const auto found = find_device_record(body, 7)) {
        velkora::fuzz::require(member_or_null(*found, "id") == Json(7));
    }
    return 0;
}
