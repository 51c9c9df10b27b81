// Reading the loosely typed values of the service's JSON documents and of config.json.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velkora {

/// JSON value that keeps the order of an object's keys as read or inserted.
using Json = nlohmann::ordered_json;

/// Whether a value counts as true: false, null, 0, empty text and empty arrays or objects
/// count as false, everything else as true.
[[nodiscard]] bool counts_as_true(const Json& value);

/// Converts a value to a whole number: a number loses its fraction, a boolean is 0 or 1, text
/// must hold a whole number (surrounding white space and a sign allowed). Empty when the value
/// cannot be converted or does not fit in 64 bits.
[[nodiscard]] std::optional<long long> to_whole_number(const Json& value);

/// The member `key` of `object`, or null when `object` is not an object or lacks the key.
[[nodiscard]] const Json& member_or_null(const Json& object, std::string_view key);

/// The text of member `key`, or `fallback` when it is missing or null; any other value is
/// written out as compact JSON text.
[[nodiscard]] std::string text_or(const Json& object, std::string_view key,
                                  std::string_view fallback);

/// Compact JSON text with every non-ASCII character written as a \u escape.
[[nodiscard]] std::string to_ascii_json(const Json& value);

} // namespace velkora
