// Opens the real application window at the size it takes on the screen (1400 × 850 where that
// fits), walks it through its screens in the Light and the Dark mode and saves each as
// <folder>/<screen>-<mode>.png. The sign-in goes to a closed port on localhost; the dashboard is
// opened directly with the sample account's token and a made-up display name, and its pages are
// filled from the fake service on loopback, which holds the sample account's terminals and log
// entries (the scheduler is the tests' in-memory one, knowing the first terminal's task). The Linux
// build runs that service itself; a Windows build, which has none, is given the address of one that
// runs on the host (scripts/screenshots.sh).
#include "api_service/api_service.h"
#include "common/json_values.h"
#ifdef RENDER_SCREENS_IN_PROCESS_SERVICE
#include "fake_service.h"
#endif
#include "main/app/attendance_app.h"
#include "main/app/card_dialogs.h"
#include "main/app/find_terminals_window.h"
#include "main/config_file.h"
#include "operator_actions/operator_actions.h"
#include "seam_doubles.h"
#include "sync_attendance/found_terminals.h"
#include "sync_attendance/sync_state.h"
#include "ui_components/theme.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velkora::testing_support::Installed;
using velkora::testing_support::MemoryScheduler;
using velkora::testing_support::MessageBoxRecorder;

class Renderer
{
public:
    explicit Renderer(QString folder) : folder_(std::move(folder)) {}

    bool save(QWidget& window, const QString& screen, const QString& mode)
    {
        // A scroll area shows its scroll bar only after a second round of layout events.
        QApplication::processEvents();
        QApplication::processEvents();
        return save_image(window.grab().toImage(), screen, mode);
    }

    /// Saves an image made of more than one window, as save does.
    bool save_image(const QImage& image, const QString& screen, const QString& mode)
    {
        const QString path = QDir(folder_).filePath(screen + "-" + mode.toLower() + ".png");
        if (!image.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok_ = false;
            return false;
        }
        std::printf("wrote %s\n", qPrintable(path));
        return true;
    }

    /// Lets the window work until `done` holds; a failure of the run when it never does.
    void await(const std::function<bool()>& done, const char* what)
    {
        if (!QTest::qWaitFor(done, 60000)) {
            std::fprintf(stderr, "gave up waiting for %s\n", what);
            ok_ = false;
        }
    }

    /// A failure of the run.
    void fail(const char* what)
    {
        std::fprintf(stderr, "%s\n", what);
        ok_ = false;
    }

    [[nodiscard]] bool ok() const { return ok_; }

private:
    QString folder_;
    bool ok_ = true;
};

// Where the dashboard's pages are filled from, and the session it opens with.
struct SampleSession
{
    velkora::RunContext context;
    velkora::ServiceLocation location;
    std::string token;
};

