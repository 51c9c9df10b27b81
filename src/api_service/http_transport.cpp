// The parts of the HTTPS exchange that every operating system shares.
#include "api_service/http_transport.h"

namespace velkora::http {

std::string describe_duration(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + " s";
    }
    return std::to_string(duration.count()) + " ms";
}

} // namespace velkora::http
