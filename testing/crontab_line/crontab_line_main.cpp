// crontab_line <program path> <device id> <interval minutes> [<configuration folder>]
// Prints the line that switching Auto Sync on writes into the user's crontab for that program
// and device: the task's name and the line come from the same functions the scheduler uses.
// The configuration folder is the XDG_CONFIG_HOME the line passes on, as the scheduler gives it.
#include "auto_sync/auto_sync.h"
#include "platform/common/crontab_line.h"
#include "platform/common/scheduler_support.h"

#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

std::optional<long long> whole_number(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: crontab_line <program path> <device id> <interval minutes> "
                     "[<configuration folder>]\n";
        return 2;
    }
    const auto device_id = whole_number(argv[2]);
    const auto interval = whole_number(argv[3]);
    if (!device_id || !interval) {
        std::cerr << "crontab_line: the device id and the interval must be whole numbers\n";
        return 2;
    }
    try {
        const std::filesystem::path program(argv[1]);
        std::cout << velkora::platform::crontab_line(
                         velkora::get_task_name(*device_id), velkora::platform::path_text(program),
                         *device_id, *interval, argc == 5 ? argv[4] : "")
                  << '\n';
    } catch (const std::exception& e) {
        std::cerr << "crontab_line: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
