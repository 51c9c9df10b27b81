// Hiding the console of the headless run, also in a process that has none (started detached,
// or by the Task Scheduler without a window station). A program of its own, as it gives its
// console away.
#include "platform/console.h"

#include <windows.h>
#include <gtest/gtest.h>

namespace velkora::platform {
namespace {

TEST(HideConsole, IsHarmlessWithOrWithoutAConsole)
{
    hide_console(); // under wine GetConsoleWindow() is NULL even here: the guard is what runs
    if (HWND window = GetConsoleWindow(); window != nullptr) {
        EXPECT_FALSE(IsWindowVisible(window));
    }

    FreeConsole();
    ASSERT_EQ(GetConsoleWindow(), nullptr);
    hide_console();
    hide_console();
}

} // namespace
} // namespace velkora::platform
