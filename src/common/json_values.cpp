/*
 * Turns loosely typed JSON into what callers need: read_json refuses outside text by nesting depth
 * before nlohmann parses it, and the helpers convert values by a fixed rule for each JSON type.
 * Whole numbers come from integers directly, from floats by truncation toward zero within the
 * 64-bit range, and from text by parse_whole_text, each giving no value instead of throwing when
 * the value does not fit. member_or_null and text_or give null or a fallback for a missing key, so
 * look-ups can be chained on any value.
 */
#include "common/json_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace velkora {
namespace {

std::optional<long long> parse_whole_text(std::string_view text)
{
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes '-' but not '+', so the '+' is removed first; "+-7" is refused here,
        // because removing the '+' would leave a "-7" that from_chars accepts.
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Empty or all-space text, trailing text such as "4x", and values beyond 64 bits all give no
    // value.
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> truncate_float(double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Truncation is toward zero: -2.7 gives -2 and 2.9 gives 2.
    const double whole = std::trunc(value);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 itself fits, since only values below it are refused.
    if (whole >= limit || whole < -limit) {
        return std::nullopt;
    }
    return static_cast<long long>(whole);
}

// The deepest nesting of arrays and objects in the text, counted outside strings. For JSON text
// this is the depth the parser would reach; counting stops as soon as it passes `limit`.
int nesting_depth(std::string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    // The scan stops once deepest passes limit, so a deep text is not read to its end.
    for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // The character after a backslash is skipped, so an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

Json read_json(std::string_view text)
{
    // With max_json_depth 64, text opening 65 arrays gives 65 and is refused before Json::parse
    // builds anything.
    if (nesting_depth(text, max_json_depth) > max_json_depth) {
        throw JsonTextError(JsonProblem::too_deep, "arrays or objects nested deeper than " +
                                                       std::to_string(max_json_depth) + " levels");
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // Not only syntax errors: a number beyond a double's range (1e400) is out_of_range.
        throw JsonTextError(JsonProblem::malformed, e.what());
    }
}

bool counts_as_true(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<long long>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    // Any type not listed above counts as true.
    default:
        return true;
    }
}

std::optional<long long> to_whole_number(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
        return value.get<long long>();
    case Json::value_t::number_unsigned: {
        const auto number = value.get<unsigned long long>();
        // An unsigned value above the largest long long gives no value rather than a negative one.
        if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        return static_cast<long long>(number);
    }
    case Json::value_t::number_float:
        return truncate_float(value.get<double>());
    case Json::value_t::string:
        return parse_whole_text(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

const Json& member_or_null(const Json& object, std::string_view key)
{
    // A static null, so the reference returned for a missing key stays valid after the call.
    static const Json null_value;
    if (!object.is_object()) {
        return null_value;
    }
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback)
{
    const Json& value = member_or_null(object, key);
    if (value.is_null()) {
        return std::string(fallback);
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Numbers, booleans, arrays and objects come back as compact JSON text: 5 gives "5".
    return value.dump();
}

std::string to_ascii_json(const Json& value)
{
    // Compact output with ensure_ascii on; invalid UTF-8 in strings is replaced with U+FFFD
    // instead of throwing.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

} // namespace velkora
