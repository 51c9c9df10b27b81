// The entry the program looks up after loading the window module.
#include "main/app/run_window.h"
#include "run_context/run_context.h"

#ifdef _WIN32
#define VELKORA_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define VELKORA_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

// `context` is the program's, made by the same build as this module.
VELKORA_MODULE_ENTRY int velkora_run_window(int argc, char** argv,
                                            const velkora::RunContext* context)
{
    return velkora::run_window(argc, argv, *context);
}
