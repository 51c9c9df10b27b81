// Reads 200,000 40-byte attendance records from the simulated terminal over loopback and prints
// the wall time of a whole session (connect, read, disconnect), records per second and peak memory.
// With "udp" the simulator listens on UDP only, so each session is a refused TCP connect and the
// read over UDP (16384-byte chunks in 1024-byte datagrams).
// Usage: terminal_read_bench [records] [runs] [tcp|udp]
#include "sync_attendance/terminal_client.h"
#include "terminal_simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Peak resident memory of this process in MiB (simulator included), or -1 where unknown.
double peak_memory_mib()
{
#ifndef _WIN32
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // Linux reports KiB
#else
    return -1;
#endif
}

// CPU seconds used by this process so far (client and simulator), or -1 where unknown.
double cpu_seconds()
{
#ifndef _WIN32
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#else
    return -1;
#endif
}

std::size_t warnings = 0;

std::size_t read_once(int port, const std::string& transport, double& seconds)
{
    const auto started = Clock::now();
    velkora::terminal::SessionOptions options{"127.0.0.1", port};
    // Counts the client's notes, such as a chunk asked for again after a lost datagram.
    options.on_warning = [](std::string_view) { ++warnings; };
    velkora::terminal::TerminalClient client(options);
    client.connect();
    if (client.transport() != transport) {
        std::fprintf(stderr, "the session went over %s\n", std::string(client.transport()).c_str());
        return 0;
    }
    const auto records = client.read_attendance();
    client.disconnect();
    seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return records.size();
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::string transport = argc > 3 ? argv[3] : "tcp";

    velkora::simulator::TerminalSimulator simulator(
        velkora::simulator::SimulatorOptions{.udp = transport == "udp"});
    simulator.set_punches(velkora::simulator::spread_punches(
        count, velkora::simulator::PunchTime{2024, 6, 30, 18, 0, 0}, std::chrono::hours(24 * 365)));
    const double memory_before = peak_memory_mib();

    const double cpu_before = cpu_seconds();
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        double seconds = 0;
        const std::size_t read = read_once(simulator.port(), transport, seconds);
        if (read != count) {
            std::fprintf(stderr, "read %zu records, expected %zu\n", read, count);
            return 1;
        }
        times.push_back(seconds);
    }
    const double cpu_per_run = (cpu_seconds() - cpu_before) / static_cast<double>(runs);
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("records            %zu (40 bytes each, %zu runs, %s)\n", count, times.size(),
                transport.c_str());
    std::printf("wall time best     %.1f ms\n", times.front() * 1000);
    std::printf("wall time median   %.1f ms\n", median * 1000);
    std::printf("records/s (median) %.0f\n", static_cast<double>(count) / median);
    std::printf("cpu time per run   %.1f ms (client and simulator together)\n", cpu_per_run * 1000);
    std::printf("client warnings    %zu (chunks asked for again, among others)\n", warnings);
    std::printf("peak memory        %.1f MiB (process, simulator included; %.1f MiB before the "
                "first read)\n",
                peak_memory_mib(), memory_before);
    return 0;
}
