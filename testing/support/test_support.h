// Helpers shared by tests: diagnostic lines captured while an object lives, a temporary
// folder removed with it, and the contents of a file. The doubles of the seams are in
// seam_doubles.h.
#pragma once

#include "common/diagnostics.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velkora::testing_support {

/// Collects every diagnostic line written while it lives (from any thread).
class CapturedLines
{
public:
    CapturedLines();
    [[nodiscard]] std::vector<std::string> lines() const;
    /// Whether some line equals `line` exactly.
    [[nodiscard]] bool contains(const std::string& line) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    DiagnosticCapture capture_;
};

/// A fresh folder under the system's temporary folder, named after `name`, removed with
/// everything in it on destruction.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const std::string& name);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    /// Writes `text` to `relative` (making its folders) and returns the full path.
    std::filesystem::path write(const std::filesystem::path& relative,
                                const std::string& text) const;
    /// Writes a /bin/sh script with `body` after the #! line, executable by its owner.
    std::filesystem::path write_script(const std::filesystem::path& relative,
                                       const std::string& body) const;
    /// The bytes of `relative`; empty when it cannot be read.
    [[nodiscard]] std::string read(const std::filesystem::path& relative) const;

private:
    std::filesystem::path path_;
};

/// The bytes of the file at `path`; empty when it cannot be read.
[[nodiscard]] std::string file_text(const std::filesystem::path& path);

/// Whether `text` is plain lines: valid UTF-8 whose only control characters are the line feeds
/// that end its lines (no ESC, BEL, DEL, carriage return, tab, nor a C1 control).
[[nodiscard]] bool plain_lines(const std::string& text);

} // namespace velkora::testing_support
