// A bounded log file: lines are appended to one file, which is rotated when it grows past a
// size, keeping a fixed number of older files (name.1.log, name.2.log, ...).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace velkora::platform {

class RotatingLog
{
public:
    virtual ~RotatingLog() = default;
    /// Appends one line (a line ending is added) and flushes it. Never throws: a line that
    /// cannot be written is lost.
    virtual void write_line(std::string_view line) noexcept = 0;
};

/// Opens `path` for appending (creating its folder), rotating it at `max_bytes` and keeping
/// `backups` older files beside it. Throws Error when the file cannot be opened.
[[nodiscard]] std::unique_ptr<RotatingLog>
open_rotating_log(const std::filesystem::path& path, std::size_t max_bytes, std::size_t backups);

/// The same on a small writer of our own, without a logging library: what open_rotating_log
/// is in builds that have no spdlog.
[[nodiscard]] std::unique_ptr<RotatingLog>
open_plain_rotating_log(const std::filesystem::path& path, std::size_t max_bytes,
                        std::size_t backups);

} // namespace velkora::platform
