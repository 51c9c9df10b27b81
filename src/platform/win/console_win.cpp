#include "platform/app_identity.h"
#include "platform/console.h"

#include <windows.h>
#include <shobjidl.h>
#include <string>

namespace velkora::platform {

void hide_console() noexcept
{
    // A process started without a console (or under some emulators) has no window to hide.
    if (HWND window = GetConsoleWindow(); window != nullptr) {
        ShowWindow(window, SW_HIDE);
    }
}

void set_app_identity(std::string_view identity) noexcept
{
    const std::wstring wide(identity.begin(), identity.end());
    SetCurrentProcessExplicitAppUserModelID(wide.c_str());
}

} // namespace velkora::platform
