// terminal_simulator: a simulated attendance terminal on loopback for the demo and manual tests.
// Prints "port N", then serves until standard input closes (or until killed with --until-killed).
#include "terminal_simulator.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace velkora::simulator;

// Printed after a bad-argument message, when the program exits with 2.
constexpr const char* usage =
    "usage: terminal_simulator [--records N] [--days D] [--punches FILE] [--address A] [--port P]\n"
    "                          [--key K] [--format 40|16|8|49] [--udp] [--clock-offset S]\n"
    "                          [--serial TEXT] [--firmware TEXT] [--capacity N] [--until-killed]\n"
    "  --records N     N punches spread over the last D days (default 10 over 30 days), ending "
    "now\n"
    "  --punches FILE  punches from FILE instead, one per line: user_id,YYYY-MM-DD "
    "HH:MM:SS[,status]\n"
    "  --address A     IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port P        TCP port (UDP port with --udp); 0 (default) picks a free one\n"
    "  --key K         communication key the terminal asks for\n"
    "  --format F      attendance record size in bytes\n"
    "  --udp           speak the protocol over UDP only, as older terminals do\n"
    "  --clock-offset S  the terminal's clock runs S seconds ahead (negative: behind)\n"
    "  --serial TEXT   serial number (empty: unknown)\n"
    "  --firmware TEXT firmware version text (empty: refused)\n"
    "  --capacity N    attendance records the terminal can hold\n"
    "  --until-killed  keep serving when standard input closes\n";

// Defaults give 10 punches over 30 days ending now; punches_file, when set, replaces them.
struct Arguments
{
    SimulatorOptions options;
    std::size_t records = 10;
    long long days = 30;
    std::string punches_file;
    bool until_killed = false;
};

// stoll throws when the text has no leading number or the value exceeds long long; used != size
// rejects trailing characters such as "10x"; the exception thrown here carries the text itself.
long long number(const std::string& text, long long low, long long high)
{
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used != text.size() || value < low || value > high) {
        throw std::invalid_argument(text);
    }
    return value;
}

Arguments parse(int argc, char** argv)
{
    Arguments args;
    // The two flags without a value are checked first; every other option takes the next argument,
    // and a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--until-killed") {
            args.until_killed = true;
            continue;
        }
        if (name == "--udp") {
            args.options.udp = true;
            continue;
        }
        // An option at the end with no value is an error naming the option.
        if (i + 1 >= argc) {
            throw std::invalid_argument(name);
        }
        const std::string value = argv[++i];
        if (name == "--records") {
            args.records = static_cast<std::size_t>(number(value, 0, 10'000'000));
        } else if (name == "--days") {
            args.days = number(value, 0, 36'500);
        } else if (name == "--punches") {
            args.punches_file = value;
        } else if (name == "--address") {
            args.options.address = value;
        } else if (name == "--port") {
            args.options.port = static_cast<int>(number(value, 0, 65535));
        } else if (name == "--key") {
            args.options.comm_key = static_cast<std::uint32_t>(number(value, 0, 4'294'967'295LL));
        } else if (name == "--format") {
            // The range check first, then only the four sizes; the enum's values are the record
            // widths, so the size is cast directly.
            const long long size = number(value, 8, 49);
            if (size != 8 && size != 16 && size != 40 && size != 49) {
                throw std::invalid_argument(value);
            }
            args.options.format = static_cast<RecordFormat>(size);
        } else if (name == "--clock-offset") {
            // At most 86,400,000 seconds, 1000 days, either way.
            args.options.clock_offset =
                std::chrono::seconds(number(value, -86'400'000, 86'400'000));
        } else if (name == "--serial") {
            args.options.serial_number = value;
        } else if (name == "--firmware") {
            args.options.firmware = value;
        } else if (name == "--capacity") {
            // A capacity of 0 is refused.
            args.options.record_capacity =
                static_cast<std::uint32_t>(number(value, 1, 4'294'967'295LL));
        } else {
            throw std::invalid_argument(name);
        }
    }
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    try {
        args = parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "terminal_simulator: bad argument " << e.what() << "\n" << usage;
        return 2;
    }
    try {
        TerminalSimulator simulator(args.options);
        // A punches file takes precedence and --records and --days are then ignored; --days 0 puts
        // every generated punch at now.
        if (args.punches_file.empty()) {
            simulator.set_punches(
                spread_punches(args.records, local_now(), std::chrono::hours(24 * args.days)));
        } else {
            simulator.set_punches(load_punches(args.punches_file));
        }
        // endl flushes, so a process reading the pipe sees the port line at once.
        std::cout << "port " << simulator.port() << std::endl;
        if (args.until_killed) {
            // Never returns; the process ends only when killed.
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        std::string ignored;
        // Lines read are discarded; end of input ends the run with 0.
        while (std::getline(std::cin, ignored)) {
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "terminal_simulator: " << e.what() << "\n";
        return 1;
    }
}
