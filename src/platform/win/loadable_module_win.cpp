#include "common/error.h"
#include "platform/loadable_module.h"

#include <windows.h>
#include <string>

namespace velkora::platform {

void* load_module_function(const std::filesystem::path& library, const char* name)
{
    // With a full path, the altered search order looks for the library's own DLLs in its
    // folder first.
    HMODULE handle = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        throw Error("cannot load " + library.string() + ": error " +
                    std::to_string(GetLastError()));
    }
    FARPROC function = GetProcAddress(handle, name);
    if (function == nullptr) {
        throw Error(library.string() + " has no function " + name);
    }
    return reinterpret_cast<void*>(function);
}

} // namespace velkora::platform
