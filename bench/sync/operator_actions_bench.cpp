// The operator's period actions against a sync of the same terminal: a terminal holding many
// punches, all inside the last 30 days; a whole sync of it, an export of the 30 days to a CSV
// file and a send of them as a period, each a few times, in this process.
// Usage: operator_actions_bench [punches [rounds]]   (default 200000 3). Release build.
#include "api_service/api_service.h"
#include "common/diagnostics.h"
#include "fake_service.h"
#include "operator_actions/operator_actions.h"
#include "sync_attendance/sync_attendance.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace velkora;
using namespace std::chrono_literals;

namespace {

// The fastest of `rounds` runs of `step`, in milliseconds.
double fastest(int rounds, const std::function<void()>& step)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const auto punches = static_cast<std::size_t>(argc > 1 ? std::atol(argv[1]) : 200000);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const testing_support::TemporaryFolder folder{"velkora-actions-bench"};
    const RunContext context{.data_folder = folder.path()};
    fake::FakeService service;
    const APIService api{
        ServiceLocation{service.base_url(), fake::FakeService::ca_file(), 10s, 120s}};
    simulator::TerminalSimulator terminal;
    terminal.set_punches(simulator::spread_punches(punches, simulator::local_now(), 29 * 24h));
    const DeviceRecord device =
        read_device_record(Json{{"id", 7}, {"ip_address", "127.0.0.1"}, {"port", terminal.port()}});
    const actions::Terminal target{7, "127.0.0.1", terminal.port()};
    const auto period = actions::export_period(std::nullopt, std::nullopt);
    const DiagnosticCapture quiet([](std::string_view) {});

    const double sync =
        fastest(rounds, [&] { sync_device(context, api, service.token(), device); });
    const double exported = fastest(rounds, [&] {
        (void)actions::export_punches(context, target, period, folder.path() / "punches.csv");
    });
    const double sent = fastest(
        rounds, [&] { (void)actions::send_period(context, api, service.token(), target, period); });

    std::printf("%zu punches, fastest of %d\n", punches, rounds);
    std::printf("sync:            %8.1f ms\n", sync);
    std::printf("export (CSV):    %8.1f ms   %.2f of the sync\n", exported, exported / sync);
    std::printf("send a period:   %8.1f ms   %.2f of the sync\n", sent, sent / sync);
    const auto uploads = service.uploads();
    const bool whole = std::all_of(uploads.begin(), uploads.end(), [punches](const Json& upload) {
        return upload["logs"].size() == punches;
    });
    std::printf("every upload held every punch: %s\n", whole ? "yes" : "no");
    return whole ? 0 : 1;
}
