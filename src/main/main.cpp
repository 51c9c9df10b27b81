// Program entry: the only place that chooses what a start does, by its command line.
#include "main/command_line.h"
#include "main/headless_run.h"
#include "main/network_commands.h"
#include "platform/loadable_module.h"
#include "run_context/run_context.h"

#include <iostream>

#ifdef VELKORA_WITH_WINDOW
#include "main/window_loader.h"
#include "main/window_session.h"
#else
#include <cstdio>
#endif

// Parses the command line and hands it to one runner per mode, returning that runner's status as
// the process's exit code. A command line that does not parse is answered by refuse_command_line
// before any mode runs. Only the window mode falls past the switch: a build with the window first
// checks for a graphical session and then loads the window, while a build without it prints a hint
// and ends.
int main(int argc, char** argv)
{
    // Before anything loads a library by name.
    velkora::platform::restrict_library_search();
    // The span covers every argument including argv[0]; argc is never negative in a hosted
    // program, so the cast keeps the count.
    const std::span<char* const> arguments(argv, static_cast<std::size_t>(argc));
    const auto parsed = velkora::parse_command_line(arguments);
    if (const auto* refused = std::get_if<velkora::CommandLineError>(&parsed)) {
        return velkora::refuse_command_line(*refused, arguments);
    }
    const auto& command = std::get<velkora::CommandLine>(parsed);
    switch (command.mode) {
    case velkora::RunMode::headless:
        return velkora::run_headless(command.headless);
    case velkora::RunMode::version:
        return velkora::print_version();
    case velkora::RunMode::watch:
        return velkora::run_watch_mode();
    case velkora::RunMode::status:
        // Only whether --json is present matters here.
        return velkora::run_status_mode(command.has("--json"));
    case velkora::RunMode::help:
        return velkora::print_help();
    case velkora::RunMode::find_terminals:
        // The --port text becomes the optional port; run_find_terminals falls back to 4370 when it
        // is empty.
        return velkora::run_find_terminals(command.values("--find-terminals"),
                                           velkora::port_number(command.value("--port")),
                                           velkora::program_run_context(), std::cout, std::cerr);
    case velkora::RunMode::find_moved:
        // Any value other than exactly "on" turns the setting off.
        return velkora::run_find_moved(command.value("--find-moved") == "on",
                                       velkora::program_run_context(), std::cout, std::cerr);
    // Breaks out so that the build-dependent code below decides what the window mode does.
    case velkora::RunMode::window:
        break;
    }
#ifdef VELKORA_WITH_WINDOW
    // Without a session the toolkit would end the program with an abort instead of a reason.
    if (const auto missing = velkora::missing_window_session()) {
        // std::endl flushes, so the reason is out before the exit status.
        std::cerr << *missing << std::endl;
        return 1;
    }
    return velkora::open_window(argc, argv, velkora::program_run_context());
#else
    // A bare start of a build without the window ends with 0 after this hint.
    std::puts("This build has no window: start it with --device-id <id> to sync one terminal.");
    return 0;
#endif
}
