// Decoding text files written in the platform's default encoding, and on Windows the text the
// system's wide-character calls take and give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkora::platform {

/// Decodes `bytes` from the platform's default encoding (the ANSI code page on Windows,
/// UTF-8 elsewhere) into UTF-8. Empty when some bytes cannot be decoded.
[[nodiscard]] std::optional<std::string> default_encoding_to_utf8(std::string_view bytes);

#ifdef _WIN32
/// `text` (UTF-8) as UTF-16 for the system's wide-character calls; nothing when it is not
/// well-formed UTF-8.
[[nodiscard]] std::optional<std::wstring> utf8_to_utf16(std::string_view text);

/// UTF-16 text from the system as UTF-8; a lone surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::wstring_view text);
#endif

} // namespace velkora::platform
