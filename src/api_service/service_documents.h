// Reading the service's answers: the envelope every answer shares, the sign-in payload, the
// device records of the settings answer and the entries of the activity log. One reader per
// answer and per use, pure and strict: an answer of another shape than the service's is a
// fault with a text, never a silently empty list. The pages, the sign-in and the syncs show
// or log what these return; the words each of them uses for a fault are kept side by side in
// service_documents.cpp.
#pragma once

#include "api_service/api_service.h"
#include "common/json_values.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velkora {

/// Why an answer cannot be shown as asked, in the words of the one who reads it.
struct AnswerFault
{
    enum class Kind
    {
        refused,    ///< a proper answer that says no: a status, an empty body, is_success false
        unreadable, ///< the answer, or the document in it, is broken
    };
    Kind kind = Kind::unreadable;
    std::string text;

    friend bool operator==(const AnswerFault&, const AnswerFault&) = default;
};

/// A list as a page shows it: the items in order up to the first that is not a JSON object,
/// then, when there is one, why the page stops there.
struct Listing
{
    std::vector<Json> items;
    std::optional<AnswerFault> fault;
};

/// The settings answer as the devices page shows it: status 200, a body, `is_success` true,
/// then the device records of `data.settings` (none where either is missing).
[[nodiscard]] Listing read_devices_page(const ServiceAnswer& answer);

/// The logs answer as the activity logs page shows it: status 200, a body, `is_success` true,
/// then the entries of `data.data` (none where either is missing).
[[nodiscard]] Listing read_logs_page(const ServiceAnswer& answer);

/// What a successful sign-in gives.
struct SignIn
{
    std::string message; ///< `message`, empty when missing
    std::string token;   ///< `data.token`: never empty
    std::string name;    ///< `data.name` when it is text, else "User"
};

/// The sign-in answer, whatever its status: `is_success` true with a token, or the fault.
[[nodiscard]] std::variant<SignIn, AnswerFault> read_sign_in(const ServiceAnswer& answer);

/// The refusal that an upload's answer states although its status is 2xx: a body that is an
/// envelope (a JSON object with the member `is_success`) whose `is_success` counts as false gives
/// "the service refused the punches: {message}", the envelope's `message` on one line and cut
/// as a diagnostic line quotes a body. Nothing for another status or for any other body (not
/// JSON, not an object, no `is_success`, or one that counts as true): the upload was taken.
[[nodiscard]] std::optional<std::string> upload_refusal(const ServiceAnswer& answer);

/// The terminal port a device record names when its `port` is missing or counts as false.
constexpr int default_terminal_port = 4370;

/// Minutes between Auto Sync runs when a device record gives no usable interval.
constexpr long long default_auto_sync_interval = 15;

/// One device record of the settings answer, read once: each field as the pages, the syncs
/// and Auto Sync take it, or why it cannot be used, in the words they report it with.
struct DeviceRecord
{
    /// `id`: a JSON integer, or a number without a fraction such as 7.0, within 64 bits;
    /// anything else (text such as "7", a boolean, 7.5, null) is no id.
    std::optional<long long> id{};
    std::string id_fault{}; ///< why there is no id; empty when there is one

    std::string name{}; ///< `device_name` as text, "Unknown Device" when missing or null
    std::string type{}; ///< `device_type` as text, empty when missing or null

    /// `ip_address` as text (a value that is not text written as JSON text); none when
    /// missing or null.
    std::optional<std::string> address{};
    /// Why the record names no terminal address to connect to; empty when `address` is
    /// usable text.
    std::string address_fault{};

    /// `port` as the record gives it (a value that is not text written as JSON text); none
    /// when missing or null.
    std::optional<std::string> port_text{};
    /// The terminal port: default_terminal_port when `port` is missing or counts as false,
    /// else its whole-number value from 1 to 65535; none when port_fault says why not.
    std::optional<int> port{};
    std::string port_fault{}; ///< why `port` is no terminal port; empty when it is one

    /// The Auto Sync period in minutes from `interval`: default_auto_sync_interval when that
    /// is missing, counts as false or holds no whole number; otherwise its whole part, and at
    /// least 1. A whole number beyond a long long gives the largest long long.
    long long interval = default_auto_sync_interval;
    /// `interval` as JSON text, cut short when long, for a message that names it.
    std::string interval_text{};

    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

/// Reads one device record; never throws. A value that is not a JSON object reads as a
/// record without any field, whose address fault says so.
[[nodiscard]] DeviceRecord read_device_record(const Json& record);

/// The number a device record's `id` names, by DeviceRecord's rule. Throws Error saying why
/// when it names none.
[[nodiscard]] long long device_id_number(const Json& id);

/// The device records of the devices page: read_devices_page with each item read.
struct DeviceListing
{
    std::vector<DeviceRecord> devices;
    std::optional<AnswerFault> fault;
};

/// The settings answer as the devices page shows it, each record read once.
[[nodiscard]] DeviceListing read_device_listing(const ServiceAnswer& answer);
/// The records of a devices page's listing (read_devices_page), each read once.
[[nodiscard]] DeviceListing read_device_listing(Listing listing);

/// The device records of a settings answer for the all-devices sync, whatever its
/// `is_success`: `data.settings`, none where either is missing. Every record is given, also
/// one that is not an object (its sync reports it). Throws Error when the status is not 2xx
/// ("the service answered status 401"), when the body is empty or not JSON, or when the body,
/// `data` or `settings` has another shape than the service's.
[[nodiscard]] std::vector<DeviceRecord> device_records(const ServiceAnswer& answer);

/// The headless run's records: none unless the status is 2xx and the body is not empty, else
/// every device record whose id (DeviceRecord's rule) is `device_id`, in order: text such as
/// "7" does not match, nor does a boolean. Throws Error as device_records does.
[[nodiscard]] std::vector<DeviceRecord> find_device_records(const ServiceAnswer& answer,
                                                            long long device_id);

/// Why the records of one id cannot be synced: when they name more than one terminal (address
/// and port), "the account lists device id 7 twice (10.0.0.5, 10.0.0.6)" ("3 times" and so on
/// for more), each terminal by its address, or by address and port where two share an address.
/// Empty when they name one terminal or none. Such records would share one state file, lock and
/// scheduled task, so the account must say which terminal the id is.
[[nodiscard]] std::string listed_more_than_once(const std::vector<DeviceRecord>& same_id);

/// The one record of find_device_records: none when there is none, the first when all name the
/// same terminal. Throws Error as device_records does, and with listed_more_than_once's text
/// when the id names several terminals.
[[nodiscard]] std::optional<DeviceRecord> find_device_record(const ServiceAnswer& answer,
                                                             long long device_id);

/// Throws Error, in the devices page's words, when `device` is not a JSON object.
void require_device_record(const Json& device);

} // namespace velkora
