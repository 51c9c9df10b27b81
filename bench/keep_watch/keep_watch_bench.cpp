// keep_watch_bench [idle seconds]: the real program in a folder of its own (its data folder)
// with 200 terminals' state files, each with a full history, the watcher's memory of the
// service's list, and a fake service on 127.0.0.1.
//   1. `velkora --status --json`, run 20 times: the wall time of each whole run.
//   2. `velkora --watch` left alone for the idle seconds (default 300): its processor time as a
//      share of one core, and its resident memory at the end and at its peak.
// Run it from a release build.
#include "fake_service.h"
#include "keep_watch/keep_watch.h"
#include "main/config_file.h"
#include "seam_doubles.h"
#include "sync_attendance/sync_state.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;
using velkora::SyncState;
using velkora::TimePoint;
namespace fs = std::filesystem;

// The count of terminals that get state files and watcher memory entries; the in-process report is
// checked against it below.
constexpr int terminals = 200;

// Writes, for ids 1 to 200, one state file and one entry in the watcher's memory, then saves that
// memory once with the current time as its listing time. Each state starts id % 15 minutes ago and
// carries ten good runs, 150 down to 15 minutes before that start: for id 7, the start is 7
// minutes ago and the history runs from 157 to 22 minutes ago.
void fill_state_files(const velkora::RunContext& context)
{
    const TimePoint now = system_clock::now();
    velkora::watch::WatchMemory memory;
    for (int id = 1; id <= terminals; ++id) {
        SyncState state;
        state.started_at = now - minutes(id % 15);
        state.duration = milliseconds(400);
        state.ok = true;
        // With ids below 250, each terminal gets its own address: id 200 becomes 127.0.0.201.
        state.terminal = "127.0.0." + std::to_string(1 + id % 250) + ":4370";
        state.records_read = 12'000;
        state.records_kept = 3'000;
        state.records_uploaded = 3'000;
        state.last_ok_at = state.started_at;
        state.facts_at = state.started_at;
        state.serial_number = "SIM" + std::to_string(100000 + id);
        state.firmware = "Ver 6.60";
        state.clock_offset_seconds = 12;
        state.users = 150;
        state.records = 12'000;
        state.record_capacity = 100'000;
        state.records_free = 88'000;
        state.punches_per_day = 100;
        for (int run = 0; run < 10; ++run) {
            state.history.push_back(
                {state.started_at - minutes(15 * (10 - run)), true, 3'000, milliseconds(400)});
        }
        velkora::write_state(context.state_folder(), id, state);
        memory.terminals.push_back({id, "Terminal " + std::to_string(id),
                                    "127.0.0." + std::to_string(1 + id % 250), 4370, 15});
    }
    memory.listed_at = now;
    velkora::watch::write_memory(context, memory);
}

// Flushes standard output before fork so text still buffered is not printed a second time by the
// child. The arguments are taken by value so that data() gives the writable char pointers execv
// needs. If execv returns, the child leaves with 127 through _exit, running none of the parent's
// destructors or exit handlers.
pid_t start(const fs::path& program, std::vector<std::string> arguments, bool quiet)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (quiet) {
            std::freopen("/dev/null", "w", stdout);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// utime + stime of a process in seconds, from /proc.
double processor_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields are read from after the last closing parenthesis because the command name before
    // it may hold spaces or parentheses. Skipping ") " makes the first field read the third one,
    // so index 14 is utime and 15 is stime, both in clock ticks: 250 ticks at 100 per second give
    // 2.5 s.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Gives the first line of /proc/<pid>/status that starts with `key`, such as "VmRSS:   12345 kB",
// or the key followed by " ?" when no line matches.
std::string status_line(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) {
            return line;
        }
    }
    return key + " ?";
}

} // namespace

