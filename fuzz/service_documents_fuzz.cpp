// The readers of the service's answers: the input is an answer body, read as each page, the
// sign-in and the syncs read it. The device records are read once, with the id, port and
// interval rules; the activity-log entries get the page's text rules.
#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "auto_sync/auto_sync.h"
#include "common/error.h"
#include "common/utf8.h"
#include "fuzz_input.h"

using namespace velkora;

namespace {

void check_device(const DeviceRecord& record)
{
    velkora::fuzz::require(record.id.has_value() == record.id_fault.empty());
    velkora::fuzz::require(!record.port.has_value() == !record.port_fault.empty());
    velkora::fuzz::require(!record.port || (*record.port >= 1 && *record.port <= 65535));
    velkora::fuzz::require(record.interval >= 1);
    if (record.id) {
        (void)get_task_name(*record.id);
    }
}

void check_entry(const Json& entry)
{
    (void)text_or(entry, "created_at", "");
    (void)text_or(entry, "logs", "");
    (void)text_or(entry, "response", "");
}

void check_listing(const Listing& listing)
{
    for (const Json& item : listing.items) {
        velkora::fuzz::require(item.is_object());
    }
    velkora::fuzz::require(!listing.fault || !listing.fault->text.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ServiceAnswer answer{200, std::string(reinterpret_cast<const char*>(data), size)};
    const Listing devices = read_devices_page(answer);
    check_listing(devices);
    for (const Json& record : devices.items) {
        check_device(read_device_record(record));
    }
    const Listing logs = read_logs_page(answer);
    check_listing(logs);
    for (const Json& entry : logs.items) {
        check_entry(entry);
    }
    const auto signed_in = read_sign_in(answer);
    if (const auto* accepted = std::get_if<SignIn>(&signed_in)) {
        velkora::fuzz::require(!accepted->token.empty());
    }
    // An upload's answer never throws, and a refusal's text is one valid line.
    if (const auto refused = upload_refusal(answer)) {
        velkora::fuzz::require(refused->starts_with("the service refused the punches: ") &&
                               refused->find('\n') == std::string::npos &&
                               valid_utf8(*refused) == *refused);
    }
    try {
        for (const DeviceRecord& record : device_records(answer)) {
            check_device(record);
        }
        if (const auto found = find_device_record(answer, 7)) {
            velkora::fuzz::require(found->id == 7);
        }
    } catch (const Error&) {
    }
    return 0;
}
