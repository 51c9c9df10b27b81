/*
 * Runs helper programs for the schedulers and turns a nonzero exit into an Error. The message
 * names the program, its first argument, the exit status and the first non-blank line of its error
 * output.
 */
#include "platform/common/scheduler_support.h"

#include <type_traits>

namespace velkora::platform {
namespace {

std::string first_line(const std::string& text)
{
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return {};
    }
    // Example: "\n  bad option\nusage" gives "bad option".
    const auto end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

std::string path_text(const std::filesystem::path& path)
{
    // Where paths are held as char, their bytes pass unchanged. Elsewhere, the UTF-8 form is
    // copied byte for byte into a std::string.
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        return path.string();
    } else {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }
}

void check_exit_status(const ProcessRequest& request, const ProcessResult& result)
{
    if (result.exit_status != 0) {
        std::string text = request.program;
        if (!request.arguments.empty()) {
            text += " " + request.arguments.front();
        }
        text += " exited with status " + std::to_string(result.exit_status);
        if (const std::string detail = first_line(result.error_output); !detail.empty()) {
            text += ": " + detail;
        }
        throw Error(text);
    }
}

ProcessResult run_checked(const ProcessRequest& request)
{
    ProcessResult result = run_process(request);
    check_exit_status(request, result);
    return result;
}

} // namespace velkora::platform
