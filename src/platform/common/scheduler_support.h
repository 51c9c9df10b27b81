// Helpers shared by the scheduler backends.
#pragma once

#include "platform/process_runner.h"

#include <filesystem>
#include <string>

namespace velkora::platform {

/// The path as UTF-8 text on Windows, and as its own bytes elsewhere.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

/// Throws Error naming the program, its first argument and the exit status when that is
/// not 0, followed by the first line of any captured error output.
void check_exit_status(const ProcessRequest& request, const ProcessResult& result);

/// Runs the request and checks its exit status as above.
ProcessResult run_checked(const ProcessRequest& request);

} // namespace velkora::platform
