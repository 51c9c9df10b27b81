// How long the window takes to build its two pages from a large account: the devices page
// with 200 terminals, half of them with Auto Sync on, and the activity logs page with 5,000
// entries (default sizes), each time from the request to the first frame painted. The service
// is the fake one over HTTPS. The scheduler is the crontab one, driving a stand-in crontab
// command (a shell script over a table file, so that the user's own table is left alone); the
// devices page is measured as built (one listing) and with one query per card, as it was, and
// then with a state file per terminal (every card then reads its file and shows its health).
// The window has its full size of 1400 × 850; the logs page is measured again in a window of
// 800 × 600, where the entries' details wrap.
// Usage: pages_bench [terminals] [log entries] [the only line to measure, from 1]
// Run from a release build, offscreen:
//     QT_QPA_PLATFORM=offscreen build/release/bench/gui/pages_bench
#include "api_service/api_service.h"
#include "fake_service.h"
#include "main/app/attendance_app.h"
#include "main/config_file.h"
#include "platform/common/crontab_line.h"
#include "platform/task_scheduler.h"
#include "seam_doubles.h"
#include "sync_attendance/sync_state.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace velkora;

namespace {

constexpr int rounds = 3;

// The crontab scheduler without its listing: every card runs the crontab command once.
class QueryPerCard final : public platform::TaskScheduler
{
public:
    explicit QueryPerCard(std::shared_ptr<platform::TaskScheduler> inner) : inner_(std::move(inner))
    {
    }
    /// While off, the inner scheduler's own listing is given.
    bool per_card = false;

    std::unique_ptr<platform::TaskListing> list_tasks() override
    {
        return per_card ? TaskScheduler::list_tasks() : inner_->list_tasks();
    }
    bool exists(const std::string& name) override { return inner_->exists(name); }
    void create(const std::string& name, const std::filesystem::path& path, long long id,
                long long interval) override
    {
        inner_->create(name, path, id, interval);
    }
    void remove(const std::string& name) override { inner_->remove(name); }

private:
    std::shared_ptr<platform::TaskScheduler> inner_;
};

// A crontab command that keeps its table in `folder`, holding the tasks of every other
// terminal.
std::string stand_in_crontab(const QString& folder, int terminals)
{
    const QString table = QDir(folder).filePath("table");
    std::ofstream lines(table.toStdString());
    lines << "# the user's own\n0 3 * * * /usr/bin/backup\n";
    for (int id = 2; id <= terminals; id += 2) {
        lines << platform::crontab_line("Velkora_Sync_" + std::to_string(id),
                                        "/opt/velkora/velkora", id, 15)
              << "\n";
    }
    const QString script = QDir(folder).filePath("crontab");
    std::ofstream(script.toStdString())
        << "#!/bin/sh\n[ \"$1\" = -l ] && exec cat " << table.toStdString() << "\nexit 1\n";
    std::filesystem::permissions(script.toStdString(), std::filesystem::perms::owner_all);
    return script.toStdString();
}

Json devices(int count)
{
    Json records = Json::array();
    for (int i = 1; i <= count; ++i) {
        records.push_back(
            {{"id", i},
             {"device_name", "Terminal " + std::to_string(i)},
             {"device_type", i % 3 == 0 ? "" : "K40"},
             {"ip_address", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)},
             {"port", 4370 + i % 2},
             {"interval", 15}});
    }
    return records;
}

std::vector<fake::LogEntry> entries(int count)
{
    std::vector<fake::LogEntry> log;
    for (int i = 0; i < count; ++i) {
        const std::string ip = "10.0.0." + std::to_string(i % 200 + 1);
        const bool failed = i % 7 == 0;
        log.push_back({"2024-05-" + std::to_string(10 + i % 19) +
                           "T08:" + std::to_string(10 + i % 50) + ":30.000000Z",
                       "Sync " + ip + " (" + std::to_string(i % 900) + " records)",
                       failed ? "cannot connect to " + ip + ":4370: timed out"
                              : "Status: 200 | Response: {\"status\":\"success\",\"message\":"
                                "\"Attendance logs synced successfully\",\"count\":" +
                                    std::to_string(i % 900) + "}"});
    }
    return log;
}

// A state file per terminal: good syncs with facts, a failure every fifth, chips every third.
void write_states(const std::filesystem::path& folder, int count)
{
    using namespace std::chrono_literals;
    const auto now = std::chrono::system_clock::now();
    for (int i = 1; i <= count; ++i) {
        SyncState s;
        s.started_at = now - std::chrono::minutes(i);
        s.duration = 420ms;
        s.ok = i % 5 != 0;
        s.error = s.ok ? "" : "timed out after 15 s waiting for the terminal";
        s.terminal = "10.0.0." + std::to_string(i % 250 + 1) + ":4370";
        s.records_read = s.records_kept = s.records_uploaded = 1000U + unsigned(i);
        s.upload_status = 200;
        s.last_ok_at = now - std::chrono::hours(i % 4 == 0 ? 80 : 1);
        s.facts_at = s.started_at;
        s.serial_number = "SN" + std::to_string(100000 + i);
        s.firmware = "Ver 6.60 Apr 12 2023";
        s.clock_offset_seconds = i % 3 == 0 ? -420 : 5;
        s.users = 150;
        s.records = 85'000;
        s.record_capacity = 100'000;
        s.records_free = 15'000;
        s.punches_per_day = 400;
        write_state(folder, i, s);
    }
}

