// Checking UTF-8 text byte by byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkora {

/// Length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when the bytes
/// there are not one (overlong forms, surrogates and code points beyond U+10FFFF included).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

} // namespace velkora
