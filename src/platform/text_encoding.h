// Decoding text files written in the platform's default encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkora::platform {

/// Decodes `bytes` from the platform's default encoding (the ANSI code page on Windows,
/// UTF-8 elsewhere) into UTF-8. Empty when some bytes cannot be decoded.
[[nodiscard]] std::optional<std::string> default_encoding_to_utf8(std::string_view bytes);

} // namespace velkora::platform
