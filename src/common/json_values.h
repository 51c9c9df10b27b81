// Reading the loosely typed values of the service's JSON documents and of config.json.
#pragma once

#include "common/error.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velkora {

/// JSON value that keeps the order of an object's keys as read or inserted.
using Json = nlohmann::ordered_json;

/// The deepest nesting of arrays and objects read_json accepts. Copying, comparing and writing
/// out a value recurse once per level, so a document from outside must not choose the depth.
constexpr int max_json_depth = 64;

/// Why read_json refused a text.
enum class JsonProblem
{
    malformed, ///< not JSON, or a number beyond a double's range
    too_deep,  ///< arrays and objects nested deeper than max_json_depth
};

/// The failure of read_json; what() says what was wrong with the text.
class JsonTextError : public Error
{
public:
    JsonTextError(JsonProblem problem, const std::string& text) : Error(text), problem_(problem) {}
    [[nodiscard]] JsonProblem problem() const { return problem_; }

private:
    JsonProblem problem_;
};

/// Parses JSON text read from outside: a file or a peer's answer. Throws JsonTextError when
/// the text is not JSON or nests deeper than max_json_depth; the nesting is checked before
/// anything is built.
[[nodiscard]] Json read_json(std::string_view text);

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
