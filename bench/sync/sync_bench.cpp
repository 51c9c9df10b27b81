// A whole sync of a terminal holding many punches, half of them inside the 30-day window:
// read over loopback, window, JSON, upload to the fake service over HTTPS, activity log. Then
// the real headless run of it in a process of its own, and the headless run of a terminal
// holding no punches (settings request, terminal read, nothing to send), a few times. The
// headless runs give wall time, processor time (user + system) and peak memory of the program's
// own process, best and median of several runs, beside the machine's load average.
// Usage: sync_bench [punches] [runs]   (default 200000 and 5). Run from a release build.
#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "fake_service.h"
#include "main/config_file.h"
#include "sync_attendance/sync_attendance.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace velkora;
using namespace std::chrono_literals;

namespace {

// User and system processor time of this process so far, every thread included.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `program --device-id id` with standard output thrown away; gives the wall time, the
// child's processor time and its peak resident memory. Called in a process of its own (see main):
// a child's peak counts the memory of the process that started it, so the starter must be small.
int measure_child(const char* program, const char* id)
{
    char* arguments[] = {const_cast<char*>(program), const_cast<char*>("--device-id"),
                         const_cast<char*>(id), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, program, &actions, nullptr, arguments, environ) != 0) {
        return 1;
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    std::printf("%.1f %ld %.1f\n", wall.count() * 1000, usage.ru_maxrss,
                ms(usage.ru_utime) + ms(usage.ru_stime));
    return 0;
}

// One headless run as the measuring process saw it.
struct HeadlessRun
{
    double wall_ms = 0;
    double cpu_ms = 0; ///< user + system
    long peak_kib = 0;
};

// The real executable's headless run from `folder`, with its config.json.
HeadlessRun run_headless(const std::filesystem::path& folder, const Json& device,
                         const fake::FakeService& service)
{
    namespace fs = std::filesystem;
    if (!fs::exists(folder / "velkora")) {
        fs::copy_file(VELKORA_EXECUTABLE, folder / "velkora", fs::copy_options::overwrite_existing);
        const RunContext context{.data_folder = folder};
        config::update_config_file(context, "service_url", service.base_url());
        config::update_config_file(context, "ca_file", fake::FakeService::ca_file());
        config::save_token_to_config(context, service.token());
    }

    const std::string command = fs::read_symlink("/proc/self/exe").string() + " --measure " +
                                (folder / "velkora").string() + " " +
                                std::to_string(device["id"].get<int>());
    HeadlessRun run;
    if (FILE* measurer = popen(command.c_str(), "r")) {
        if (std::fscanf(measurer, "%lf %ld %lf", &run.wall_ms, &run.peak_kib, &run.cpu_ms) != 3) {
            run = {};
        }
        pclose(measurer);
    }
    return run;
}

// The least and the median of `values`.
template <class Value> std::pair<Value, Value> best_and_median(std::vector<Value> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2]};
}

std::string load_average()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--measure") {
        return measure_child(argv[2], argv[3]);
    }
    const std::size_t punches = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    std::printf("load average at the start: %s\n", load_average().c_str());
    const testing_support::TemporaryFolder folder{"velkora-bench"};
    fake::FakeService service;
    simulator::TerminalSimulator terminal;
    // Evenly over 60 days ending now: half fall inside the window.
    terminal.set_punches(simulator::spread_punches(punches, simulator::local_now(), 60 * 24h));
    const APIService api{
        ServiceLocation{service.base_url(), fake::FakeService::ca_file(), 10s, 120s}};
    const Json device{{"id", 1}, {"ip_address", "127.0.0.1"}, {"port", terminal.port()}};
    simulator::TerminalSimulator empty_terminal;
    const Json empty_device{
        {"id", 2}, {"ip_address", "127.0.0.1"}, {"port", empty_terminal.port()}};
    service.set_devices(Json::array({device, empty_device}));

    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    {
        const DiagnosticCapture quiet([](std::string_view) {});
        // A run that keeps no state, as the figures have always been taken.
        sync_device(RunContext{}, api, service.token(), read_device_record(device));
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const double cpu = cpu_seconds() - cpu_before;

    const auto uploads = service.uploads();
    const std::size_t sent = uploads.empty() ? 0 : uploads[0]["logs"].size();
    std::printf("punches in terminal: %zu\nsent (inside window): %zu\n", punches, sent);
    std::printf("whole sync wall time: %.1f ms\n", wall.count() * 1000);
    std::printf("records per second:   %.0f\n", static_cast<double>(punches) / wall.count());
    std::printf("processor time of the whole process (client, simulator and fake service): "
                "%.1f ms\n",
                cpu * 1000);

    std::vector<double> walls;
    std::vector<double> cpus;
    std::vector<long> peaks;
    for (int i = 0; i < runs; ++i) {
        const HeadlessRun run = run_headless(folder.path(), device, service);
        walls.push_back(run.wall_ms);
        cpus.push_back(run.cpu_ms);
        peaks.push_back(run.peak_kib);
    }
    const auto [best_wall, median_wall] = best_and_median(walls);
    const auto [best_cpu, median_cpu] = best_and_median(cpus);
    const auto [least_peak, median_peak] = best_and_median(peaks);
    std::printf("headless run (own process, start to exit), %d runs:\n", runs);
    std::printf("  wall time       best %.1f ms, median %.1f ms\n", best_wall, median_wall);
    std::printf("  processor time  best %.1f ms, median %.1f ms (user + system)\n", best_cpu,
                median_cpu);
    std::printf("  peak memory     least %.1f MB, median %.1f MB\n", least_peak / 1024.0,
                median_peak / 1024.0);

    std::vector<double> empty_runs;
    for (int i = 0; i < 7; ++i) {
        empty_runs.push_back(run_headless(folder.path(), empty_device, service).wall_ms);
    }
    const auto [best_empty, median_empty] = best_and_median(empty_runs);
    std::printf(
        "headless run of a terminal with no punches, 7 runs: best %.1f ms, median %.1f ms\n",
        best_empty, median_empty);
    std::printf("TLS connections the service saw in all: %zu for %zu requests\n",
                service.tls_connections(), service.requests().size());
    std::printf("load average at the end: %s\n", load_average().c_str());
    return sent == 0 ? 1 : 0;
}
