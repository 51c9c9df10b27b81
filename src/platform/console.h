// Hiding the console window of the headless run (Windows); nothing elsewhere.
#pragma once

namespace velkora::platform {

/// Hides the process's console window if it has one. Never fails.
void hide_console() noexcept;

} // namespace velkora::platform
