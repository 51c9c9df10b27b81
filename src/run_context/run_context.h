// What one run of the program works with, made where the run starts (the headless run, the
// window) and handed down by const reference to the sync, Auto Sync, the operator's actions, the
// run records and the reading of config.json. Nothing of it is kept process-wide.
#pragma once

#include "api_service/api_service.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace velkora {

namespace platform {
class TaskScheduler;
}

/// Gives the current time; the sync measures its window of days by it.
using Clock = std::function<std::chrono::system_clock::time_point()>;

/// Gives the path of the program that scheduled tasks start.
using ExecutablePathSource = std::function<std::filesystem::path()>;

/// How long a sync waits while another sync, in this process or another, holds the terminal.
constexpr std::chrono::milliseconds default_terminal_lock_wait = std::chrono::minutes(2);

/// One run's surroundings. The parts left empty are the system's: the computer's clock, the
/// OS's task scheduler, the running executable. Those are looked up by the code that uses them,
/// so a context handed to the window module carries data only.
struct RunContext
{
    /// The folder of config.json; state/, logs/ and locks/ lie in it. Empty: the run keeps no
    /// files of its own (no state, no log file, no terminal locks), as tests of the sync alone
    /// want.
    std::filesystem::path data_folder{};
    /// Where the service is when config.json does not say (its `service_url` and `ca_file`).
    ServiceLocation service = APIService::default_location();
    /// The scheduler of Auto Sync's tasks.
    std::shared_ptr<platform::TaskScheduler> scheduler{};
    /// The clock of the sync's window.
    Clock clock{};
    /// How long a sync waits for a terminal held by another sync.
    std::chrono::milliseconds lock_wait = default_terminal_lock_wait;
    /// The program that scheduled tasks start.
    ExecutablePathSource executable_path{};
    /// Whether a sync that cannot reach a terminal whose serial number it knows may look for it
    /// on the terminal's /24 network: always for a sync the operator started in the window,
    /// for scheduled runs only when config.json's `find_moved_terminals` is on.
    bool look_for_moved_terminals = false;

    /// config.json in the data folder.
    [[nodiscard]] std::filesystem::path config_file() const;
    /// The terminals' state files: state/ in the data folder; empty without a data folder.
    [[nodiscard]] std::filesystem::path state_folder() const;
    /// The log file: logs/velkora.log in the data folder; empty without a data folder.
    [[nodiscard]] std::filesystem::path log_file() const;
    /// The per-terminal lock files: locks/ in the data folder; empty without a data folder.
    [[nodiscard]] std::filesystem::path lock_folder() const;

    /// The clock's time, or the computer's.
    [[nodiscard]] std::chrono::system_clock::time_point now() const;
    /// The scheduler, or the OS's.
    [[nodiscard]] std::shared_ptr<platform::TaskScheduler> task_scheduler() const;
    /// The program to schedule: the source's, or the running executable's path (refused when no
    /// executable file is there any more). Throws Error.
    [[nodiscard]] std::filesystem::path program_to_schedule() const;
};

/// The context of the running program: its data folder by the rule of platform/data_folder.h,
/// and the system's parts.
[[nodiscard]] RunContext program_run_context();

} // namespace velkora
