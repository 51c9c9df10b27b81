#include "api_service/service_documents.h"

#include "common/diagnostics.h"
#include "common/error.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// An upload answered 2xx with an envelope that says no; the message is the envelope's.
constexpr std::string_view upload_refused = "the service refused the punches: ";
constexpr std::string_view upload_refused_silently = "no message given";

// One id that the account gives to more than one terminal, and a record without an address.
constexpr std::string_view listed_more_than_once_words = "the account lists device id ";
constexpr std::string_view no_address_named = "no address";

// Every reader's words for a body that is JSON but not an object.
constexpr std::string_view not_an_object = "Server returned an answer that is not a JSON object";

// A device record's fields. The sync reports a record it cannot connect to in these words;
// Auto Sync the id it cannot name a task after.
constexpr std::string_view unknown_device = "Unknown Device";
constexpr std::string_view address_missing = "the terminal's address is missing: ";
constexpr std::string_view record_not_an_object = "the device record is not a JSON object";
constexpr std::string_view record_without_address = "the device record has no ip_address";
constexpr std::string_view address_not_text = "ip_address is not text";
constexpr std::string_view address_empty = "ip_address is empty";
constexpr std::string_view port_not_whole = ": not a whole number";
constexpr std::string_view port_out_of_range = ": outside 1 to 65535";
constexpr std::string_view record_without_id = "the device record has no id";
constexpr std::string_view id_too_large = " is too large";
constexpr std::string_view id_not_whole = " is not a whole number";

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

// ---- The fields of a device record ----

