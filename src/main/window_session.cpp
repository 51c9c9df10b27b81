/*
 * Decides from environment variables whether a graphical session exists; the lookup is passed in,
 * so the decision can be checked without the real environment.
 */
#include "main/window_session.h"

#include <cstdlib>

namespace velkora {

std::optional<std::string> process_environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::optional<std::string> missing_window_session(const EnvironmentLookup& environment)
{
#ifdef _WIN32
    (void)environment;
    return std::nullopt;
#else
    // One non-empty variable of the three is enough; a variable that is set but empty counts as
    // unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const auto value = environment(name);
        if (value && !value->empty()) {
            return std::nullopt;
        }
    }
    return "velkora: the window needs a graphical session, and none was found (DISPLAY and "
           "WAYLAND_DISPLAY are not set). To sync without a window: velkora --device-id N";
#endif
}

} // namespace velkora
