// Replacing a whole file so that a reader sees either the old content or the new, never half.
#pragma once

#include <filesystem>
#include <string_view>

namespace velkora::platform {

/// The platform's line ending for text files ("\r\n" on Windows, "\n" elsewhere).
[[nodiscard]] std::string_view text_line_ending();

/// Writes `content` to a temporary file in the same folder and renames it over `path`.
/// On Linux the new file is readable and writable by its owner only. Throws Error; on failure
/// the old file is left as it was.
void replace_file_atomically(const std::filesystem::path& path, std::string_view content);

} // namespace velkora::platform
