// Builds without spdlog keep their log with the writer of our own.
#include "platform/rotating_log.h"

namespace velkora::platform {

std::unique_ptr<RotatingLog> open_rotating_log(const std::filesystem::path& path,
                                               std::size_t max_bytes, std::size_t backups)
{
    return open_plain_rotating_log(path, max_bytes, backups);
}

} // namespace velkora::platform
