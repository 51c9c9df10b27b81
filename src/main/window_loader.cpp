/*
 * Finds the window's entry point in the module beside the executable and hands it argc, argv and
 * the context. A module or function that cannot be found is reported with status 1 before any
 * window code runs.
 */
#include "main/window_loader.h"

#include "platform/executable.h"
#include "platform/loadable_module.h"
#include "run_context/run_context.h"

#include <cstdio>
#include <exception>

namespace velkora {

int open_window(int argc, char** argv, const RunContext& context)
{
    using WindowEntry = int (*)(int, char**, const RunContext*);
    WindowEntry run = nullptr;
    try {
        const auto module = platform::executable_dir() / VELKORA_WINDOW_MODULE;
        run = reinterpret_cast<WindowEntry>(
            platform::load_module_function(module, "velkora_run_window"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The window cannot be opened: %s\n", e.what());
        return 1;
    }
    return run(argc, argv, &context);
}

} // namespace velkora
