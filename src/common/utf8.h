// Reading UTF-8 text one code point at a time, strictly: a byte that does not start a
// well-formed sequence is never taken for a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkora {

/// One code point read from UTF-8 text, and how many bytes its sequence takes.
struct Utf8CodePoint
{
    char32_t value = 0;
    std::size_t length = 0; ///< 0 when no well-formed sequence starts there
};

/// The code point whose well-formed UTF-8 sequence starts at `text[at]`; length 0 at the end of
/// the text and where the bytes are not one (overlong forms, surrogates, code points beyond
/// U+10FFFF and cut-off sequences included).
[[nodiscard]] Utf8CodePoint decode_utf8(std::string_view text, std::size_t at);

/// Length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when the bytes
/// there are not one (see decode_utf8).
[[nodiscard]] inline std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    return decode_utf8(text, at).length;
}

/// Appends `text` to `out` as valid UTF-8: each byte that does not start a well-formed sequence
/// becomes U+FFFD, the rest goes in as it is.
void append_valid_utf8(std::string& out, std::string_view text);

/// `text` as valid UTF-8 (see append_valid_utf8): what a peer's text becomes before it goes into
/// a file, a log line or a JSON body.
[[nodiscard]] std::string valid_utf8(std::string_view text);

} // namespace velkora
