/*
 * Finds a named function in a shared library on Linux. The handle is not closed here, so the
 * returned pointer stays usable while the program runs.
 */
#include "common/error.h"
#include "platform/loadable_module.h"

#include <dlfcn.h>
#include <string>

namespace velkora::platform {

void* load_module_function(const std::filesystem::path& library, const char* name)
{
    // Local: the library's symbols never stand in for the program's own.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw Error("cannot load " + library.string() + ": " + (reason ? reason : "unknown"));
    }
    void* function = dlsym(handle, name);
    if (function == nullptr) {
        throw Error(library.string() + " has no function " + name);
    }
    return function;
}

// Left empty on Linux, where nothing is changed.
void restrict_library_search() noexcept {}

} // namespace velkora::platform
