// Loading a shared library at run time and finding a function in it.
#pragma once

#include <filesystem>

namespace velkora::platform {

/// Loads the shared library at `library` (once per process; it stays loaded) and gives the
/// address of its exported function `name`. Throws Error, naming the library and the loader's
/// reason, when either cannot be found. The library's own dependencies are looked for in its
/// folder first.
[[nodiscard]] void* load_module_function(const std::filesystem::path& library, const char* name);

} // namespace velkora::platform
