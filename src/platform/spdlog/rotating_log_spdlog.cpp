// The bounded log file on spdlog's rotating file sink. The lines arrive formatted (time and
// terminal included), so the sink writes them as they are.
#include "common/error.h"
#include "platform/rotating_log.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <string>

namespace velkora::platform {
namespace {

class SpdlogRotatingLog final : public RotatingLog
{
public:
    SpdlogRotatingLog(const std::filesystem::path& path, std::size_t max_bytes, std::size_t backups)
        : sink_(path.string(), max_bytes, backups, false)
    {
        sink_.set_pattern("%v");
    }

    void write_line(std::string_view line) noexcept override
    {
        try {
            const spdlog::details::log_msg message(spdlog::source_loc{}, "", spdlog::level::info,
                                                   spdlog::string_view_t(line.data(), line.size()));
            sink_.log(message);
            sink_.flush();
        } catch (...) {
            // A full disk or a folder removed under us: the line is lost, the sync goes on.
        }
    }

private:
    // The caller (the diagnostics lock) already serialises the writes.
    spdlog::sinks::rotating_file_sink<spdlog::details::null_mutex> sink_;
};

} // namespace

std::unique_ptr<RotatingLog> open_rotating_log(const std::filesystem::path& path,
                                               std::size_t max_bytes, std::size_t backups)
{
    try {
        std::filesystem::create_directories(path.parent_path());
        return std::make_unique<SpdlogRotatingLog>(path, max_bytes, backups);
    } catch (const std::exception& e) {
        throw Error("cannot open the log file " + path.string() + ": " + e.what());
    }
}

} // namespace velkora::platform
