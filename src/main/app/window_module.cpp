// The entry the program looks up after loading the window module.
#include "main/app/run_window.h"

#ifdef _WIN32
#define VELKORA_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define VELKORA_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

VELKORA_MODULE_ENTRY int velkora_run_window(int argc, char** argv)
{
    return velkora::run_window(argc, argv);
}
