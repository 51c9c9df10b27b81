#include "common/error.h"
#include "platform/loadable_module.h"

#include <windows.h>
#include <string>

namespace velkora::platform {

void* load_module_function(const std::filesystem::path& library, const char* name)
{
    // The library's own DLLs come from its folder, then from the program's and the system's;
    // never from the working folder.
    HMODULE handle =
        LoadLibraryExW(library.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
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

void restrict_library_search() noexcept
{
    // A DLL planted in the folder the program was started in (a download folder, a share)
    // would otherwise be found by any later load by name, Qt's plug-ins and their helpers
    // among them.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace velkora::platform