double thread_processor_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The best of a few rounds of `build` followed by the first paint, in milliseconds of wall
// time; the best processor time of the interface thread follows, which a busy machine
// disturbs far less (the fake service and the crontab command run elsewhere).
// Lets the page shown take its service's answer.
void wait_for_page(const AttendanceApp& app)
{
    while (app.page_loading()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// The only line to measure (1 for the first), or 0 for all: for a profiler.
int only_line = 0;

void measure(const char* what, AttendanceApp& app, const std::function<void()>& build)
{
    static int line = 0;
    if (++line != only_line && only_line != 0) {
        return;
    }
    std::vector<double> times;
    double best_processor = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const double processor_start = thread_processor_ms();
        build();
        wait_for_page(app);
        QApplication::processEvents();
        app.repaint();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
        best_processor = std::min(best_processor, thread_processor_ms() - processor_start);
        // The previous page is deleted once control is back in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double best = *std::min_element(times.begin(), times.end());
    std::printf("%-48s", what);
    for (const double t : times) {
        std::printf(" %8.1f ms", t);
    }
    std::printf("   best %8.1f ms (processor %6.1f ms)\n", best, best_processor);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qt_app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(ui::default_font());
    const int terminal_count = argc > 1 ? std::atoi(argv[1]) : 200;
    const int entry_count = argc > 2 ? std::atoi(argv[2]) : 5000;
    only_line = argc > 3 ? std::atoi(argv[3]) : 0;

    QTemporaryDir scratch;
    const testing_support::Installed<testing_support::MessageBoxRecorder> boxes;
    boxes->on_show = [](const testing_support::ShownBox& box) {
        std::fprintf(stderr, "box \"%s\": %s\n", box.title.c_str(), box.text.c_str());
    };
    const auto crontab = platform::make_crontab_scheduler(
        stand_in_crontab(scratch.path(), terminal_count), [] { return true; });
    const auto scheduler = std::make_shared<QueryPerCard>(crontab);
    const RunContext context{.data_folder = scratch.path().toStdString(), .scheduler = scheduler};

    fake::FakeService service;
    service.set_devices(devices(terminal_count));
    service.set_logs(entries(entry_count));

    AttendanceApp app(context);
    app.api_service = std::make_shared<const APIService>(
        ServiceLocation{service.base_url(), fake::FakeService::ca_file()});
    app.auth_token.set(service.token());
    app.logged_in_user = "Bench Operator";
    // The window at its own size, whatever screen the platform offers (the offscreen one is
    // 800 × 600, where the window would shrink to fit).
    app.show();
    app.resize(1400, 850);
    app.show_dashboard();
    wait_for_page(app);
    QApplication::processEvents();

    const std::string devices_label =
        "devices page, " + std::to_string(terminal_count) + " terminals";
    const std::string logs_label = "logs page, " + std::to_string(entry_count) + " entries";
    measure(devices_label.c_str(), app, [&] { app.show_devices_page(); });
    scheduler->per_card = true;
    measure("  the same, one query per card", app, [&] { app.show_devices_page(); });
    scheduler->per_card = false;
    app.show_devices_page();
    wait_for_page(app);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int switched_on = 0;
    for (const auto* toggle : app.dash->content_area->findChildren<ui::ToggleSwitch*>(
             QStringLiteral("auto_sync_switch"))) {
        switched_on += toggle->isChecked() ? 1 : 0;
    }
    std::printf("cards with Auto Sync on: %d of %d\n", switched_on, terminal_count);
    write_states(context.state_folder(), terminal_count);
    const std::string states_label = devices_label + " + state files";
    measure(states_label.c_str(), app, [&] { app.show_devices_page(); });
    measure(logs_label.c_str(), app, [&] { app.show_logs_page(); });
    const auto flip = [] {
        ui::set_appearance_mode(QStringLiteral("Dark"));
        QApplication::processEvents();
        ui::set_appearance_mode(QStringLiteral("Light"));
    };
    measure("logs page, flip to Dark and back", app, flip);
    // A small screen's window, where every detail wraps onto two lines or more.
    app.resize(800, 600);
    QApplication::processEvents();
    measure((logs_label + ", 800 x 600 window").c_str(), app, [&] { app.show_logs_page(); });
    measure("  the same, flip to Dark and back", app, flip);
    return boxes->shown.empty() && switched_on == terminal_count / 2 ? 0 : 1;
}
