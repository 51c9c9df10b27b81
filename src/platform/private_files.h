// The program's own files and folders beside config.json (logs/, state/, locks/ and what they
// hold), checked before use: anybody else able to plant a link or a file there could make the
// program write where it should not, or read something that never ends.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace velkora::platform {

/// Thrown when a file or folder of the program's own fails the check: the program leaves it
/// alone and goes on without it.
class UnsafeFileError : public Error
{
public:
    UnsafeFileError(std::filesystem::path path, std::string problem);
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const std::string& problem() const { return problem_; }

private:
    std::filesystem::path path_;
    std::string problem_;
};

/// Makes `folder` ready to hold the program's files, creating it (and its parents) when
/// missing, and gives why it is not fit, or empty text when it is. It must be a folder itself
/// (not a link) that belongs to the current user; on Linux a folder of the user's that others
/// may enter is closed to them (mode 0700) first. On Windows it must not be a reparse point.
[[nodiscard]] std::string secure_private_folder(const std::filesystem::path& folder);

/// Why the file at `path` is not fit to be opened by the program, or empty text when it is
/// or when there is none: it must be a regular file (not a link, not a FIFO or device) that
/// belongs to the current user (on Windows: not a reparse point).
[[nodiscard]] std::string private_file_problem(const std::filesystem::path& path);

#ifndef _WIN32
/// The check of private_file_problem on a file already open (Linux).
[[nodiscard]] std::string open_file_problem(int fd);
#endif

/// What reading a file of the program's own gave.
struct PrivateFileText
{
    std::optional<std::string> bytes; ///< the content; nothing when missing or refused
    std::string problem;              ///< why the file was refused; empty otherwise
};

/// Reads the file at `path` when it passes private_file_problem's check and holds at most
/// `max_bytes`, without following a link and without waiting on a FIFO.
[[nodiscard]] PrivateFileText read_private_file(const std::filesystem::path& path,
                                                std::size_t max_bytes);

/// Readies the folder of `file` (secure_private_folder) and checks `file` itself
/// (private_file_problem) before the program writes it: false when either fails, which is said
/// once (report_left_alone).
[[nodiscard]] bool ready_to_write_private_file(const std::filesystem::path& file);

/// Writes the diagnostic line that says `path` is left alone because of `problem`, once per
/// path for the life of the process.
void report_left_alone(const std::filesystem::path& path, const std::string& problem);

/// The text of report_left_alone's line: "Left alone: {path} ({problem}); this run goes on
/// without it."
[[nodiscard]] std::string left_alone_text(const std::filesystem::path& path,
                                          const std::string& problem);

} // namespace velkora::platform
