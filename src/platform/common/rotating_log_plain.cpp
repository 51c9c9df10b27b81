// The bounded log file without a logging library, for builds that have none (the mingw cross
// build): the same names and rotation as the spdlog sink. Built everywhere, so that Linux tests
// cover it too.
#include "common/error.h"
#include "platform/rotating_log.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace velkora::platform {
namespace {

// name.log -> name.{index}.log, as spdlog names its older files.
std::filesystem::path numbered(const std::filesystem::path& path, std::size_t index)
{
    // Index 0 is the live file, which lets rotate move it to name.1.log with the same formula.
    if (index == 0) {
        return path;
    }
    // Example: logs/app.log with index 2 gives logs/app.2.log.
    auto name = path.stem().string() + "." + std::to_string(index) + path.extension().string();
    return path.parent_path() / name;
}

class PlainRotatingLog final : public RotatingLog
{
public:
    PlainRotatingLog(std::filesystem::path path, std::size_t max_bytes, std::size_t backups)
        : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups)
    {
        // open leaves file_ null instead of throwing, because rotate reuses it; only the
        // constructor treats that as fatal.
        open();
        if (file_ == nullptr) {
            throw Error("cannot open the log file " + path_.string());
        }
    }

    ~PlainRotatingLog() override
    {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    PlainRotatingLog(const PlainRotatingLog&) = delete;
    PlainRotatingLog& operator=(const PlainRotatingLog&) = delete;

    void write_line(std::string_view line) noexcept override
    {
        try {
            std::string text(line);
            text += '\n';
            // Rotation happens before a line that would pass max_bytes, so a line is never split
            // across files. For example, with a limit of 100, a size of 90 and a 15-byte line, the
            // file rotates first. An empty file is never rotated, so an oversized line is still
            // written.
            if (size_ + text.size() > max_bytes_ && size_ > 0) {
                rotate();
            }
            // This covers a reopen in rotate that failed: the line is dropped, because write_line
            // must not throw.
            if (file_ == nullptr) {
                return;
            }
            if (std::fwrite(text.data(), 1, text.size(), file_) == text.size()) {
                size_ += text.size();
            }
            std::fflush(file_);
        } catch (...) {
        }
    }

private:
    void open()
    {
#ifdef _WIN32
        file_ = ::_wfopen(path_.c_str(), L"ab"); // the wide form keeps any folder name intact
#else
        file_ = std::fopen(path_.c_str(), "ab");
#endif
        std::error_code error;
        // The size is taken from disk, so a log left by earlier runs counts toward the limit.
        const auto size = std::filesystem::file_size(path_, error);
        size_ = error ? 0 : static_cast<std::size_t>(size);
    }

    void rotate()
    {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        std::error_code ignored;
        // Works from the oldest backup down. With 2 backups, name.2 is removed and name.1 becomes
        // name.2, then name.log becomes name.1. Errors for missing files are ignored.
        for (std::size_t index = backups_; index > 0; --index) {
            std::filesystem::remove(numbered(path_, index), ignored);
            std::filesystem::rename(numbered(path_, index - 1), numbered(path_, index), ignored);
        }
        open();
    }

    std::filesystem::path path_;
    std::size_t max_bytes_;
    std::size_t backups_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace

std::unique_ptr<RotatingLog> open_plain_rotating_log(const std::filesystem::path& path,
                                                     std::size_t max_bytes, std::size_t backups)
{
    std::error_code error;
    // A failure here is not reported; the constructor's open then throws instead.
    std::filesystem::create_directories(path.parent_path(), error);
    return std::make_unique<PlainRotatingLog>(path, max_bytes, backups);
}

} // namespace velkora::platform
