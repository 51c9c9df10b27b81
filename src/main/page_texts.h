// The texts the devices and activity-log pages derive from the service's records: a device
// card's title and address line, a log entry's time, summary and detail, and whether a detail
// reads as a success. Pure functions without widgets; none of them throws on any JSON shape.
#pragma once

#include "api_service/service_documents.h"
#include "common/json_values.h"

#include <string>
#include <string_view>

namespace velkora {

/// A device card's title: the name, followed by " - " and the type when that is not empty.
[[nodiscard]] std::string device_card_title(const DeviceRecord& device);

/// "IP: {ip}  •  Port: {port}", with "No IP" and 4370 for a field missing or null in the
/// record; a port is shown as the record gives it.
[[nodiscard]] std::string device_address_line(const DeviceRecord& device);

/// `created_at` written as "%b %d, %Y • %H:%M:%S" when it reads as YYYY-MM-DD HH:MM:SS after
/// every "T" became a space, every "Z" went and anything from the first "." was cut off;
/// otherwise `created_at` unchanged. Seconds run from 0 to 59: a time at second 60 or 61 is
/// no date. No time-zone conversion takes place.
[[nodiscard]] std::string log_time_text(std::string_view created_at);

/// A log entry's time text, from its `created_at` (empty when missing or null; a value that
/// is not text is written as JSON text).
[[nodiscard]] std::string log_entry_time_text(const Json& entry);

/// A log entry's summary: its `logs`, empty when missing or null, JSON text when not text.
[[nodiscard]] std::string log_entry_summary(const Json& entry);

/// A log entry's detail: its `response`, empty when missing or null, JSON text when not text.
[[nodiscard]] std::string log_entry_response(const Json& entry);

/// Whether a detail reads as a success. One that starts with "Status: " and a number, also
/// after a period's "Period YYYY-MM-DD to YYYY-MM-DD | ", is a success exactly when the number
/// lies in 200..299; any other is one when it holds
/// "success", "successful" or "successfully" as a whole word (no letter on either side), in
/// any letter case.
[[nodiscard]] bool response_reads_as_success(std::string_view response);

} // namespace velkora
