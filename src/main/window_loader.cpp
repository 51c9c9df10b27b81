#include "main/window_loader.h"

#include "platform/executable.h"
#include "platform/loadable_module.h"

#include <cstdio>
#include <exception>

namespace velkora {

int open_window(int argc, char** argv)
{
    using WindowEntry = int (*)(int, char**);
    WindowEntry run = nullptr;
    try {
        const auto module = platform::executable_dir() / VELKORA_WINDOW_MODULE;
        run = reinterpret_cast<WindowEntry>(
            platform::load_module_function(module, "velkora_run_window"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The window cannot be opened: %s\n", e.what());
        return 1;
    }
    return run(argc, argv);
}

} // namespace velkora
