#include "platform/cron_daemon.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velkora::platform {
namespace {

// Debian's and cronie's daemon, busybox's and dcron's crond, and fcron.
constexpr std::array<std::string_view, 3> daemon_names = {"cron", "crond", "fcron"};

constexpr std::array<std::string_view, 4> pid_files = {"run/crond.pid", "var/run/crond.pid",
                                                       "run/cron.pid", "var/run/cron.pid"};

std::string first_line_of(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool daemon_in_process_table(const std::filesystem::path& proc)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(proc, error);
    if (error) {
        return false;
    }
    for (const auto& entry : entries) {
        if (!all_digits(entry.path().filename().native())) {
            continue;
        }
        // A process may end between the listing and the read; its name then reads empty.
        const std::string name = first_line_of(entry.path() / "comm");
        for (const auto daemon : daemon_names) {
            if (name == daemon) {
                return true;
            }
        }
    }
    return false;
}

bool process_lives(pid_t pid)
{
    // EPERM: the process exists but belongs to someone else (the daemon runs as root).
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool daemon_in_pid_file(const std::filesystem::path& root)
{
    for (const auto relative : pid_files) {
        const std::string text = first_line_of(root / relative);
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (error == std::errc{} && end == text.data() + text.size() && process_lives(pid)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool cron_daemon_running(const std::filesystem::path& root)
{
    return daemon_in_process_table(root / "proc") || daemon_in_pid_file(root);
}

} // namespace velkora::platform
