// Where the running program's executable lies.
#pragma once

#include <filesystem>

namespace velkora::platform {

/// Absolute path of the running executable. Throws Error when the OS cannot tell.
[[nodiscard]] std::filesystem::path executable_path();

/// The folder that holds the running executable.
[[nodiscard]] inline std::filesystem::path executable_dir()
{
    return executable_path().parent_path();
}

} // namespace velkora::platform
