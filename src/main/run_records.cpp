#include "main/run_records.h"

#include "common/diagnostics.h"
#include "platform/private_files.h"
#include "platform/rotating_log.h"
#include "sync_attendance/sync_state.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace velkora {
namespace {

constexpr std::size_t log_file_bytes = 1024 * 1024;
constexpr std::size_t log_backups = 2; // with the current file, three files in all

} // namespace

std::string log_line(std::string_view terminal, std::string_view text)
{
    const auto now = std::chrono::system_clock::now();
    const auto time = local_calendar_time(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now - std::chrono::floor<std::chrono::seconds>(now))
                            .count();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, static_cast<int>(millis));
    std::string line = stamp;
    // One line per entry, whatever the texts hold: a line break cannot start a forged entry,
    // and no control character from a peer reaches the terminal of whoever reads the file.
    line += " [";
    line += on_one_line(terminal);
    line += "] ";
    line += on_one_line(text);
    return line;
}

void start_run_records(const RunContext& context)
{
    const auto log_file = context.log_file();
    if (log_file.empty()) {
        return;
    }
    try {
        // A folder or file somebody else could have put there, a link above all, would make
        // the lines go to where it points: it is left alone, and the run has no log file.
        if (!platform::ready_to_write_private_file(log_file)) {
            return;
        }
        std::shared_ptr<platform::RotatingLog> log =
            platform::open_rotating_log(log_file, log_file_bytes, log_backups);
        attach_log_sink([log](std::string_view terminal, std::string_view text) {
            log->write_line(log_line(terminal, text));
        });
    } catch (const std::exception&) {
        // No log file this time; standard output still has every line.
    }
}

} // namespace velkora
