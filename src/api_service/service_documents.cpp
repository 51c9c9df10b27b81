#include "api_service/service_documents.h"

namespace velkora {
namespace {

std::vector<Json> array_items(const Json& value)
{
    if (!value.is_array()) {
        return {};
    }
    return std::vector<Json>(value.begin(), value.end());
}

bool is_number_id(const Json& id, long long device_id)
{
    return id.is_number() && !id.is_boolean() && id == Json(device_id);
}

} // namespace

Envelope read_envelope(const Json& body)
{
    Envelope envelope;
    envelope.is_success = counts_as_true(member_or_null(body, "is_success"));
    const Json& message = member_or_null(body, "message");
    if (message.is_string()) {
        envelope.message = message.get<std::string>();
    }
    envelope.data = member_or_null(body, "data");
    return envelope;
}

std::vector<Json> device_records(const Json& settings_body)
{
    return array_items(member_or_null(member_or_null(settings_body, "data"), "settings"));
}

std::vector<Json> log_entries(const Json& logs_body)
{
    return array_items(member_or_null(member_or_null(logs_body, "data"), "data"));
}

std::optional<Json> find_device_record(const Json& settings_body, long long device_id)
{
    const Json& settings = member_or_null(member_or_null(settings_body, "data"), "settings");
    if (!settings.is_array()) {
        return std::nullopt;
    }
    for (const Json& record : settings) {
        if (is_number_id(member_or_null(record, "id"), device_id)) {
            return record;
        }
    }
    return std::nullopt;
}

} // namespace velkora
