// A whole sync of a terminal holding many punches, half of them inside the 30-day window:
// read over loopback, window, JSON, upload to the fake service over HTTPS, activity log. Then
// the real headless run of it in a process of its own, and the headless run of a terminal
// holding no punches (settings request, terminal read, nothing to send), a few times.
// Usage: sync_bench [punches]   (default 200000). Run from a release build.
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

// Runs `program --device-id id` with standard output thrown away; gives the wall time and
// the child's peak resident memory. Called in a process of its own (see main): a child's
// peak counts the memory of the process that started it, so the starter must be small.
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
    std::printf("%.1f %ld\n", wall.count() * 1000, usage.ru_maxrss);
    return 0;
}

// The real executable's headless run from `folder`, with its config.json.
std::pair<double, long> run_headless(const std::filesystem::path& folder, const Json& device,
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
    double wall_ms = 0;
    long peak_kib = 0;
    if (FILE* measurer = popen(command.c_str(), "r")) {
        if (std::fscanf(measurer, "%lf %ld", &wall_ms, &peak_kib) != 2) {
            wall_ms = 0;
        }
        pclose(measurer);
    }
    return {wall_ms / 1000, peak_kib};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--measure") {
        return measure_child(argv[2], argv[3]);
    }
    const std::size_t punches = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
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

    const auto [process_wall, peak_kib] = run_headless(folder.path(), device, service);
    std::printf("headless run (own process, start to exit): %.1f ms, peak memory %.1f MB\n",
                process_wall * 1000, peak_kib / 1024.0);

    std::vector<double> empty_runs;
    for (int i = 0; i < 7; ++i) {
        empty_runs.push_back(run_headless(folder.path(), empty_device, service).first * 1000);
    }
    std::sort(empty_runs.begin(), empty_runs.end());
    std::printf(
        "headless run of a terminal with no punches, 7 runs: best %.1f ms, median %.1f ms\n",
        empty_runs.front(), empty_runs[empty_runs.size() / 2]);
    std::printf("TLS connections the service saw in all: %zu for %zu requests\n",
                service.tls_connections(), service.requests().size());
    return sent == 0 ? 1 : 0;
}
