/*
 * Implements the shared test helpers: a line collector guarded by a mutex and fed by the
 * diagnostics capture, a temporary folder made under a fresh name and removed with its contents,
 * whole-file reading, and a check that text is plain UTF-8 lines.
 */
#include "test_support.h"

#include "common/utf8.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace velkora::testing_support {

// The lambda locks mutex_ and appends to lines_; both are declared before capture_, so they exist
// before the capture starts and outlive it when the object is destroyed.
CapturedLines::CapturedLines()
    : capture_([this](std::string_view line) {
          const std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
      })
{
}

std::vector<std::string> CapturedLines::lines() const
{
    const std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // writing.
    return lines_;
}

bool CapturedLines::contains(const std::string& line) const
{
    const std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

TemporaryFolder::TemporaryFolder(const std::string& name)
{
    // The shared counter keeps names within one process apart even if random_device repeats;
    // create_directory returns false for a taken name and throws on other errors.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    // A name that some other folder already has is passed over: the folder is new.
    do {
        path_ = base / (name + "-" + std::to_string(random()) + "-" + std::to_string(counter++));
    } while (!std::filesystem::create_directory(path_));
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // Errors are swallowed so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryFolder::write(const std::filesystem::path& relative,
                                             const std::string& text) const
{
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::filesystem::path TemporaryFolder::write_script(const std::filesystem::path& relative,
                                                    const std::string& body) const
{
    const auto file = write(relative, "#!/bin/sh\n" + body);
    // Replaces all permission bits: read, write and execute for the owner, none for group or
    // others.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
}

std::string TemporaryFolder::read(const std::filesystem::path& relative) const
{
    return file_text(path_ / relative);
}

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool plain_lines(const std::string& text)
{
    // Text that valid_utf8 gives back changed is not valid UTF-8.
    if (valid_utf8(text) != text) {
        return false;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // In valid UTF-8, 0xC2 leads a two-byte sequence; up to 0x9F after it is a C1 control.
        const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) {
            return false;
        }
    }
    return true;
}

} // namespace velkora::testing_support