int main(int argc, char** argv)
{
    const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    // Every child started below inherits this environment, so their user configuration lands
    // inside the temporary folder.
    velkora::testing_support::TemporaryFolder folder("velkora-watch-bench");
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "user-config").c_str(), 1);
    const fs::path data = folder.path() / "app";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path program = data / "velkora";
    // The program runs from a copy inside its data folder.
    fs::copy_file(VELKORA_EXECUTABLE, program);
    const velkora::RunContext context{.data_folder = data};

    velkora::fake::FakeService service;
    velkora::config::update_config_file(context, "service_url", service.base_url());
    velkora::config::update_config_file(context, "ca_file", velkora::fake::FakeService::ca_file());
    velkora::config::save_token_to_config(context, service.token());
    fill_state_files(context);

    // Twenty whole runs, each awaited before the next. After sorting, index 10 gives the median
    // and the last element the slowest.
    std::vector<double> times;
    for (int run = 0; run < 20; ++run) {
        const auto begun = steady_clock::now();
        const pid_t child = start(program, {"--status", "--json"}, true);
        int status = 0;
        waitpid(child, &status, 0);
        times.push_back(duration<double, std::milli>(steady_clock::now() - begun).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("velkora --status --json, %d state files: median %.1f ms, slowest %.1f ms\n",
                terminals, times[times.size() / 2], times.back());
    // The same timing for a run that only prints its version, as a measure of the program's start
    // alone.
    for (const char* what : {"--version"}) {
        std::vector<double> bare;
        for (int run = 0; run < 20; ++run) {
            const auto begun = steady_clock::now();
            const pid_t child = start(program, {what}, true);
            int status = 0;
            waitpid(child, &status, 0);
            bare.push_back(duration<double, std::milli>(steady_clock::now() - begun).count());
        }
        std::sort(bare.begin(), bare.end());
        std::printf("velkora %s (the start of the program alone): median %.1f ms\n", what,
                    bare[bare.size() / 2]);
    }
    // The report's own work, in this process: the scheduler's listing from memory.
    const velkora::RunContext in_memory{
        .data_folder = data,
        .scheduler = std::make_shared<velkora::testing_support::MemoryScheduler>()};
    std::vector<double> inside;
    for (int run = 0; run < 20; ++run) {
        const auto begun = steady_clock::now();
        // Builds the report directly, with the scheduler's listing kept in memory. A line is
        // printed only when the report lists other than 200 terminals.
        const auto report = velkora::watch::status_report(in_memory);
        inside.push_back(duration<double, std::milli>(steady_clock::now() - begun).count());
        if (report.document["terminals"].size() != terminals) {
            std::printf("the report lists %zu terminals\n", report.document["terminals"].size());
        }
    }
    std::sort(inside.begin(), inside.end());
    std::printf("status_report in process, %d state files: median %.1f ms\n", terminals,
                inside[inside.size() / 2]);

    const pid_t watcher = start(program, {"--watch"}, true);
    // Processor time is sampled only after these 5 s, so the start and first round are left out of
    // the idle share.
    std::this_thread::sleep_for(seconds(5)); // started, first round done
    const double first = processor_seconds(watcher);
    std::this_thread::sleep_for(seconds(idle_seconds));
    // The share of one core is used time over idle time: 0.3 s over 300 s prints 0.1000 %.
    const double used = processor_seconds(watcher) - first;
    std::printf("velkora --watch idle for %d s: %.3f s of processor, %.4f %% of one core\n",
                idle_seconds, used, 100.0 * used / idle_seconds);
    // VmRSS is the resident memory now and VmHWM its peak. Both are read while the watcher still
    // runs.
    std::printf("%s\n%s\n", status_line(watcher, "VmRSS").c_str(),
                status_line(watcher, "VmHWM").c_str());
    // The watcher is stopped and then reaped. The benchmark returns 0 whatever the figures show.
    kill(watcher, SIGTERM);
    int status = 0;
    waitpid(watcher, &status, 0);
    return 0;
}
