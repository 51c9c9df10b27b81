#include "api_service/service_documents.h"

#include "common/error.h"

#include <string_view>

namespace velkora {
namespace {

using Kind = AnswerFault::Kind;

// ---- The words each reader uses for the same faults, side by side ----

// The two list pages differ only in these texts. A page shows a refusal in the box "Error";
// an unreadable answer in its failure box ("Error" on the devices page, "Exception" on the
// logs page), as it does a request that failed.
struct ListPageWords
{
    std::string_view wrong_status; ///< any status but 200
    std::string_view empty_body;   ///< status 200 without a body
    std::string_view refused;      ///< is_success false without a message
    std::string_view list_key;     ///< the array inside `data`
    std::string_view item;         ///< what one item is called when it is not an object
};

constexpr ListPageWords devices_page_words{"API Error",
                                           "Received empty device settings from server.",
                                           "Failed to load devices", "settings", "device record"};

constexpr ListPageWords logs_page_words{"API Error while fetching logs",
                                        "Received empty logs from server.", "Failed to load logs",
                                        "data", "log entry"};

// The sign-in reads any status. Every fault but a refusal ends in the box "Exception", and
// its text names the status.
constexpr std::string_view sign_in_empty_body = "Server returned empty response";
constexpr std::string_view sign_in_not_json = "Server returned invalid JSON";
constexpr std::string_view sign_in_refused = "Login Failed";
constexpr std::string_view sign_in_no_token = "Server reported success but sent no sign-in token";
constexpr std::string_view sign_in_default_name = "User";

// Every reader's words for a body that is JSON but not an object.
constexpr std::string_view not_an_object = "Server returned an answer that is not a JSON object";

// ---- The shapes of the documents ----

std::string with_status(std::string_view text, long status)
{
    return std::string(text) + " (Status: " + std::to_string(status) + ")";
}

// The envelope: the body as a JSON object. Throws Error when the body is empty, not JSON or
// not an object.
Json envelope_of(const ServiceAnswer& answer)
{
    Json body = answer.json();
    if (!body.is_object()) {
        throw Error(with_status(not_an_object, answer.status));
    }
    return body;
}

bool reports_success(const Json& envelope)
{
    return counts_as_true(member_or_null(envelope, "is_success"));
}

// The array `key` inside the envelope's `data`: empty when either is missing or null.
// Throws Error when one of them has another type.
Json payload_list(const Json& envelope, std::string_view key)
{
    const Json& data = member_or_null(envelope, "data");
    if (!data.is_null() && !data.is_object()) {
        throw Error("Server returned a \"data\" that is not a JSON object");
    }
    const Json& items = member_or_null(data, key);
    if (items.is_null()) {
        return Json::array();
    }
    if (!items.is_array()) {
        throw Error("Server returned a \"" + std::string(key) + "\" that is not a JSON array");
    }
    return items;
}

std::string not_an_object_item(std::string_view item, const Json& value)
{
    return "Server returned a " + std::string(item) +
           " that is not a JSON object: " + to_ascii_json(value);
}

// The items up to the first that is not an object, and then the fault.
Listing objects_of(const Json& list, std::string_view item)
{
    Listing listing;
    listing.items.reserve(list.size());
    for (const Json& value : list) {
        if (!value.is_object()) {
            listing.fault = AnswerFault{Kind::unreadable, not_an_object_item(item, value)};
            break;
        }
        listing.items.push_back(value);
    }
    return listing;
}

Listing read_list_page(const ServiceAnswer& answer, const ListPageWords& words)
{
    const auto fault = [](Kind kind, std::string text) {
        Listing listing;
        listing.fault = AnswerFault{kind, std::move(text)};
        return listing;
    };
    if (answer.status != 200) {
        return fault(Kind::refused, std::string(words.wrong_status));
    }
    if (answer.body.empty()) {
        return fault(Kind::refused, std::string(words.empty_body));
    }
    try {
        const Json envelope = envelope_of(answer);
        if (!reports_success(envelope)) {
            return fault(Kind::refused, text_or(envelope, "message", words.refused));
        }
        return objects_of(payload_list(envelope, words.list_key), words.item);
    } catch (const Error& e) {
        return fault(Kind::unreadable, e.what());
    }
}

bool is_number_id(const Json& id, long long device_id)
{
    return id.is_number() && !id.is_boolean() && id == Json(device_id);
}

std::vector<Json> settings_records(const Json& envelope)
{
    const Json records = payload_list(envelope, devices_page_words.list_key);
    return std::vector<Json>(records.begin(), records.end());
}

} // namespace

Listing read_devices_page(const ServiceAnswer& answer)
{
    return read_list_page(answer, devices_page_words);
}

Listing read_logs_page(const ServiceAnswer& answer)
{
    return read_list_page(answer, logs_page_words);
}

std::variant<SignIn, AnswerFault> read_sign_in(const ServiceAnswer& answer)
{
    const auto broken = [&answer](std::string_view text) {
        return AnswerFault{Kind::unreadable, with_status(text, answer.status)};
    };
    if (answer.body.empty()) {
        return broken(sign_in_empty_body);
    }
    Json envelope;
    try {
        envelope = answer.json();
    } catch (const Error&) {
        return broken(sign_in_not_json);
    }
    if (!envelope.is_object()) {
        return broken(not_an_object);
    }
    if (!reports_success(envelope)) {
        return AnswerFault{Kind::refused, text_or(envelope, "message", sign_in_refused)};
    }
    const Json& payload = member_or_null(envelope, "data");
    const Json& token = member_or_null(payload, "token");
    if (!token.is_string() || token.get_ref<const std::string&>().empty()) {
        return broken(sign_in_no_token);
    }
    const Json& name = member_or_null(payload, "name");
    return SignIn{text_or(envelope, "message", ""), token.get<std::string>(),
                  name.is_string() ? name.get<std::string>() : std::string(sign_in_default_name)};
}

std::vector<Json> device_records(const ServiceAnswer& answer)
{
    if (!answer.accepted()) {
        throw Error("the service answered status " + std::to_string(answer.status));
    }
    return settings_records(envelope_of(answer));
}

std::optional<Json> find_device_record(const ServiceAnswer& answer, long long device_id)
{
    if (!answer.accepted() || answer.body.empty()) {
        return std::nullopt;
    }
    for (const Json& record : settings_records(envelope_of(answer))) {
        if (is_number_id(member_or_null(record, "id"), device_id)) {
            return record;
        }
    }
    return std::nullopt;
}

void require_device_record(const Json& device)
{
    if (!device.is_object()) {
        throw Error(not_an_object_item(devices_page_words.item, device));
    }
}

} // namespace velkora
