// A whole sync of a terminal holding many punches, half of them inside the 30-day window:
// read over loopback, window, JSON, upload to the fake service over HTTPS, activity log.
// Usage: sync_bench [punches]   (default 200000). Run from a release build.
#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "fake_service.h"
#include "sync_attendance/sync_attendance.h"
#include "terminal_simulator.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace velkora;
using namespace std::chrono_literals;

namespace {

long peak_memory_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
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
    const long baseline = peak_memory_kib();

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
    std::printf("peak memory (process, includes the fake service holding the upload): %.1f MB "
                "(%.1f MB before the sync)\n",
                peak_memory_kib() / 1024.0, baseline / 1024.0);
    return sent == 0 ? 1 : 0;
}
