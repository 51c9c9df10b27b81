// Reading the service's JSON documents: the envelope every answer shares, the device records of
// the settings answer and the entries of the activity log. Pure functions over parsed JSON that
// never throw, whatever shape the document has.
#pragma once

#include "common/json_values.h"

#include <optional>
#include <string>
#include <vector>

namespace velkora {

/// The parts every answer of the service may carry: {"is_success": ..., "message": ..., "data":
/// ...}.
struct Envelope
{
    bool is_success = false;            ///< `is_success` by truth (1, "yes" and true all count)
    std::optional<std::string> message; ///< `message` when it is text
    Json data;                          ///< `data`, or null
};

/// The envelope of an answer; a document that is not an object gives an empty envelope.
[[nodiscard]] Envelope read_envelope(const Json& body);

/// The device records of a settings answer: its `data.settings` array, or none.
[[nodiscard]] std::vector<Json> device_records(const Json& settings_body);

/// The entries of an activity-log answer: its `data.data` array, or none.
[[nodiscard]] std::vector<Json> log_entries(const Json& logs_body);

/// The first device record whose `id` is the JSON number `device_id`; text such as "7" does
/// not match, nor does a boolean.
[[nodiscard]] std::optional<Json> find_device_record(const Json& settings_body,
                                                     long long device_id);

} // namespace velkora
