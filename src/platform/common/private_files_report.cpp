/*
 * Reports the files and folders the program declines to use. It provides an exception that carries
 * the path and its problem, and a diagnostic line printed once per path. It also has a check
 * before writing that readies the folder and then the file, reporting and answering false at the
 * first problem.
 */
#include "common/diagnostics.h"
#include "platform/private_files.h"

#include <mutex>
#include <set>

namespace velkora::platform {
namespace {

std::string path_text(const std::filesystem::path& path)
{
    // u8string gives the UTF-8 form of the path on every system, and its bytes are copied as they
    // are.
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

} // namespace

UnsafeFileError::UnsafeFileError(std::filesystem::path path, std::string problem)
    : Error(path_text(path) + " is not used: " + problem), path_(std::move(path)),
      problem_(std::move(problem))
{
}

void report_left_alone(const std::filesystem::path& path, const std::string& problem)
{
    static std::mutex mutex;
    static std::set<std::filesystem::path> reported;
    {
        const std::lock_guard lock(mutex);
        // Only the first report for a path is printed; the line itself is written after the lock
        // is released.
        if (!reported.insert(path).second) {
            return;
        }
    }
    diagnostic_line(left_alone_text(path, problem));
}

std::string left_alone_text(const std::filesystem::path& path, const std::string& problem)
{
    return "Left alone: " + path_text(path) + " (" + problem + "); this run goes on without it.";
}

bool ready_to_write_private_file(const std::filesystem::path& file)
{
    const auto folder = file.parent_path();
    if (auto problem = secure_private_folder(folder); !problem.empty()) {
        report_left_alone(folder, problem);
        return false;
    }
    if (auto problem = private_file_problem(file); !problem.empty()) {
        report_left_alone(file, problem);
        return false;
    }
    return true;
}

} // namespace velkora::platform
