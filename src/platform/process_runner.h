// Starting a child program and awaiting its exit status. Arguments go to the program one by
// one; no command interpreter sits in between.
#pragma once

#include "common/error.h"

#include <optional>
#include <string>
#include <vector>

namespace velkora::platform {

/// What becomes of the child's standard output and error output.
enum class ChildOutput
{
    inherit, ///< both go to this process's own standard output and error output
    discard, ///< both are thrown away
    capture, ///< both are read into ProcessResult, each on its own
};

/// One run of a program.
struct ProcessRequest
{
    /// UTF-8. A bare name is looked up the OS's way (PATH on Linux; on Windows the
    /// application's folder first, then the system folders and PATH).
    std::string program;
    std::vector<std::string> arguments; ///< UTF-8, passed exactly as given
    ChildOutput output = ChildOutput::inherit;
    /// Text written to the child's standard input, which is then closed. Without it the
    /// child reads from an empty input, so it can never wait for an answer.
    std::optional<std::string> input;
};

/// How a run ended.
struct ProcessResult
{
    long long exit_status = 0;
    std::string standard_output; ///< only with ChildOutput::capture
    std::string error_output;    ///< only with ChildOutput::capture
};

/// The program could not be started at all (for example, it does not exist).
class ProcessStartError : public Error
{
public:
    using Error::Error;
};

/// Runs the program with the window of a console program hidden (Windows) and waits for it
/// to end. Throws ProcessStartError when it cannot be started, and Error when waiting for
/// it fails or it is ended by a signal.
[[nodiscard]] ProcessResult run_process(const ProcessRequest& request);

} // namespace velkora::platform
