// Sync All of many simulated terminals that each answer every packet after a delay, a few of
// them refusing connections: the all-devices run one terminal after the other, and with the
// default parallelism. Each terminal holds a handful of recent punches.
// Usage: sync_all_bench [terminals [refusing [delay ms]]]   (default 50 3 20). Release build.
#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "fake_service.h"
#include "sync_attendance/sync_attendance.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace velkora;
using namespace std::chrono_literals;

namespace {

// One whole all-devices run; gives the wall time in milliseconds.
double run_all(const RunContext& context, const APIService& api, const fake::FakeService& service,
               int parallelism)
{
    const DiagnosticCapture quiet([](std::string_view) {});
    const auto start = std::chrono::steady_clock::now();
    run_sync_process(context, api, service.token(), parallelism);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    const int terminal_count = argc > 1 ? std::atoi(argv[1]) : 50;
    const int refusing = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto delay = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 20);

    const testing_support::TemporaryFolder folder{"velkora-sync-all-bench"};
    const RunContext context{.data_folder = folder.path()};
    fake::FakeService service;
    const APIService api{
        ServiceLocation{service.base_url(), fake::FakeService::ca_file(), 10s, 120s}};
    std::vector<std::unique_ptr<simulator::TerminalSimulator>> terminals;
    Json records = Json::array();
    for (int i = 0; i < terminal_count; ++i) {
        terminals.push_back(std::make_unique<simulator::TerminalSimulator>(
            simulator::SimulatorOptions{.reply_delay = delay}));
        // The refusing ones are spread over the list.
        if (refusing > 0 && i % (terminal_count / refusing) == 0 &&
            i / (terminal_count / refusing) < refusing) {
            terminals.back()->fail({simulator::FaultKind::refuse});
        } else {
            terminals.back()->set_punches(
                simulator::spread_punches(20, simulator::local_now(), 24h));
        }
        records.push_back(
            {{"id", i + 1}, {"ip_address", "127.0.0.1"}, {"port", terminals.back()->port()}});
    }
    service.set_devices(records);

    std::printf("%d terminals, %d refusing, every packet answered after %lld ms\n", terminal_count,
                refusing, static_cast<long long>(delay.count()));
    const double sequential = run_all(context, api, service, 1);
    std::printf("one after the other (sync_parallelism 1): %8.1f ms\n", sequential);
    const double parallel = run_all(context, api, service, default_sync_parallelism);
    std::printf("default (sync_parallelism %d):            %8.1f ms   %.2f of sequential\n",
                default_sync_parallelism, parallel, parallel / sequential);
    const double widest = run_all(context, api, service, max_sync_parallelism);
    std::printf("widest (sync_parallelism %d):            %8.1f ms   %.2f of sequential\n",
                max_sync_parallelism, widest, widest / sequential);

    const auto uploads = service.uploads().size();
    const auto expected = static_cast<std::size_t>(3 * (terminal_count - refusing));
    std::printf("uploads: %zu of %zu expected\n", uploads, expected);
    return uploads == expected ? 0 : 1;
}
