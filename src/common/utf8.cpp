/*
 * Decodes and cleans UTF-8. decode_utf8 reads one code point within UTF-8's byte ranges, refusing
 * overlong forms, surrogates and values beyond U+10FFFF, and gives an empty result for any refused
 * sequence. append_valid_utf8 copies runs of whole sequences as found by utf8_sequence_length and
 * puts U+FFFD in place of each byte where a run stops; valid_utf8 does the same into a fresh
 * string.
 */
#include "common/utf8.h"

#include <cstdint>

namespace velkora {

Utf8CodePoint decode_utf8(std::string_view text, std::size_t at)
{
    if (at >= text.size()) {
        return {};
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    // The range of the second byte: narrower after the leads that could start an overlong
    // form, a surrogate or a code point beyond U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
        // An ASCII byte is its own code point, one byte long.
        return {lead, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0FU;
        // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F
        // would be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07U;
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
        // exceed U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    // The length is checked first, so a sequence cut off at the end of the text is refused without
    // reading past it.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return {};
        }
        // Example: E2 82 AC starts at 0x2, becomes (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) |
        // 0x2C = 0x20AC.
        value = (value << 6U) | (byte(at + i) & 0x3FU);
    }
    return {value, length};
}

void append_valid_utf8(std::string& out, std::string_view text)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t at = 0;
    while (at < text.size()) {
        // The longest run of whole sequences goes in at once.
        std::size_t end = at;
        for (std::size_t length = 0;
             end < text.size() && (length = utf8_sequence_length(text, end)) > 0;) {
            end += length;
        }
        out.append(text.substr(at, end - at));
        if (end < text.size()) {
            out.append(replacement);
            // One replacement for the byte where the run stopped, then the scan resumes at the
            // next byte.
            ++end;
        }
        at = end;
    }
}

std::string valid_utf8(std::string_view text)
{
    std::string valid;
    valid.reserve(text.size());
    append_valid_utf8(valid, text);
    return valid;
}

} // namespace velkora
