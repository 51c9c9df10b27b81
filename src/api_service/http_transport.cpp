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

std::string describe_deadline(const Request& request, bool connected)
{
    return (connected ? "no answer from " : "cannot reach ") + request.url +
           ": not complete after " + describe_duration(request.deadline) +
           ", the most a request may take";
}

} // namespace velkora::http
