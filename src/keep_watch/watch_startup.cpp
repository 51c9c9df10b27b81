/*
 * Carries out the Keep Watch switch: the scheduler's watch task, the Linux autostart desktop
 * entry, the keep_watch flag in the configuration, and starting the watcher right away. Switching
 * on creates the task first, then the autostart entry, and removes the task again if the entry
 * cannot be written, before the flag is set. A watcher that fails to start is only reported.
 * Switching off sets the flag first, then removes the task and the entry with only diagnostic
 * lines on failure, and finally asks the running watcher to stop.
 */
#include "keep_watch/watch_startup.h"

#include "common/diagnostics.h"
#include "common/error.h"
#include "keep_watch/keep_watch.h"
#include "main/config_file.h"
#include "platform/atomic_file.h"
#include "platform/data_folder.h"
#include "platform/private_files.h"
#include "platform/process_runner.h"
#include "platform/task_scheduler.h"

#include <system_error>

namespace velkora::watch {
namespace {

namespace fs = std::filesystem;

constexpr const char* keep_watch_key = "keep_watch";

std::string path_text(const fs::path& path)
{
    // The UTF-8 form of the path, copied into a std::string so it can join messages and file
    // contents.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// An empty folder (Windows, or no configuration folder known) means there is no entry to remove.
void remove_autostart(const fs::path& autostart)
{
    if (autostart.empty()) {
        return;
    }
    std::error_code error;
    const fs::path entry = autostart / autostart_file_name;
    // Only our own regular file goes; a link there is removed as a link, never followed.
    const auto status = fs::symlink_status(entry, error);
    // A missing entry, or one whose status cannot be read, is left without a message.
    if (error || !fs::exists(status)) {
        return;
    }
    if (!fs::remove(entry, error) || error) {
        diagnostic_line("Cannot remove " + path_text(entry) + ": " + error.message());
    }
}

void write_autostart(const fs::path& autostart, const fs::path& program)
{
    const std::string entry = autostart_entry(path_text(program));
    std::error_code error;
    fs::create_directories(autostart, error);
    if (error) {
        throw Error("cannot make the autostart folder " + path_text(autostart) + ": " +
                    error.message());
    }
    const fs::path file = autostart / autostart_file_name;
    // A non-empty problem from private_file_problem means the file is not to be overwritten, so
    // the function refuses instead of replacing it.
    if (const std::string problem = platform::private_file_problem(file); !problem.empty()) {
        throw Error("the autostart entry " + path_text(file) + " is left alone: " + problem);
    }
    // The entry is replaced as a whole, so a reader never sees a half-written file.
    platform::replace_file_atomically(file, entry);
}

} // namespace

fs::path autostart_folder()
{
#ifdef _WIN32
    return {};
#else
    const auto folder = platform::user_config_folder();
    // The parent of the program's configuration folder: for example, a folder
    // /home/u/.config/velkora gives /home/u/.config/autostart.
    return folder ? folder->parent_path() / "autostart" : fs::path();
#endif
}

std::string autostart_entry(std::string_view program_path)
{
    // Only absolute paths are accepted, because the entry is run without this process's working
    // folder.
    if (program_path.empty() || program_path.front() != '/') {
        throw Error("the program's path must be absolute to start at logon: " +
                    std::string(program_path));
    }
    for (const char c : program_path) {
        // The Exec key expands '%' codes and gives '"', '`', '$' and '\\' meanings of their own
        // inside quotes; a line break would end the key.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '`' || c == '$' ||
            c == '\\' || c == '%') {
            throw Error("the program's path holds a character an autostart entry cannot carry: " +
                        std::string(program_path));
        }
    }
    // For /opt/v/app the key reads Exec="/opt/v/app" --watch.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velkora Keep Watch\n"
           "Comment=Tells when the automatic syncs of the terminals stop\n"
           "Exec=\"" +
           std::string(program_path) +
           "\" --watch\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool keep_watch_switched_on(const RunContext& context)
{
    return config::read_flag(context, keep_watch_key);
}

void start_watcher_process(const fs::path& program)
{
#ifdef _WIN32
    (void)program;
    // On Windows the watcher starts by running the scheduled task now, so it needs the task
    // created beforehand.
    const auto result = platform::run_process(
        {"schtasks", {"/run", "/tn", watch_task_name}, platform::ChildOutput::discard, {}});
    if (result.exit_status != 0) {
        throw Error("schtasks /run exited with status " + std::to_string(result.exit_status));
    }
#else
    // The shell starts the watcher in the background and ends at once: the watcher is nobody's
    // child to wait for, and the program's path reaches it as an argument, never as shell text.
    const auto result = platform::run_process(
        {"/bin/sh",
         {"-c", "\"$0\" --watch </dev/null >/dev/null 2>&1 &", path_text(program)},
         platform::ChildOutput::discard,
         {}});
    // The shell returns as soon as it has backgrounded the watcher, so status 0 only says the
    // shell ran, not that the watcher keeps running.
    if (result.exit_status != 0) {
        throw Error("/bin/sh exited with status " + std::to_string(result.exit_status));
    }
#endif
}

void switch_keep_watch_on(const RunContext& context, const fs::path& autostart,
                          const WatcherStart& start)
{
    const fs::path program = context.program_to_schedule();
    const auto scheduler = context.task_scheduler();
    // The task comes first, and a failure here throws before anything else has been written.
    scheduler->create_watch_task(watch_task_name, program);
    if (!autostart.empty()) {
        try {
            write_autostart(autostart, program);
        } catch (...) {
            // The rollback's own failure is swallowed so that the autostart error is the one that
            // reaches the caller.
            try {
                scheduler->remove(watch_task_name);
            } catch (const std::exception&) {
            }
            throw;
        }
    }
    // The flag is set only once the task and the entry both exist.
    config::update_config_file(context, keep_watch_key, true);
    try {
        start(program);
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Cannot start the watcher now: ") + e.what());
    }
}

void switch_keep_watch_off(const RunContext& context, const fs::path& autostart)
{
    // The flag goes off first, so it reads off even when a removal below fails.
    config::update_config_file(context, keep_watch_key, false);
    try {
        const auto scheduler = context.task_scheduler();
        if (scheduler->exists(watch_task_name)) {
            scheduler->remove(watch_task_name);
        }
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Cannot remove the watcher's task: ") + e.what());
    }
    remove_autostart(autostart);
    // The stop request comes last, after the task and entry that could start the watcher again are
    // gone.
    request_watch_stop(context);
}

} // namespace velkora::watch
