// A whole sync of a terminal holding many punches, half of them inside the 30-day window:
// read over loopback, window, JSON, upload to the fake service over HTTPS, activity log.
// Usage: sync_bench [punches]   (default 200000). Run from a release build.
#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "fake_service.h"
#include "sync_attendance/sync_attendance.h"
#include "main/config_file.h"
#include "terminal_simulator.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace velkora;
using namespace std::chrono_literals;

namespace {

// Runs the real executable's headless sync from a folder of its own; gives the wall time and
// the child's own peak resident memory.
std::pair<double, long> run_headless(const Json& device, const fake::FakeService& service)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("velkora-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::copy_file(VELKORA_EXECUTABLE, folder / "velkora", fs::copy_options::overwrite_existing);
    config::use_config_path(folder / "config.json");
    config::update_config_file("service_url", service.base_url());
    config::update_config_file("ca_file", fake::FakeService::ca_file());
    config::save_token_to_config(service.token());

    const std::string program = (folder / "velkora").string();
    const std::string id = std::to_string(device["id"].get<int>());
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--device-id"),
                         const_cast<char*>(id.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    fs::remove_all(folder);
    return {wall.count(), usage.ru_maxrss};
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t punches = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
    fake::FakeService service;
    simulator::TerminalSimulator terminal;
    // Evenly over 60 days ending now: half fall inside the window.
    terminal.set_punches(simulator::spread_punches(punches, simulator::local_now(), 60 * 24h));
    APIService::use_location(ServiceLocation{service.base_url(), fake::FakeService::ca_file(),
                                             10s, 120s});
    const Json device{{"id", 1}, {"ip_address", "127.0.0.1"}, {"port", terminal.port()}};
    service.set_devices(Json::array({device}));

    const auto start = std::chrono::steady_clock::now();
    {
        const DiagnosticCapture quiet([](std::string_view) {});
        sync_device(service.token(), device);
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

    const auto uploads = service.uploads();
    const std::size_t sent = uploads.empty() ? 0 : uploads[0]["logs"].size();
    std::printf("punches in terminal: %zu\nsent (inside window): %zu\n", punches, sent);
    std::printf("whole sync wall time: %.1f ms\n", wall.count() * 1000);
    std::printf("records per second:   %.0f\n", static_cast<double>(punches) / wall.count());

    const auto [process_wall, peak_kib] = run_headless(device, service);
    std::printf("headless run (own process, start to exit): %.1f ms, peak memory %.1f MB\n",
                process_wall * 1000, peak_kib / 1024.0);
    return sent == 0 ? 1 : 0;
}
