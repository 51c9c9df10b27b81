// What the Windows transport's failure says, for tests that compare the text.
#pragma once

#include "api_service/http_transport.h"
#include "common/error.h"

#include <string>

namespace velkora::http {

/// The text of the error that send(request) throws, or "no failure" when it answers.
inline std::string failure_of(const Request& request)
{
    try {
        (void)send(request);
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace velkora::http
