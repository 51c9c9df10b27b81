// Whether the window can open here: on Linux the toolkit needs a display or a Wayland session
// (or a platform named for it), and without one it aborts the program.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkora {

/// Gives an environment variable's value; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The process's own environment.
[[nodiscard]] std::optional<std::string> process_environment(const char* name);

/// Nothing when the window can open; otherwise the line to print, which says how to sync
/// without a window. On Linux a session is a non-empty DISPLAY or WAYLAND_DISPLAY, or a
/// platform chosen through a non-empty QT_QPA_PLATFORM; on Windows there always is one.
[[nodiscard]] std::optional<std::string>
missing_window_session(const EnvironmentLookup& environment = process_environment);

} // namespace velkora
