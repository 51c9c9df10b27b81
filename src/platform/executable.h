// Where the running program's executable lies.
#pragma once

#include <filesystem>

namespace velkora::platform {

/// Absolute path of the running executable: where it was started from, also after the file
/// there was replaced or removed while the program runs. Throws Error when the OS cannot tell.
[[nodiscard]] std::filesystem::path executable_path();

/// executable_path() for starting the program again later (a scheduled task): throws Error
/// when no executable file is at that path any more (the program was removed while it ran).
[[nodiscard]] std::filesystem::path executable_path_to_start();

/// The folder that holds the running executable.
[[nodiscard]] inline std::filesystem::path executable_dir()
{
    return executable_path().parent_path();
}

} // namespace velkora::platform