// JSON text of a value from outside, never throwing on text that is not UTF-8.
std::string json_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A field as text: text as it is, any other value as JSON text; none when missing or null.
std::optional<std::string> field_text(const Json& record, std::string_view key)
{
    const Json& value = member_or_null(record, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    return value.is_string() ? value.get<std::string>() : json_text(value);
}

// The number `id` names: an integer, or a finite number without a fraction, within 64 bits.
void read_id(const Json& id, DeviceRecord& record)
{
    if (id.is_null()) {
        record.id_fault = record_without_id;
        return;
    }
    const bool whole = id.is_number_integer() || id.is_number_unsigned() ||
                       (id.is_number_float() && std::isfinite(id.get<double>()) &&
                        std::trunc(id.get<double>()) == id.get<double>());
    if (!whole) {
        record.id_fault = "the device id " + json_text(id) + std::string(id_not_whole);
        return;
    }
    record.id = to_whole_number(id);
    if (!record.id) {
        record.id_fault = "the device id " + json_text(id) + std::string(id_too_large);
    }
}

// Why `ip_address` is no address to connect to, or nothing when it is usable text.
std::string address_fault(const Json& record)
{
    if (!record.is_object()) {
        return std::string(address_missing) + std::string(record_not_an_object);
    }
    const Json& address = member_or_null(record, "ip_address");
    if (address.is_null()) {
        return std::string(address_missing) + std::string(record_without_address);
    }
    if (!address.is_string()) {
        return std::string(address_missing) + std::string(address_not_text);
    }
    if (address.get_ref<const std::string&>().empty()) {
        return std::string(address_missing) + std::string(address_empty);
    }
    return {};
}

void read_port(const Json& port, DeviceRecord& record)
{
    if (!counts_as_true(port)) {
        record.port = default_terminal_port;
        return;
    }
    const std::string shown = record.port_text.value_or("");
    const auto number = to_whole_number(port);
    if (!number) {
        record.port_fault = "invalid port " + shown + std::string(port_not_whole);
    } else if (*number < 1 || *number > 0xFFFF) {
        record.port_fault = "invalid port " + shown + std::string(port_out_of_range);
    } else {
        record.port = static_cast<int>(*number);
    }
}

// Whether `text` is a whole number in decimal (spaces around it and a sign allowed), of any
// size. Gives its sign: -1 or +1.
std::optional<int> sign_of_whole_text(std::string_view text)
{
    constexpr std::string_view spaces = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(spaces) - first + 1);
    int sign = 1;
    if (text.front() == '+' || text.front() == '-') {
        sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return sign;
}

// The interval as a whole number; one beyond a long long's range is held at its bound.
std::optional<long long> whole_minutes(const Json& interval)
{
    if (const auto minutes = to_whole_number(interval)) {
        return minutes;
    }
    std::optional<int> sign;
    if (interval.is_number_unsigned()) {
        sign = 1;
    } else if (interval.is_number_float() && !std::isnan(interval.get<double>())) {
        sign = interval.get<double>() < 0 ? -1 : 1;
    } else if (interval.is_string()) {
        sign = sign_of_whole_text(interval.get_ref<const std::string&>());
    }
    if (!sign) {
        return std::nullopt;
    }
    return *sign < 0 ? std::numeric_limits<long long>::min()
                     : std::numeric_limits<long long>::max();
}

long long interval_minutes(const Json& interval)
{
    if (!counts_as_true(interval)) {
        return default_auto_sync_interval;
    }
    const auto minutes = whole_minutes(interval);
    if (!minutes) {
        return default_auto_sync_interval;
    }
    return *minutes < 1 ? 1 : *minutes;
}

// The interval as JSON text, cut short when it is long (a number may come as a text of any
// length).
std::string shown_interval(const Json& interval)
{
    constexpr std::size_t longest = 40;
    std::string text = json_text(interval);
    if (text.size() > longest) {
        text = text.substr(0, longest) + "...";
    }
    return text;
}

// Each of `records` (a JSON array, or a vector of values) read as a device record.
template <typename Records> std::vector<DeviceRecord> read_each(const Records& records)
{
    std::vector<DeviceRecord> read;
    read.reserve(records.size());
    for (const Json& record : records) {
        read.push_back(read_device_record(record));
    }
    return read;
}

std::vector<DeviceRecord> settings_records(const Json& envelope)
{
    return read_each(payload_list(envelope, devices_page_words.list_key));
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

std::optional<std::string> upload_refusal(const ServiceAnswer& answer)
{
    if (!answer.accepted()) {
        return std::nullopt;
    }
    const auto first = answer.body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || answer.body[first] != '{') {
        return std::nullopt; // no object: no envelope, and nothing to parse
    }
    Json envelope;
    try {
        envelope = read_json(answer.body);
    } catch (const JsonTextError&) {
        return std::nullopt;
    }
    if (!envelope.contains("is_success") || reports_success(envelope)) {
        return std::nullopt;
    }
    const std::string message = text_or(envelope, "message", "");
    return std::string(upload_refused) +
           (message.empty() ? std::string(upload_refused_silently) : body_for_line(message));
}

DeviceRecord read_device_record(const Json& record)
{
    DeviceRecord read;
    read_id(member_or_null(record, "id"), read);
    read.name = text_or(record, "device_name", unknown_device);
    read.type = field_text(record, "device_type").value_or("");
    read.address = field_text(record, "ip_address");
    read.address_fault = address_fault(record);
    read.port_text = field_text(record, "port");
    read_port(member_or_null(record, "port"), read);
    const Json& interval = member_or_null(record, "interval");
    read.interval = interval_minutes(interval);
    read.interval_text = shown_interval(interval);
    return read;
}

long long device_id_number(const Json& id)
{
    DeviceRecord read;
    read_id(id, read);
    if (!read.id) {
        throw Error(read.id_fault);
    }
    return *read.id;
}

DeviceListing read_device_listing(Listing listing)
{
    return DeviceListing{read_each(listing.items), std::move(listing.fault)};
}

DeviceListing read_device_listing(const ServiceAnswer& answer)
{
    return read_device_listing(read_devices_page(answer));
}

std::vector<DeviceRecord> device_records(const ServiceAnswer& answer)
{
    if (!answer.accepted()) {
        throw Error("the service answered status " + std::to_string(answer.status));
    }
    return settings_records(envelope_of(answer));
}

std::vector<DeviceRecord> find_device_records(const ServiceAnswer& answer, long long device_id)
{
    std::vector<DeviceRecord> found;
    if (!answer.accepted() || answer.body.empty()) {
        return found;
    }
    for (DeviceRecord& record : settings_records(envelope_of(answer))) {
        if (record.id == device_id) {
            found.push_back(std::move(record));
        }
    }
    return found;
}

std::string listed_more_than_once(const std::vector<DeviceRecord>& same_id)
{
    // The terminals the records name, each once, in the records' order.
    std::vector<std::pair<std::string, std::string>> terminals;
    for (const DeviceRecord& record : same_id) {
        std::pair<std::string, std::string> terminal{record.address.value_or(""),
                                                     record.port ? std::to_string(*record.port)
                                                                 : record.port_text.value_or("")};
        if (std::find(terminals.begin(), terminals.end(), terminal) == terminals.end()) {
            terminals.push_back(std::move(terminal));
        }
    }
    if (terminals.size() < 2 || !same_id.front().id) {
        return {};
    }
    bool shared_address = false;
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        for (std::size_t j = i + 1; j < terminals.size(); ++j) {
            shared_address = shared_address || terminals[i].first == terminals[j].first;
        }
    }
    std::string names;
    for (const auto& [address, port] : terminals) {
        names += names.empty() ? "" : ", ";
        names += address.empty() ? std::string(no_address_named) : address;
        names += shared_address ? ":" + port : "";
    }
    const std::string times =
        terminals.size() == 2 ? "twice" : std::to_string(terminals.size()) + " times";
    return std::string(listed_more_than_once_words) + std::to_string(*same_id.front().id) + " " +
           times + " (" + on_one_line(names) + ")";
}

std::optional<DeviceRecord> find_device_record(const ServiceAnswer& answer, long long device_id)
{
    std::vector<DeviceRecord> found = find_device_records(answer, device_id);
    if (found.empty()) {
        return std::nullopt;
    }
    if (const std::string fault = listed_more_than_once(found); !fault.empty()) {
        throw Error(fault);
    }
    return std::move(found.front());
}

void require_device_record(const Json& device)
{
    if (!device.is_object()) {
        throw Error(not_an_object_item(devices_page_words.item, device));
    }
}

} // namespace velkora
