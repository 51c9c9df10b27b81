// The identity under which the taskbar groups the window (Windows); nothing elsewhere.
#pragma once

#include <string_view>

namespace velkora::platform {

/// Gives the process an explicit application identity. Failures are ignored.
void set_app_identity(std::string_view identity) noexcept;

} // namespace velkora::platform