// What earlier syncs left on this computer: the first terminal went well but its clock is slow
// and its log nearly full, the second failed and has not synced for days, the third never ran,
// and the fourth came back after five weeks as another terminal, with punches never sent.
void write_sample_states(const std::filesystem::path& folder)
{
    using namespace std::chrono_literals;
    const auto now = std::chrono::system_clock::now();
    velkora::SyncState good;
    good.started_at = now - 12min;
    good.duration = 400ms;
    good.ok = true;
    good.terminal = "127.0.0.1:4370";
    good.records_read = 87'000;
    good.records_kept = 1284;
    good.records_uploaded = 1284;
    good.upload_status = 200;
    good.last_ok_at = good.started_at;
    good.facts_at = good.started_at;
    good.serial_number = "A7K1234567";
    good.firmware = "Ver 6.60 Apr 12 2023";
    good.clock_offset_seconds = -7 * 60 - 12;
    good.users = 212;
    good.records = 87'000;
    good.record_capacity = 100'000;
    good.records_free = 13'000;
    good.punches_per_day = 565;
    velkora::write_state(folder, 1, good);
    velkora::SyncState failed;
    failed.started_at = now - 3min;
    failed.duration = 15'000ms;
    failed.terminal = "192.168.1.41:4371";
    failed.error = "timed out after 15 s waiting for the terminal";
    failed.last_ok_at = now - 75h;
    velkora::write_state(folder, 2, failed);

    velkora::SyncState back = good;
    back.started_at = now - 40min;
    back.duration = 1'700ms;
    back.terminal = "192.168.1.43:4370";
    back.records_read = 5'120;
    back.records_kept = 610;
    back.records_uploaded = 610;
    back.last_ok_at = back.started_at;
    back.facts_at = back.started_at;
    back.serial_number = "B9X7654321";
    back.good_serial_number = back.serial_number;
    back.firmware = "Ver 6.81 Sep 3 2024";
    back.transport = "tcp";
    back.clock_offset_seconds = 42;
    back.users = 38;
    back.records = 5'120;
    back.record_capacity = 100'000;
    back.records_free = 94'880;
    back.punches_per_day = 20;
    for (int day = 45; day >= 38; --day) {
        back.history.push_back({now - std::chrono::hours(24 * day), true, std::size_t(18 + day % 7),
                                std::chrono::milliseconds(900 + day)});
    }
    back.history.push_back({now - 50min, false, 0, 15'000ms});
    back.history.push_back({back.started_at, true, 610, back.duration});
    back.unsent =
        velkora::UnsentGap{velkora::local_calendar_time(now - std::chrono::hours(24 * 38)),
                           velkora::local_calendar_time(now - std::chrono::hours(24 * 30)), 412};
    back.replaced =
        velkora::ReplacedTerminal{"B9X7654321", "A7K7654300", now - std::chrono::hours(24 * 38)};
    velkora::write_state(folder, 4, back);
}

// The window with the pop-up `menu` drawn over it where it lies on the screen.
QImage window_with_menu(QWidget& window, QWidget& menu)
{
    QImage image = window.grab().toImage();
    QPainter painter(&image);
    const qreal scale = image.devicePixelRatio();
    painter.scale(1 / scale, 1 / scale);
    const QPoint at = window.mapFromGlobal(menu.mapToGlobal(QPoint(0, 0))) * scale;
    painter.drawImage(at, menu.grab().toImage());
    return image;
}

// The card of the fourth terminal with its chips, the first card's menu open, and the fourth
// terminal's details.
void render_card_menu(Renderer& renderer, velkora::AttendanceApp& app, const QString& mode,
                      const velkora::RunContext& context)
{
    const auto cards = app.dash->content_area->findChildren<QFrame*>(QStringLiteral("device_card"));
    if (cards.size() < 4) {
        renderer.fail("the sample account shows fewer than 4 cards");
        return;
    }
    renderer.save(*cards[3], QStringLiteral("device-card-chips"), mode);

    auto* more = cards[0]->findChild<QPushButton*>(QStringLiteral("more_btn"));
    QTest::mouseClick(more, Qt::LeftButton);
    QWidget* menu = QApplication::activePopupWidget();
    if (menu == nullptr) {
        renderer.fail("the card's menu did not open");
        return;
    }
    QApplication::processEvents();
    renderer.save_image(window_with_menu(app, *menu), QStringLiteral("device-menu"), mode);
    menu->close();

    velkora::DetailsDialog details(&app, QStringLiteral("Loading Dock"),
                                   velkora::actions::terminal_details(context.state_folder(), 4));
    details.show();
    renderer.save(details, QStringLiteral("details"), mode);
    details.close();
}

// The first terminal's card once a sync found it at another address, and the list of Find
// Terminals… with a sample of what a look finds (nothing is looked for here).
void render_moved(Renderer& renderer, velkora::AttendanceApp& app, const QString& mode,
                  const velkora::RunContext& context)
{
    const auto folder = context.state_folder();
    const auto before = velkora::read_state(folder, 1);
    if (!before) {
        renderer.fail("the first terminal has no state");
        return;
    }
    velkora::SyncState moved = *before;
    moved.good_serial_number = moved.serial_number;
    moved.moved =
        velkora::MovedTerminal{"127.0.0.57", "127.0.0.1", "A7K1234567",
                               std::chrono::system_clock::now() - std::chrono::minutes(12)};
    velkora::write_state(folder, 1, moved);
    app.show_devices_page();
    renderer.await([&app] { return !app.page_loading(); }, "the devices page");
    const auto cards = app.dash->content_area->findChildren<QFrame*>(QStringLiteral("device_card"));
    if (cards.isEmpty()) {
        renderer.fail("the sample account shows no card");
    } else {
        renderer.save(*cards[0], QStringLiteral("device-card-moved"), mode);
    }
    velkora::write_state(folder, 1, *before);

    velkora::search::LookResult look{.range = *velkora::search::parse_range("127.0.0.0/24")};
    look.found = {{.address = "127.0.0.57",
                   .serial_number = "A7K1234567",
                   .firmware = "Ver 6.60 Apr 12 2023",
                   .platform = "ZMM220_TFT",
                   .users = 212,
                   .records = 87'000},
                  {.address = "127.0.0.90",
                   .serial_number = "C3P0000042",
                   .firmware = "Ver 6.81 Sep 3 2024",
                   .platform = "ZLM60_TFT",
                   .users = 4,
                   .records = 19}};
    look.asked = 253;
    look.took = std::chrono::milliseconds(300);
    const std::vector<velkora::search::KnownTerminal> known{
        {1, "Main Entrance", "127.0.0.1", 4370, "A7K1234567"}};
    velkora::FindTerminalsDialog list(&app);
    list.show_report(QString::fromStdString(
        "Terminals on 127.0.0.0/24, port 4370: " + velkora::search::look_summary(look) + "\n" +
        velkora::search::found_terminals_table(look, known)));
    list.show();
    renderer.save(list, QStringLiteral("find-terminals"), mode);
    list.close();
}

void render_mode(Renderer& renderer, const QString& mode, const SampleSession& session)
{
    velkora::config::save_theme_preference(session.context, mode.toStdString());
    velkora::AttendanceApp app(session.context);
    app.show();
    renderer.save(app, QStringLiteral("sign-in"), mode);

    app.login_ui->username_entry->setText(QStringLiteral("operator@example.com"));
    app.login_ui->password_entry->setText(QStringLiteral("correct horse battery"));
    renderer.save(app, QStringLiteral("sign-in-filled"), mode);

    {
        // The boxes stand in for the modal ones: the window is captured while the sign-in is
        // still under way.
        const Installed<MessageBoxRecorder> boxes;
        boxes->on_show = [&](const velkora::testing_support::ShownBox& box) {
            std::printf("box \"%s\": %s\n", box.title.c_str(), box.text.c_str());
            renderer.save(app, QStringLiteral("signing-in"), mode);
        };
        QTest::mouseClick(app.login_ui->login_btn, Qt::LeftButton);
        renderer.await([&app] { return app.login_ui->login_btn->isEnabled(); },
                       "the sign-in to fail");
    }

    app.api_service = std::make_shared<const velkora::APIService>(session.location);
    app.auth_token.set(session.token);
    app.logged_in_user = "Ann Operator";
    app.show_dashboard();
    renderer.await([&app] { return !app.page_loading(); }, "the devices page");
    renderer.save(app, QStringLiteral("dashboard-devices"), mode);
    render_card_menu(renderer, app, mode, session.context);
    render_moved(renderer, app, mode, session.context);
    app.show_logs_page();
    renderer.await([&app] { return !app.page_loading(); }, "the logs page");
    renderer.save(app, QStringLiteral("dashboard-logs"), mode);
}

velkora::Json read_sample(const char* path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error(std::string("cannot open the sample account ") + path);
    }
    velkora::Json sample = velkora::Json::parse(file, nullptr, false);
    if (sample.is_discarded() || !sample.is_object()) {
        throw std::runtime_error(std::string("the sample account is not a JSON object:  ") + path);
    }
    return sample;
}

#ifdef RENDER_SCREENS_IN_PROCESS_SERVICE
// The sample account's terminals and log entries, in a fake service of this process.
std::unique_ptr<velkora::fake::FakeService> start_sample_service(const velkora::Json& sample)
{
    velkora::fake::Account account;
    account.token =
        velkora::text_or(velkora::member_or_null(sample, "account"), "token", account.token);
    auto service = std::make_unique<velkora::fake::FakeService>(account);
    service->set_devices(sample.value("devices", velkora::Json::array()));
    std::vector<velkora::fake::LogEntry> entries;
    for (const velkora::Json& entry : sample.value("logs", velkora::Json::array())) {
        entries.push_back({velkora::text_or(entry, "created_at", ""),
                           velkora::text_or(entry, "logs", ""),
                           velkora::text_or(entry, "response", "")});
    }
    service->set_logs(std::move(entries));
    return service;
}
#endif

constexpr const char* usage =
    "usage: render_screens <output folder> <sample account.json> [<service url>]\n"
    "  Without a service url the sample account is served from this process (where the\n"
    "  fake service is built in); with one, that service must hold the sample account and\n"
    "  its authority must be trusted by the platform.\n";

} // namespace

int main(int argc, char** argv)
{
    QApplication qt_app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(velkora::ui::default_font());
    if (argc != 3 && argc != 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    // A private config.json: the stored mode per run, and a service nobody answers on.
    QTemporaryDir scratch;
    const auto scheduler = std::make_shared<MemoryScheduler>();
    scheduler->tasks = {"Velkora_Sync_1"};
    SampleSession session;
    session.context.data_folder = scratch.path().toStdString();
    session.context.scheduler = scheduler;
    velkora::config::update_config_file(session.context, "service_url", "https://localhost:1");
    write_sample_states(session.context.state_folder());

    try {
        const velkora::Json sample = read_sample(argv[2]);
        session.token = velkora::text_or(velkora::member_or_null(sample, "account"), "token", "");
#ifdef RENDER_SCREENS_IN_PROCESS_SERVICE
        std::unique_ptr<velkora::fake::FakeService> service;
        if (argc == 3) {
            service = start_sample_service(sample);
            session.location = {service->base_url(), velkora::fake::FakeService::ca_file()};
            session.token = service->token();
        }
#else
        if (argc == 3) {
            std::fputs("this build has no fake service: name a running one\n", stderr);
            std::fputs(usage, stderr);
            return 2;
        }
#endif
        if (argc == 4) {
            session.location = {argv[3], {}};
        }
        Renderer renderer(folder);
        for (const QString& mode : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            render_mode(renderer, mode, session);
        }
        return renderer.ok() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "render_screens: %s\n", error.what());
        return 1;
    }
}
