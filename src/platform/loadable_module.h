// Loading a shared library at run time and finding a function in it.
#pragma once

#include <filesystem>

namespace velkora::platform {

/// Loads the shared library at `library` (once per process; it stays loaded) and gives the
/// address of its exported function `name`. Throws Error, naming the library and the loader's
/// reason, when either cannot be found. The library's own dependencies are looked for in its
/// folder first, then in the folders restrict_library_search leaves.
[[nodiscard]] void* load_module_function(const std::filesystem::path& library, const char* name);

/// Makes every later load of a library by name look only in the program's own folder and the
/// system's, never in the working folder or PATH (Windows; nothing to do on Linux, whose
/// loader never looks in the working folder). The program calls it first thing at start.
void restrict_library_search() noexcept;

} // namespace velkora::platform
