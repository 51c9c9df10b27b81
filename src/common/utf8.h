// Checking UTF-8 text byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkora {

/// Length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when the bytes
/// there are not one (overlong forms, surrogates and code points beyond U+10FFFF included).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

/// Appends `text` to `out` as valid UTF-8: each byte that does not start a well-formed sequence
/// becomes U+FFFD, the rest goes in as it is.
void append_valid_utf8(std::string& out, std::string_view text);

/// `text` as valid UTF-8 (see append_valid_utf8): what a peer's text becomes before it goes into
/// a file, a log line or a JSON body.
[[nodiscard]] std::string valid_utf8(std::string_view text);

} // namespace velkora
