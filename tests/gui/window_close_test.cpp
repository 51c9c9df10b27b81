// Closing the window while a sync is still talking to a slow terminal: the program ends at
// once with status 0, and the files it keeps are whole. The window runs in a second process
// of this same program (started with --window-child), against the fake service and a
// simulated terminal that run here; closing this side's end of its input closes its window.
#include "child_process.h"
#include "fake_service.h"
#include "main/app/attendance_app.h"
#include "main/app/run_window.h"
#include "main/config_file.h"
#include "main/run_records.h"
#include "seam_doubles.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "test_support.h"
#include "window_steps.h"

#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using velkora::Json;
using velkora::SyncState;
using velkora::fake::FakeService;
using velkora::testing_support::ChildProcess;
using velkora::testing_support::TemporaryFolder;
namespace config = velkora::config;

namespace {

constexpr const char* child_flag = "--window-child";

// The second process: signs in, starts the sync of the page's one terminal, tells the test,
// and closes its window once its standard input ends.
int run_child(const std::filesystem::path& config_file)
{
    int argc = 1;
    char name[] = "window_close_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const velkora::RunContext context{.data_folder = config_file.parent_path()};
    velkora::install_message_boxes(
        std::make_shared<velkora::testing_support::MessageBoxRecorder>());
    velkora::start_run_records(context);

    velkora::AttendanceApp window(context);
    window.show();
    const velkora::fake::Account account;
    window.login_ui->username_entry->setText(QString::fromStdString(account.email));
    window.login_ui->password_entry->setText(QString::fromStdString(account.password));
    QTest::mouseClick(window.login_ui->login_btn, Qt::LeftButton);
    const bool loaded =
        QTest::qWaitFor([&window] { return window.dash && !window.page_loading(); }, 60000);
    QPushButton* sync = loaded ? window.dash->findChild<QPushButton*>("sync_btn") : nullptr;
    if (sync == nullptr) {
        std::cout << "no terminal card" << std::endl;
        return 3;
    }
    QTest::mouseClick(sync, Qt::LeftButton);
    std::cout << (window.background_work_running() ? "syncing" : "not syncing") << std::endl;

    std::thread input([&window] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
    });
    const int status = velkora::run_event_loop(window);
    input.join();
    std::cout << "ended after the sync" << std::endl;
    return status;
}

} // namespace

class WindowCloseTest : public QObject
{
    Q_OBJECT

private slots:
    void closing_during_a_slow_sync_ends_at_once_with_whole_files()
    {
        using namespace std::chrono_literals;
        const TemporaryFolder folder("window-close");
        const std::filesystem::path config_file = folder.path() / "config.json";
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "user-config").c_str(), 1);

        // Each reply of the terminal comes 10 s late: its sync takes minutes.
        velkora::simulator::SimulatorOptions slow;
        slow.reply_delay = 10s;
        velkora::simulator::TerminalSimulator terminal(slow);
        terminal.set_punches(velkora::simulator::spread_punches(12, velkora::simulator::local_now(),
                                                                std::chrono::hours(24 * 10)));
        FakeService service;
        service.set_devices(Json::array({Json{{"id", 5},
                                              {"device_name", "Gate"},
                                              {"ip_address", "127.0.0.1"},
                                              {"port", terminal.port()}}}));
        const velkora::RunContext context{.data_folder = folder.path()};
        velkora::gui_steps::point_config_at(context, service);
        // A state file an earlier sync left.
        SyncState earlier;
        earlier.ok = true;
        earlier.terminal = "127.0.0.1:4370";
        earlier.records_uploaded = 3;
        const std::filesystem::path state_folder = folder.path() / "state";
        velkora::write_state(state_folder, 5, earlier);

        ChildProcess child(QCoreApplication::applicationFilePath().toStdString(),
                           {child_flag, config_file.string()});
        // Diagnostic lines of the sync may come between the child's own.
        const auto next_of_own = [&child] {
            for (std::string line = child.read_line(); !line.empty(); line = child.read_line()) {
                if (line == "syncing" || line == "not syncing" || line == "no terminal card" ||
                    line == "ended after the sync") {
                    return line;
                }
            }
            return std::string();
        };
        QCOMPARE(next_of_own(), std::string("syncing"));
        QVERIFY(QTest::qWaitFor([&terminal] { return !terminal.command_log().empty(); }, 60000));

        const auto closed_at = std::chrono::steady_clock::now();
        child.close_stdin();
        QVERIFY2(child.exited_within(60s), "the program did not end after its window closed");
        QVERIFY(std::chrono::steady_clock::now() - closed_at < 60s);
        QCOMPARE(child.exit_status(), 0);
        QCOMPARE(next_of_own(), std::string()); // it did not wait for the sync to end
        QVERIFY(service.uploads().empty());

        QCOMPARE(velkora::read_state(state_folder, 5), std::optional<SyncState>(earlier));
        for (const auto& entry : std::filesystem::directory_iterator(state_folder)) {
            QVERIFY2(entry.path().extension() == ".json", entry.path().c_str());
        }
        QVERIFY(!Json::parse(velkora::testing_support::file_text(config_file), nullptr, false)
                     .is_discarded());
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == child_flag) {
        return run_child(argv[2]);
    }
    QApplication application(argc, argv);
    WindowCloseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_close_test.moc"
