#include "platform/app_identity.h"
#include "platform/console.h"

namespace velkora::platform {

// A Linux process started by cron has no console window, and one started from a terminal
// keeps it: there is nothing to hide.
void hide_console() noexcept {}

// Desktop environments group windows by the desktop file, not by a per-process identity.
void set_app_identity(std::string_view) noexcept {}

} // namespace velkora::platform
