// Program entry: the only place that chooses between the window and the headless sync run.
#include "main/command_line.h"
#include "main/headless_run.h"
#include "platform/loadable_module.h"

#ifdef VELKORA_WITH_WINDOW
#include "main/window_loader.h"
#include "run_context/run_context.h"
#else
#include <cstdio>
#endif

int main(int argc, char** argv)
{
    // Before anything loads a library by name.
    velkora::platform::restrict_library_search();
    const std::span<char* const> arguments(argv, static_cast<std::size_t>(argc));
    switch (velkora::choose_mode(arguments)) {
    case velkora::RunMode::headless:
        return velkora::run_headless(arguments);
    case velkora::RunMode::version:
        return velkora::print_version();
    case velkora::RunMode::watch:
        return velkora::run_watch_mode();
    case velkora::RunMode::status:
        return velkora::run_status_mode(arguments);
    case velkora::RunMode::window:
        break;
    }
#ifdef VELKORA_WITH_WINDOW
    return velkora::open_window(argc, argv, velkora::program_run_context());
#else
    std::puts("This build has no window: start it with --device-id <id> to sync one terminal.");
    return 0;
#endif
}
