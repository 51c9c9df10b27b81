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

/// The device records of a settings answer for the all-devices sync, whatever its
/// `is_success`: `data.settings`, none where either is missing. Every record is given, also
/// one that is not an object (its sync reports it). Throws Error when the status is not 2xx
/// ("the service answered status 401"), when the body is empty or not JSON, or when the body,
/// `data` or `settings` has another shape than the service's.
[[nodiscard]] std::vector<Json> device_records(const ServiceAnswer& answer);

/// The headless run's record: none unless the status is 2xx and the body is not empty, else
/// the first device record whose `id` is the JSON number `device_id` (text such as "7" does
/// not match, nor does a boolean). Throws Error as device_records does.
[[nodiscard]] std::optional<Json> find_device_record(const ServiceAnswer& answer,
                                                     long long device_id);

/// Throws Error, in the devices page's words, when `device` is not a JSON object.
void require_device_record(const Json& device);

} // namespace velkora
