// The devices page and the activity logs page against the fake service over real HTTPS and a
// simulated terminal over TCP. Message boxes go to a recorder, background work runs inline and
// the scheduler keeps its tasks in memory.
#include "fake_service.h"
#include "main/app/attendance_app.h"
#include "main/app/log_list.h"
#include "main/config_file.h"
#include "seam_doubles.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"
#include "window_steps.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using velkora::AttendanceApp;
using velkora::Json;
using velkora::LogCardText;
using velkora::LogList;
using velkora::MessageKind;
using velkora::fake::Endpoint;
using velkora::fake::FakeService;
using velkora::fake::Fault;
using velkora::fake::LogEntry;
using velkora::testing_support::CapturedRunner;
using velkora::testing_support::Installed;
using velkora::testing_support::MemoryScheduler;
using velkora::testing_support::MessageBoxRecorder;
using velkora::ui::ToggleSwitch;
namespace config = velkora::config;
using velkora::gui_steps::settle;

namespace {

// Drives the signed-in app's devices and activity-logs pages through clicks, key presses, resizes
// and pixel reads, and checks what they show against what the fake service serves. Each test gets
// its own scheduler, data folder, service and light appearance from init, then builds the app
// through signed_in_app or app_on_logs. Those two sign in and drop the sign-in's box, so every box
// recorded afterwards belongs to the test. The recorder and the runner live as long as the test
// object, so init resets them, and tests that hold background work call or clear the held jobs
// themselves. Widgets are looked up by object name under the dashboard's content area, and the
// order findChildren returns is taken as the order of the cards on the page.
template <typename T> QList<T*> page_items(AttendanceApp& app, const char* name)
{
    return app.dash->content_area->findChildren<T*>(QString::fromLatin1(name));
}

// Keeps the labels in the order given, so comparing with an expected list also checks the order in
// which the page built them.
QStringList texts_of(const QList<QLabel*>& labels)
{
    QStringList texts;
    for (const QLabel* label : labels) {
        texts << label->text();
    }
    return texts;
}

// Waits until the page shown has its service's answer (or its failure); false when that takes
// far longer than it ever should.
[[nodiscard]] bool page_loaded(AttendanceApp& app)
{
    // qWaitFor processes events while it polls, so the page's reply is delivered during the wait.
    // app.dash is checked first because it may be null while the lambda runs.
    return QTest::qWaitFor([&app] { return app.dash && !app.page_loading(); }, 30000);
}

// What a screen reader says for `widget`, after the name of the group (card) it lies in.
QString spoken(QWidget* widget)
{
    // A widget with no accessible interface yields a marker text instead of failing, so a tab walk
    // still records every step and the comparison shows where it went wrong.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face == nullptr) {
        return QStringLiteral("nothing for ") + widget->objectName();
    }
    QStringList parts{face->text(QAccessible::Name)};
    // Switches report the check box role. Their description and value are appended, e.g. "Dark
    // Mode" + "switch" + "off", and the checked state must agree with a value of "on", otherwise a
    // marker is added and the walk fails.
    if (face->role() == QAccessible::CheckBox) {
        parts << face->text(QAccessible::Description) << face->text(QAccessible::Value);
        if (face->state().checked != (face->text(QAccessible::Value) == QStringLiteral("on"))) {
            parts << QStringLiteral("state and value disagree");
        }
    } else if (face->role() == QAccessible::Button) {
        parts << QStringLiteral("button");
    }
    QString group;
    // Only the nearest enclosing grouping lends its name, so a control on a card is read as "Gate:
    // Sync, button" and not with the name of any outer group.
    for (QAccessibleInterface* up = face->parent(); up != nullptr; up = up->parent()) {
        if (up->role() == QAccessible::Grouping) {
            group = up->text(QAccessible::Name) + QStringLiteral(": ");
            break;
        }
    }
    return group + parts.join(QStringLiteral(", "));
}

// Where `widget` falls outside what the window shows, after its page scrolled to it: empty
// when it shows whole.
QString hidden_part(QWidget* widget, QWidget* window)
{
    // Only the nearest scroll area is asked to scroll, with zero margins, so a control counts as
    // reachable when scrolling can bring all of it into view.
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(widget, 0, 0);
            break;
        }
    }
    const QRect shape(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // The visible region starts as the whole window and is cut down to its overlap with each
    // ancestor in window coordinates, so clipping by a viewport or by a narrower parent counts as
    // hidden.
    QRect visible = window->rect();
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != window;
         up = up->parentWidget()) {
        visible &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    }
    // The whole rectangle must lie inside. A control cut by even one pixel reports both
    // rectangles, e.g. "sync_btn at 900,40 120x30 outside 0,0 880x600".
    if (visible.contains(shape)) {
        return {};
    }
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    return widget->objectName() + QStringLiteral(" at ") + text(shape) +
           QStringLiteral(" outside ") + text(visible);
}

LogList* log_list(AttendanceApp& app)
{
    // Null when the page shows no list: on the devices page, on the empty-state card, or after a
    // failed load.
    return app.dash->content_area->findChild<LogList*>(QStringLiteral("log_list"));
}

std::vector<LogCardText> log_cards(AttendanceApp& app)
{
    const LogList* list = log_list(app);
    // An empty vector when no list exists, so a size check fails with a plain mismatch and nothing
    // is dereferenced.
    return list != nullptr ? list->cards() : std::vector<LogCardText>{};
}

} // namespace

// QtTest runs every private slot on one instance, so members persist between tests. init and
// cleanup reset what each test depends on.
class PagesTest : public QObject
{
    Q_OBJECT

private:
    // Holds each test's data folder and the user config directory for the whole run, and is
    // removed together with the test object.
    QTemporaryDir folder_;
    // Catches every message box instead of showing it. Tests read the kind, title and text of each
    // box from shown, in the order the boxes appeared.
    Installed<MessageBoxRecorder> boxes_;
    // With run_at_once set, a started job runs inside the call that starts it. Without it, the job
    // waits in held until the test calls it, and started counts the jobs either way.
    Installed<CapturedRunner> runner_;
    // Shared with context_, so the app and the test see and change the same task set.
    std::shared_ptr<MemoryScheduler> scheduler_; // one per test
    // Replaced in init and reset in cleanup, so faults set by one test never reach the next.
    std::unique_ptr<FakeService> service_;
    // Numbers each test's data folder, so no test finds files that another one left behind.
    int case_number_ = 0;
    velkora::RunContext context_; ///< a data folder and a scheduler of each test's own

    MemoryScheduler& scheduler() { return *scheduler_; }

    // Signs in through the view; the dashboard opens on the devices page.
    std::unique_ptr<AttendanceApp> signed_in_app()
    {
        // Built from context_, so the app uses this test's data folder and scheduler.
        auto app = std::make_unique<AttendanceApp>(context_);
        // The wide layout. The reachability test starts from this size and comes back to a wide
        // one at its end.
        app->resize(1400, 850);
        app->show();
        // qFatal ends the whole run, because no check below can work without a dashboard.
        if (!velkora::gui_steps::sign_in(*app, *service_) || !app->dash) {
            qFatal("sign-in failed");
        }
        settle();
        // With the sign-in box dropped, box counts start from zero, which check_one_box and the
        // size checks in each test rely on.
        boxes_->shown.erase(boxes_->shown.begin()); // "Success"
        return app;
    }

    // Signs in, clicks the logs button and waits for the page's answer. A page that never loads
    // ends the run.
    std::unique_ptr<AttendanceApp> app_on_logs()
    {
        auto app = signed_in_app();
        QTest::mouseClick(app->dash->logs_btn, Qt::LeftButton);
        if (!page_loaded(*app)) {
            qFatal("the logs page did not load");
        }
        settle();
        return app;
    }

    void check_header(AttendanceApp& app, const QString& title)
    {
        // Exactly one header card is required on the page before its title is read.
        const auto headers = page_items<QFrame>(app, "header_card");
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers[0]->findChild<QLabel*>("header_title")->text(), title);
    }

    void check_one_box(const char* title, const std::string& text)
    {
        // Exactly one box, and it must be an error. An empty expected text skips the text match,
        // but the box's text must still not be empty.
        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].kind, MessageKind::error);
        QCOMPARE(boxes_->shown[0].title, std::string(title));
        if (!text.empty()) {
            QCOMPARE(boxes_->shown[0].text, text);
        }
        QVERIFY(!boxes_->shown[0].text.empty());
    }

    // Serves `entries` as the log, in this order (the service answers newest first).
    void serve_logs(std::vector<LogEntry> entries)
    {
        // E.g. entries {a, b, c} are stored as {c, b, a}, and the page shows them as a, b, c.
        std::reverse(entries.begin(), entries.end());
        service_->set_logs(std::move(entries));
    }

private slots:
    void initTestCase()
    {
        // Fusion draws the same on every platform, which the pixel checks below rely on.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QVERIFY(folder_.isValid());
        // Config written through the user's config directory lands under the temporary folder
        // instead of the real one.
        const std::filesystem::path root = folder_.path().toStdString();
        ::setenv("XDG_CONFIG_HOME", (root / "user-config").c_str(), 1);
    }

    void init()
    {
        // The recorder and the runner outlive each test, so their state is cleared here.
        boxes_->shown.clear();
        runner_->started = 0;
        // By default background work runs inline. Tests that need to see a busy state turn this
        // off.
        runner_->run_at_once = true;
        scheduler_ = std::make_shared<MemoryScheduler>();
        const std::filesystem::path root = folder_.path().toStdString();
        // Folders case-1, case-2 and so on, so each test's data folder starts empty.
        context_ =
            velkora::RunContext{.data_folder = root / ("case-" + std::to_string(++case_number_)),
                                .scheduler = scheduler_};
        // Both the live mode and the saved preference start at Light, so colour checks begin from
        // the light palette whatever mode a previous test left behind.
        velkora::ui::set_appearance_mode(QStringLiteral("Light"));
        config::save_theme_preference(context_, "Light");
        service_ = std::make_unique<FakeService>();
        velkora::gui_steps::point_config_at(context_, *service_);
    }

    void cleanup()
    {
        // Pending events finish while the service is still up, before the service and then the
        // scheduler are torn down.
        settle();
        service_.reset();
        scheduler_.reset();
    }

    void account_without_terminals_shows_the_header_and_no_devices_found()
    {
        service_->set_devices(Json::array());
        auto app = signed_in_app();
        QCOMPARE(app->dash->page_title->text(), QStringLiteral("🖥️ Devices"));
        check_header(*app, QStringLiteral("Connected Devices"));
        const auto none = page_items<QLabel>(*app, "no_devices_label");
        QCOMPARE(none.size(), 1);
        QCOMPARE(none[0]->text(), QStringLiteral("No devices found."));
        // fg holds a colour role name, not a colour, so this check holds in either mode.
        QCOMPARE(none[0]->property("fg").toString(), QStringLiteral("muted_text"));
        QVERIFY(page_items<QFrame>(*app, "device_card").isEmpty());
        // An empty device list is not an error, so no box is shown.
        QVERIFY(boxes_->shown.empty());
    }

    void cards_show_title_and_address_in_record_order()
    {
        struct Row
        {
            const char* record;
            const char* title;
            const char* address;
        };
        // A missing or null name gives "Unknown Device", and an empty or null type drops the " -
        // type" part. A missing or null port shows 4370, a port given as text shows as written,
        // and extra fields such as interval are ignored. E.g. id 3 has no name, type F18 and no
        // address, giving "Unknown Device - F18" and "No IP".
        const Row rows[] = {
            {R"({"id": 1, "device_name": "Gate", "device_type": "K40", "ip_address": "10.0.0.7",
                 "port": 4371})",
             "Gate - K40", "IP: 10.0.0.7  •  Port: 4371"},
            {R"({"id": 2, "device_name": "Gate", "device_type": "", "ip_address": "10.0.0.8"})",
             "Gate", "IP: 10.0.0.8  •  Port: 4370"},
            {R"({"id": 3, "device_type": "F18", "port": "4372"})", "Unknown Device - F18",
             "IP: No IP  •  Port: 4372"},
            {R"({"id": 4, "device_name": null, "device_type": null, "ip_address": null,
                 "port": null})",
             "Unknown Device", "IP: No IP  •  Port: 4370"},
            {R"({"id": 5, "device_name": "Café Ost", "interval": 5})", "Café Ost",
             "IP: No IP  •  Port: 4370"},
        };
        Json records = Json::array();
        QStringList titles, addresses;
        for (const Row& row : rows) {
            records.push_back(Json::parse(row.record));
            titles << QString::fromUtf8(row.title);
            addresses << QString::fromUtf8(row.address);
        }
        service_->set_devices(records);
        auto app = signed_in_app();
        // Labels come back in card order, so this also proves that the cards follow the record
        // order.
        QCOMPARE(texts_of(page_items<QLabel>(*app, "device_title")), titles);
        QCOMPARE(texts_of(page_items<QLabel>(*app, "device_address")), addresses);
        // One Sync button per card, including cards for records with no address.
        QCOMPARE(page_items<QPushButton>(*app, "sync_btn").size(), 5);
        QVERIFY(boxes_->shown.empty());
    }

    void settings_failures_end_in_an_error_box_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text"); // empty: any text
        // Each row pairs a fault on the settings endpoint with the text of the single error box.
        // HTTP errors give "API Error", and an empty 200 has its own text. A refusal gives its
        // message, or the default when the message is null. Rows with empty text only require some
        // text.
        QTest::newRow("401") << "body" << 401 << R"({"is_success": false, "message": "x"})"
                             << "API Error";
        QTest::newRow("500 empty") << "empty" << 500 << ""
                                   << "API Error";
        QTest::newRow("200 empty") << "empty" << 200 << ""
                                   << "Received empty device settings from server.";
        QTest::newRow("refused with message")
            << "body" << 200 << R"({"is_success": false, "message": "Token expired"})"
            << "Token expired";
        // is_success of 0 counts as a refusal, and a null message falls back to the default text.
        QTest::newRow("refused, message null")
            << "body" << 200 << R"({"is_success": 0, "message": null})"
            << "Failed to load devices";
        QTest::newRow("not JSON") << "malformed" << 200 << ""
                                  << "";
        QTest::newRow("not an object") << "body" << 200 << "[1]"
                                       << "";
        QTest::newRow("settings not a list")
            << "body" << 200 << R"({"is_success": true, "data": {"settings": "Gate"}})"
            << "";
        // The status is not used for a dropped connection.
        QTest::newRow("connection dropped") << "close" << 0 << ""
                                            << "";
    }

    void settings_failures_end_in_an_error_box()
    {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, text);
        // fail_always makes every settings request fail, so a repeated request cannot turn into a
        // success.
        if (answer == "empty") {
            service_->fail_always(Endpoint::settings, Fault::empty_body(status));
        } else if (answer == "malformed") {
            service_->fail_always(Endpoint::settings, Fault::malformed_json());
        } else if (answer == "close") {
            service_->fail_always(Endpoint::settings, Fault::close());
        } else {
            service_->fail_always(Endpoint::settings, Fault::status(status, body.toStdString()));
        }
        auto app = signed_in_app();
        check_one_box("Error", text.toStdString());
        check_header(*app, QStringLiteral("Connected Devices"));
        // After a failure there are neither cards nor the no-devices label, only the header.
        QVERIFY(page_items<QFrame>(*app, "device_card").isEmpty());
        QVERIFY(page_items<QLabel>(*app, "no_devices_label").isEmpty());
    }

    void cards_built_before_a_failure_stay()
    {
        // The second record is a number. The first record's card stays, the error box shows, and
        // the third record gets no card.
        service_->set_devices(Json::parse(R"([{"id": 1, "device_name": "Gate"}, 7,
                                               {"id": 3, "device_name": "Dock"}])"));
        auto app = signed_in_app();
        check_one_box("Error", "");
        QCOMPARE(texts_of(page_items<QLabel>(*app, "device_title")), QStringList{"Gate"});
    }

    void auto_sync_switch_follows_the_scheduler_and_drives_it()
    {
        // Device 1 has interval 30 and no task. Device 2 has no interval, but its task already
        // exists.
        service_->set_devices(Json::parse(R"([{"id": 1, "device_name": "Gate", "interval": 30},
                                               {"id": 2, "device_name": "Dock"}])"));
        // Tasks are named with the device id at the end, so "…_Sync_2" belongs to device 2.
        scheduler().tasks.insert("Velkora_Sync_2");
        auto app = signed_in_app();
        const auto switches = page_items<ToggleSwitch>(*app, "auto_sync_switch");
        QCOMPARE(switches.size(), 2);
        QCOMPARE(switches[0]->text(), QStringLiteral("Auto Sync"));
        // The switch state follows whether the task exists, not the record's interval.
        QVERIFY(!switches[0]->isChecked());
        QVERIFY(switches[1]->isChecked());
        // The interval shows beside a switch that is on.
        const auto intervals = page_items<QLabel>(*app, "auto_sync_interval");
        QCOMPARE(intervals.size(), 2);
        QVERIFY(intervals[0]->isHidden());
        QVERIFY(intervals[1]->isVisible());
        // Device 2's record has no interval, and its label still reads 15 minutes.
        QCOMPARE(intervals[1]->text(), QStringLiteral("every 15 min"));
        // The page asks the scheduler once, however many cards it has.
        QCOMPARE(scheduler().listings, 1);
        // No per-task query is made. The switch states come from the one listing.
        QVERIFY(scheduler().queried.empty());

        // Turning a switch on creates a task with the record's interval (30) and shows one "Auto
        // Sync" box, the only one since the sign-in box was dropped.
        QTest::mouseClick(switches[0], Qt::LeftButton);
        QVERIFY(switches[0]->isChecked());
        QVERIFY(scheduler().tasks.contains("Velkora_Sync_1"));
        QCOMPARE(scheduler().created.size(), 1U);
        QCOMPARE(scheduler().created[0].device_id, 1LL);
        QCOMPARE(scheduler().created[0].interval_minutes, 30LL);
        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].title, std::string("Auto Sync"));
        QVERIFY(intervals[0]->isVisible());
        QCOMPARE(intervals[0]->text(), QStringLiteral("every 30 min"));

        // Turning a switch off removes its task and hides the interval label.
        QTest::mouseClick(switches[1], Qt::LeftButton);
        QVERIFY(!switches[1]->isChecked());
        QVERIFY(!scheduler().tasks.contains("Velkora_Sync_2"));
        QVERIFY(intervals[1]->isHidden());

        // A task created or removed outside the program shows on the next build.
        scheduler().tasks = {"Velkora_Sync_2"};
        // The rebuild lists the scheduler again, taking listings from 1 to 2. The switches follow
        // the replaced task set, so device 1's task, created by the earlier click, no longer
        // shows.
        app->show_devices_page();
        QVERIFY(page_loaded(*app));
        settle();
        const auto rebuilt = page_items<ToggleSwitch>(*app, "auto_sync_switch");
        QCOMPARE(rebuilt.size(), 2);
        QVERIFY(!rebuilt[0]->isChecked());
        QVERIFY(rebuilt[1]->isChecked());
        QCOMPARE(scheduler().listings, 2);
    }

    void devices_page_is_walked_by_tab_and_read_aloud()
    {
        service_->set_devices(Json::array(
            {Json{{"id", 1}, {"device_name", "Gate"}, {"ip_address", "10.0.0.7"}, {"port", 4370}},
             Json{
                 {"id", 2}, {"device_name", "Door"}, {"ip_address", "10.0.0.8"}, {"port", 4370}}}));
        // Held work keeps a sync started by Enter from finishing, so the busy button can be read.
        runner_->run_at_once = false;
        auto app = signed_in_app();
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        // The walk starts at settings_btn, which reads as "Devices, button". Fifteen steps go
        // round the full cycle, so the last entry repeats the first and shows that Tab wraps.
        app->dash->settings_btn->setFocus(Qt::TabFocusReason);
        QStringList walk;
        for (int i = 0; i < 15; ++i) {
            walk << spoken(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        const QStringList expected{
            "Devices, button",
            "View Logs, button",
            "Dark Mode, switch, off",
            "Keep Watch, switch, off",
            "Logout, button",
            "Find moved terminals, switch, off",
            "Connected Devices: Find Terminals, button",
            "Connected Devices: Sync All, button",
            "Gate: Auto Sync, switch, off",
            "Gate: More actions for Gate, button",
            "Gate: Sync, button",
            "Door: Auto Sync, switch, off",
            "Door: More actions for Door, button",
            "Door: Sync, button",
            "Devices, button",
        };
        QCOMPARE(walk, expected);

        // Space flips the focused switch, Enter presses the focused button.
        const auto switches = page_items<ToggleSwitch>(*app, "auto_sync_switch");
        switches[0]->setFocus(Qt::TabFocusReason);
        // Space on the focused switch creates device 1's task, and its spoken value turns to "on".
        QTest::keyClick(switches[0], Qt::Key_Space);
        QVERIFY(scheduler().tasks.contains("Velkora_Sync_1"));
        QCOMPARE(spoken(switches[0]), QStringLiteral("Gate: Auto Sync, switch, on"));
        // Enter opens the card's menu; Escape closes it and gives the focus back.
        QTest::keyClick(switches[0], Qt::Key_Tab);
        QWidget* more = QApplication::focusWidget();
        // Return on the more-actions button opens a QMenu as the active popup.
        QTest::keyClick(more, Qt::Key_Return);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        QVERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        QVERIFY(!menu->isVisible());
        // Escape closes the menu, and focus returns to the button that opened it.
        QCOMPARE(QApplication::focusWidget(), more);
        QTest::keyClick(more, Qt::Key_Tab);
        QWidget* sync = QApplication::focusWidget();
        // Return on Sync shows the box and keeps one job in held, since run_at_once is false, and
        // the button's spoken name turns to "Syncing".
        QTest::keyClick(sync, Qt::Key_Return);
        QCOMPARE(boxes_->shown.back().text, std::string("Synchronization started for Gate"));
        QCOMPARE(runner_->held.size(), 1U);
        QCOMPARE(spoken(sync), QStringLiteral("Gate: Syncing, button"));
        // The busy button gives the focus to the next control.
        QCOMPARE(spoken(QApplication::focusWidget()),
                 QStringLiteral("Door: Auto Sync, switch, off"));
        // Held is not cleared by init, so the job is dropped here uncalled so it does not reach
        // later tests.
        runner_->held.clear();
    }

    void keyboard_focus_is_ringed_in_both_modes()
    {
        service_->set_devices(Json::array({Json{{"id", 1}, {"device_name", "Gate"}}}));
        auto app = signed_in_app();
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        auto* button = app->dash->content_area->findChild<QPushButton*>("sync_all_btn");
        ToggleSwitch* toggle = page_items<ToggleSwitch>(*app, "auto_sync_switch")[0];
        // One pixel in from the button's left edge, halfway down. The check below expects the ring
        // colour there only when the button has focus.
        const QPoint edge(1, button->height() / 2);
        // Just outside the track's left end, where the ring goes.
        const QPoint beside(0, toggle->height() / 2);
        // In each mode the pixels are read first without focus, so a control whose normal look
        // already has the ring colour cannot pass.
        for (const char* mode : {"Light", "Dark"}) {
            velkora::ui::set_appearance_mode(QString::fromLatin1(mode));
            // The ring colour is read after the mode is switched, so each mode is compared with
            // its own palette.
            const QColor ring = velkora::ui::colour(velkora::ui::stock::focus_ring);
            // Putting focus on settings_btn takes it off both controls for the unfocused readings.
            app->dash->settings_btn->setFocus(Qt::TabFocusReason);
            settle();
            QVERIFY(button->grab().toImage().pixelColor(edge) != ring);
            QVERIFY(toggle->grab().toImage().pixelColor(beside) != ring);
            button->setFocus(Qt::TabFocusReason);
            settle();
            QCOMPARE(button->grab().toImage().pixelColor(edge), ring);
            toggle->setFocus(Qt::TabFocusReason);
            settle();
            QCOMPARE(toggle->grab().toImage().pixelColor(beside), ring);
        }
    }

    void every_control_stays_reachable_down_to_the_smallest_window()
    {
        // Three cards with names of different lengths. Device 2 also has a type, an interval and a
        // task, so its interval label shows too.
        service_->set_devices(Json::array(
            {Json{{"id", 1}, {"device_name", "Main entrance"}, {"ip_address", "10.0.0.7"}},
             Json{{"id", 2},
                  {"device_name", "Dock"},
                  {"device_type", "K40"},
                  {"ip_address", "10.0.0.8"},
                  {"interval", 90}},
             Json{{"id", 3}, {"device_name", "Office"}, {"ip_address", "10.0.0.9"}}}));
        scheduler().tasks.insert("Velkora_Sync_2");
        auto app = signed_in_app();
        struct Size
        {
            int width;
            int height;
            bool stacked; ///< the cards' controls under their text
        };
        // Stacking starts below 1000 pixels wide: 1000x700 stays side by side while 999x700
        // stacks. The last size goes back to wide to show that the layout returns.
        const Size sizes[] = {{1400, 850, false}, {1000, 700, false}, {999, 700, true},
                              {800, 600, true},   {640, 480, true},   {1200, 800, false}};
        for (const Size& size : sizes) {
            const QString at = QStringLiteral("%1x%2: ").arg(size.width).arg(size.height);
            app->resize(size.width, size.height);
            // A card whose controls move lays out its page anew, one level per round.
            for (int round = 0; round < 5; ++round) {
                settle();
            }
            // The window keeps each size asked for, since every size here is at or above its
            // minimum.
            QCOMPARE(app->size(), QSize(size.width, size.height));
            QStringList hidden;
            // Every visible button in the window, from the navigation and the cards alike, must
            // show whole once its scroll area has scrolled to it. All misses are gathered, so one
            // failure lists them together.
            for (QAbstractButton* control : app->findChildren<QAbstractButton*>()) {
                if (!control->isVisibleTo(app.get())) {
                    continue;
                }
                if (const QString part = hidden_part(control, app.get()); !part.isEmpty()) {
                    hidden << at + part;
                }
            }
            QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral("; "))));
            const auto cards = page_items<QFrame>(*app, "device_card");
            QCOMPARE(cards.size(), 3);
            for (QFrame* card : cards) {
                const QWidget* title = card->findChild<QLabel*>("device_title");
                const QWidget* sync = card->findChild<QPushButton*>("sync_btn");
                const QWidget* toggle = card->findChild<QWidget*>("auto_sync_switch");
                const QWidget* health = card->findChild<QWidget*>("device_health");
                // The bottom of the health widget in card coordinates stands for the end of the
                // card's text.
                const int text_bottom = health->mapTo(card, QPoint(0, health->height())).y();
                const int sync_top = sync->mapTo(card, QPoint(0, 0)).y();
                const int toggle_left = toggle->mapTo(card, QPoint(0, 0)).x();
                // Stacked means the Sync button starts at or below that bottom. Side by side means
                // it does not.
                QVERIFY2((sync_top >= text_bottom) == size.stacked, qPrintable(at));
                const int title_left = title->mapTo(card, QPoint(0, 0)).x();
                // When stacked, the switch also lines up with the title's left edge, and it does
                // not otherwise.
                QVERIFY2((toggle_left == title_left) == size.stacked, qPrintable(at));
            }
            auto* header = page_items<QFrame>(*app, "header_card")[0];
            const QWidget* title = header->findChild<QLabel*>("header_title");
            const QWidget* sync_all = header->findChild<QPushButton*>("sync_all_btn");
            // The header stacks too: Sync All drops below the title's bottom only at the stacked
            // sizes.
            QVERIFY2((sync_all->mapTo(header, QPoint(0, 0)).y() >
                      title->mapTo(header, QPoint(0, title->height())).y()) == size.stacked,
                     qPrintable(at));
        }
        // A smaller window is refused: the smallest size stays.
        app->resize(400, 300);
        settle();
        // The request for 400x300 is held to 640x480, the smallest size in the table above.
        QCOMPARE(app->size(), QSize(640, 480));
    }

    void sync_press_syncs_the_terminal_and_the_log_shows_it()
    {
        using namespace velkora::simulator;
        TerminalSimulator terminal;
        // spread_punches gets 12 punches, now and a ten-day span. The upload check below expects
        // all 12.
        terminal.set_punches(spread_punches(12, local_now(), std::chrono::hours(24 * 10)));
        // The record points at the simulator's port on the loopback address, so Sync talks to it
        // over TCP.
        service_->set_devices(Json::array({Json{{"id", 9},
                                                {"device_name", "Gate"},
                                                {"ip_address", "127.0.0.1"},
                                                {"port", terminal.port()}}}));
        auto app = signed_in_app();
        const auto buttons = page_items<QPushButton>(*app, "sync_btn");
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("🔄 Sync"));
        // With run_at_once set, the whole sync, upload included, finishes inside this click.
        QTest::mouseClick(buttons[0], Qt::LeftButton);

        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].title, std::string("Sync Started"));
        QCOMPARE(boxes_->shown[0].text, std::string("Synchronization started for Gate"));
        QCOMPARE(runner_->started, 1U);
        // One upload carrying all 12 records, and the service keeps one log entry for it.
        QCOMPARE(service_->uploads().size(), 1U);
        QCOMPARE(service_->uploads()[0]["logs"].size(), 12U);
        QCOMPARE(service_->stored_logs().size(), 1U);

        QTest::mouseClick(app->dash->logs_btn, Qt::LeftButton);
        QVERIFY(page_loaded(*app));
        settle();
        const auto cards = log_cards(*app);
        QCOMPARE(cards.size(), 1U);
        // The entry's summary names the address and the count, and its detail begins with the HTTP
        // status, 200, which counts as a success.
        QCOMPARE(cards[0].summary, QStringLiteral("Sync 127.0.0.1 (12 records)"));
        QVERIFY(cards[0].response.startsWith(QStringLiteral("Status: 200 | Response: ")));
        QVERIFY(cards[0].success);
        // The time must read like "May 01, 2024 • 10:20:30".
        QVERIFY(
            QRegularExpression(QStringLiteral(R"(^[A-Z][a-z]{2} \d\d, \d{4} • \d\d:\d\d:\d\d$)"))
                .match(cards[0].time)
                .hasMatch());
    }

    void cards_follow_their_syncs_and_show_the_terminals_health()
    {
        using namespace velkora::simulator;
        int refused_port = 0;
        {
            // A simulator is made and destroyed at once to get a port that nothing listens on, so
            // connecting to it is refused.
            const TerminalSimulator gone;
            refused_port = gone.port();
        }
        TerminalSimulator normal;
        normal.set_punches(spread_punches(12, local_now(), std::chrono::hours(24 * 10)));
        SimulatorOptions drifting_options;
        // The third terminal's clock runs 7 minutes behind, and it holds 900 of its 1000 records.
        drifting_options.clock_offset = std::chrono::minutes(-7);
        drifting_options.record_capacity = 1000;
        TerminalSimulator drifting(drifting_options);
        drifting.set_punches(spread_punches(900, local_now(), std::chrono::hours(24 * 60)));
        const auto record = [](int id, int port) {
            return Json{{"id", id},
                        {"device_name", "T" + std::to_string(id)},
                        {"ip_address", "127.0.0.1"},
                        {"port", port}};
        };
        service_->set_devices(Json::array(
            {record(9, refused_port), record(10, normal.port()), record(11, drifting.port())}));
        auto app = signed_in_app();
        const auto cards = page_items<QFrame>(*app, "device_card");
        QCOMPARE(cards.size(), 3);
        // Each lambda looks its widget up anew, so checks read the current child after every
        // update.
        const auto status_of = [&](int i) { return cards[i]->findChild<QLabel*>("device_status"); };
        // Chip texts in order. A chip that lacks its tooltip or its accent background gets an
        // "unstyled " prefix, so the text comparison catches styling too.
        const auto chips_of = [&](int i) {
            QStringList texts;
            for (const QLabel* chip : cards[i]->findChildren<QLabel*>("device_chip")) {
                // A chip without its tooltip or out of the accent colour shows as such.
                const bool styled = !chip->toolTip().isEmpty() &&
                                    chip->property("bg").toString() == QStringLiteral("accent");
                texts << (styled ? chip->text() : QStringLiteral("unstyled ") + chip->text());
            }
            return texts;
        };
        const auto button_of = [&](int i) { return cards[i]->findChild<QPushButton*>("sync_btn"); };
        for (int i = 0; i < 3; ++i) {
            // Before any sync, every card shows the never-synced status in text_secondary.
            QCOMPARE(status_of(i)->text(), QStringLiteral("Never synced on this computer"));
            QCOMPARE(status_of(i)->property("fg").toString(), QStringLiteral("text_secondary"));
            QVERIFY(chips_of(i).isEmpty());
        }

        // A sync of the refused terminal: the button waits until the thread's end arrives.
        runner_->run_at_once = false;
        QTest::mouseClick(button_of(0), Qt::LeftButton);
        // The click marks the card busy at once: "Syncing…" and disabled, while the other cards
        // stay usable.
        QCOMPARE(button_of(0)->text(), QStringLiteral("Syncing…"));
        QVERIFY(!button_of(0)->isEnabled());
        QVERIFY(button_of(1)->isEnabled());
        QCOMPARE(runner_->held.size(), 1U);
        // Calling the held job runs the sync on this thread. Its result reaches the card only once
        // events are processed.
        runner_->held[0]();
        runner_->held.clear();
        QCOMPARE(button_of(0)->text(), QStringLiteral("Syncing…")); // not yet on the UI thread
        settle();
        // After settle the button is back, and the status names the failure with its time,
        // coloured accent.
        QCOMPARE(button_of(0)->text(), QStringLiteral("🔄 Sync"));
        QVERIFY(button_of(0)->isEnabled());
        QVERIFY(QRegularExpression(
                    QStringLiteral(R"(^Last sync failed \d\d:\d\d: connection refused$)"))
                    .match(status_of(0)->text())
                    .hasMatch());
        QCOMPARE(status_of(0)->property("fg").toString(), QStringLiteral("accent"));
        // Its tooltip says what to check.
        QVERIFY2(status_of(0)->accessibleDescription().contains(
                     QStringLiteral("The terminal is not accepting connections at 127.0.0.1:%1: "
                                    "check that it is switched on and that the port is right.")
                         .arg(refused_port)),
                 qPrintable(status_of(0)->accessibleDescription()));

        // Inline again: both syncs finish inside their clicks, and settle delivers their results
        // to the cards.
        runner_->run_at_once = true;
        QTest::mouseClick(button_of(1), Qt::LeftButton);
        QTest::mouseClick(button_of(2), Qt::LeftButton);
        settle();
        // E.g. "Last sync 10:20 · 12 uploaded · 1.4 s": the duration has at most one decimal.
        QVERIFY(QRegularExpression(
                    QStringLiteral(R"(^Last sync \d\d:\d\d · 12 uploaded · \d+(\.\d)? s$)"))
                    .match(status_of(1)->text())
                    .hasMatch());
        QVERIFY(chips_of(1).isEmpty());
        const QStringList chips = chips_of(2);
        QCOMPARE(chips.size(), 2);
        // The clock chip comes from the offset of -7 minutes. The log chip follows from 900 of
        // 1000 records, which is 90%.
        QCOMPARE(chips[0], QStringLiteral("Clock 7 min behind"));
        QVERIFY2(chips[1].startsWith(QStringLiteral("Log 90% full · ~")), qPrintable(chips[1]));
        // The status tooltip carries the terminal's serial number.
        QVERIFY(status_of(2)->toolTip().contains(QStringLiteral("Serial number SIM")));

        // Sync All marks every card until its run ends; a rebuilt page still shows it.
        runner_->run_at_once = false;
        // With work held, Sync All marks all three cards busy, even though a single job is held
        // for all of them.
        QTest::mouseClick(app->dash->content_area->findChild<QPushButton*>("sync_all_btn"),
                          Qt::LeftButton);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(button_of(i)->text(), QStringLiteral("Syncing…"));
        }
        // settings_btn leads back to the devices page. The busy state survives the rebuild of the
        // cards.
        QTest::mouseClick(app->dash->settings_btn, Qt::LeftButton);
        QVERIFY(page_loaded(*app));
        settle();
        const auto rebuilt = page_items<QPushButton>(*app, "sync_btn");
        QCOMPARE(rebuilt.size(), 3);
        QVERIFY(!rebuilt[1]->isEnabled());
        QCOMPARE(runner_->held.size(), 1U);
        // Running the one held job syncs all three terminals. After settle every button is usable
        // again, and the first card shows the refusal.
        runner_->held[0]();
        runner_->held.clear();
        settle();
        for (QPushButton* button : page_items<QPushButton>(*app, "sync_btn")) {
            QVERIFY(button->isEnabled());
        }
        QVERIFY(QRegularExpression(QStringLiteral(R"(^Last sync failed .*connection refused$)"))
                    .match(page_items<QLabel>(*app, "device_status")[0]->text())
                    .hasMatch());
        runner_->run_at_once = true;
    }

    void sync_all_button_starts_the_sync_of_every_terminal()
    {
        // With no devices at all, Sync All still starts one background job and shows its box.
        service_->set_devices(Json::array());
        runner_->run_at_once = false;
        auto app = signed_in_app();
        auto* button = app->dash->content_area->findChild<QPushButton*>("sync_all_btn");
        QVERIFY(button != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].title, std::string("Sync Started"));
        QCOMPARE(boxes_->shown[0].text,
                 std::string("Synchronization process started in background.\n"
                             "Check activity logs for updates."));
        QCOMPARE(runner_->started, 1U);
    }

    void log_cards_show_time_summary_and_detail_in_order()
    {
        struct Row
        {
            const char* created_at;
            const char* time;
        };
        // Rows cover a Z time with fractions, a space separator, a non-date, an offset without
        // fraction (kept as given) and one with fraction (shown at its written clock time). They
        // also cover one-digit fields, padded so that 2024-2-9T7:05:3Z gives "Feb 09, 2024 •
        // 07:05:03", a 29 February that does not exist, seconds of 60 and 61, and empty text. Any
        // text not turned into a date shows unchanged.
        const Row rows[] = {
            {"2024-05-01T10:20:30.000000Z", "May 01, 2024 • 10:20:30"},
            {"2024-05-01 10:20:30", "May 01, 2024 • 10:20:30"},
            {"yesterday", "yesterday"},
            {"2024-05-01T10:20:30+05:00", "2024-05-01T10:20:30+05:00"},
            {"2024-05-01T10:20:30.5+05:00", "May 01, 2024 • 10:20:30"},
            {"2024-2-9T7:05:3Z", "Feb 09, 2024 • 07:05:03"},
            {"2023-02-29 10:20:30", "2023-02-29 10:20:30"},
            {"2016-12-31T23:59:60.000000Z", "2016-12-31T23:59:60.000000Z"},
            {"2016-12-31 23:59:61", "2016-12-31 23:59:61"},
            {"", ""},
        };
        std::vector<LogEntry> entries;
        QStringList expected;
        for (const Row& row : rows) {
            // The summary is "entry " plus the raw time text, so a failing card points to its row.
            entries.push_back({row.created_at, std::string("entry ") + row.created_at, "ok"});
            expected << QString::fromUtf8(row.time);
        }
        serve_logs(entries);
        auto app = app_on_logs();
        QCOMPARE(app->dash->page_title->text(), QStringLiteral("📋 Activity Logs"));
        check_header(*app, QStringLiteral("System Activity Logs"));
        QVERIFY(boxes_->shown.empty());
        const auto cards = log_cards(*app);
        QCOMPARE(cards.size(), entries.size());
        for (std::size_t i = 0; i < cards.size(); ++i) {
            QCOMPARE(cards[i].time, expected[static_cast<qsizetype>(i)]);
            QCOMPARE(cards[i].summary, QString::fromStdString(entries[i].logs));
        }
    }

    void dot_colour_follows_the_detail_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<bool>("success");
        // In these rows the dot is green only for "Success", a detail naming HTTP 200, and "synced
        // successfully". "ok", "Unsuccessful", a 500 whose text says success, a 422 and a
        // connection error all count as failure.
        QTest::newRow("ok") << "Sync finished ok" << false;
        QTest::newRow("Success") << "Success" << true;
        QTest::newRow("Unsuccessful") << "Unsuccessful" << false;
        QTest::newRow("status 200") << "Status: 200 | Response: {\"count\": 3}" << true;
        QTest::newRow("status 500 saying success")
            << "Status: 500 | Response: upload was not a success" << false;
        QTest::newRow("rejected upload")
            << R"(Status: 422 | Response: {"is_success": false, "message": "bad"})" << false;
        QTest::newRow("synced successfully") << "Attendance logs synced successfully" << true;
        QTest::newRow("connection error") << "cannot connect to 10.0.0.7:4370: refused" << false;
    }

    void dot_colour_follows_the_detail()
    {
        QFETCH(QString, response);
        QFETCH(bool, success);
        serve_logs({{"2024-05-01 10:20:30", "Sync 10.0.0.7 (3 records)", response.toStdString()}});
        auto app = app_on_logs();
        const auto cards = log_cards(*app);
        QCOMPARE(cards.size(), 1U);
        QCOMPARE(cards[0].response, response);
        QCOMPARE(cards[0].success, success);

        LogList* list = log_list(*app);
        const LogList::CardGeometry g = list->card_geometry(0);
        // The dot's colour is read at its centre from a grab of the card and must equal the colour
        // picked by success.
        const QColor dot = list->grab(list->card_rect(0)).toImage().pixelColor(g.dot.center());
        QCOMPARE(dot, QColor(success ? "#00ff88" : "#fa1900"));
    }

    void entry_without_detail_has_no_response_box()
    {
        serve_logs({{"2024-05-01 10:20:30", "Sync Error 10.0.0.7", ""}});
        auto app = app_on_logs();
        const auto cards = log_cards(*app);
        QCOMPARE(cards.size(), 1U);
        const LogList* list = log_list(*app);
        // An empty detail gives no response box. The card's rect is exactly its geometry height,
        // and the list is 12 taller than its one card.
        QVERIFY(list->card_geometry(0).response_box.isEmpty());
        QCOMPARE(list->card_rect(0).height(), list->card_geometry(0).height);
        QCOMPARE(list->height(), list->card_rect(0).height() + 12);
    }

    void values_that_are_not_text_are_shown_as_text()
    {
        // fail_next with a 200 serves this body once. It holds null, number and object values and
        // a missing created_at.
        service_->fail_next(Endpoint::logs, 200, R"({"is_success": true, "data": {"data": [
            {"created_at": null, "logs": null, "response": {"code": 7}},
            {"created_at": 1714558830, "logs": 42, "response": 200},
            {"logs": "no detail", "response": null}]}})");
        auto app = app_on_logs();
        QVERIFY(boxes_->shown.empty());
        const auto cards = log_cards(*app);
        QCOMPARE(cards.size(), 3U);
        // Null shows as empty text and an object as its compact JSON. Numbers show as their
        // digits, and a number 200 as detail is not a success, unlike the text "Status: 200 …".
        QCOMPARE(cards[0].time, QString());
        QCOMPARE(cards[0].summary, QString());
        QCOMPARE(cards[0].response, QStringLiteral(R"({"code":7})"));
        QCOMPARE(cards[1].time, QStringLiteral("1714558830"));
        QCOMPARE(cards[1].summary, QStringLiteral("42"));
        QCOMPARE(cards[1].response, QStringLiteral("200"));
        QVERIFY(!cards[1].success);
        QCOMPARE(cards[2].response, QString());
    }

    void empty_log_shows_the_empty_state_card()
    {
        serve_logs({});
        auto app = app_on_logs();
        QVERIFY(boxes_->shown.empty());
        check_header(*app, QStringLiteral("System Activity Logs"));
        // No list at all: the empty-state card takes its place.
        QVERIFY(log_list(*app) == nullptr);
        const auto empty = page_items<QFrame>(*app, "empty_state_card");
        QCOMPARE(empty.size(), 1);
        QCOMPARE(empty[0]->findChild<QLabel*>("empty_state_title")->text(),
                 QStringLiteral("No Logs Available"));
    }

    void logs_failures_end_in_a_box_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text"); // empty: any text
        // HTTP errors and refusals give an "Error" box. A body that is not JSON, a data field that
        // is not a list, and a dropped connection give an "Exception" box with any text.
        QTest::newRow("401") << "body" << 401 << R"({"is_success": false})"
                             << "Error"
                             << "API Error while fetching logs";
        QTest::newRow("200 empty") << "empty" << 200 << ""
                                   << "Error"
                                   << "Received empty logs from server.";
        QTest::newRow("refused with message")
            << "body" << 200 << R"({"is_success": false, "message": "Slow down"})"
            << "Error"
            << "Slow down";
        // is_success of [] counts as a refusal, and with no message the default text shows.
        QTest::newRow("refused without message") << "body" << 200 << R"({"is_success": []})"
                                                 << "Error"
                                                 << "Failed to load logs";
        QTest::newRow("not JSON") << "malformed" << 200 << ""
                                  << "Exception"
                                  << "";
        QTest::newRow("data not a list")
            << "body" << 200 << R"({"is_success": true, "data": {"data": {}}})"
            << "Exception"
            << "";
        QTest::newRow("connection dropped") << "close" << 0 << ""
                                            << "Exception"
                                            << "";
    }

    void logs_failures_end_in_a_box()
    {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, title);
        QFETCH(QString, text);
        if (answer == "empty") {
            // fail_next fails only the next logs request.
            service_->fail_next(Endpoint::logs, Fault::empty_body(status));
        } else if (answer == "malformed") {
            service_->fail_next(Endpoint::logs, Fault::malformed_json());
        } else if (answer == "close") {
            // Every time: a request whose kept connection is dropped unanswered goes again.
            service_->fail_always(Endpoint::logs, Fault::close());
        } else {
            service_->fail_next(Endpoint::logs, Fault::status(status, body.toStdString()));
        }
        auto app = app_on_logs();
        check_one_box(title.toUtf8().constData(), text.toStdString());
        check_header(*app, QStringLiteral("System Activity Logs"));
        // After a failure neither the list nor the empty-state card shows.
        QVERIFY(log_list(*app) == nullptr);
        QVERIFY(page_items<QFrame>(*app, "empty_state_card").isEmpty());
    }

    void log_entry_that_is_not_an_object_ends_the_page_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("number") << "42";
        QTest::newRow("text") << "\"Sync 127.0.0.1 (3 records)\"";
        QTest::newRow("null") << "null";
        QTest::newRow("list") << R"([{"logs": "inside"}])";
    }

    void log_entry_that_is_not_an_object_ends_the_page()
    {
        QFETCH(QString, entry);
        const std::string good =
            R"({"created_at": "2024-05-01 10:20:30", "logs": "Sync 10.0.0.7", "response": "ok"})";
        // The middle one of three entries is not an object. The first entry's card stays, the
        // third gets none, and the box quotes the bad entry as Json::dump writes it.
        service_->fail_next(Endpoint::logs, 200,
                            R"({"is_success": true, "data": {"data": [)" + good + ", " +
                                entry.toStdString() + ", " + good + "]}}");
        auto app = app_on_logs();
        check_one_box("Exception", "Server returned a log entry that is not a JSON object: " +
                                       Json::parse(entry.toStdString()).dump());
        check_header(*app, QStringLiteral("System Activity Logs"));
        const auto cards = log_cards(*app);
        QCOMPARE(cards.size(), 1U);
        QCOMPARE(cards[0].summary, QStringLiteral("Sync 10.0.0.7"));
    }

    void long_log_scrolls_to_its_last_card()
    {
        // Forty identical entries, enough to need scrolling in the 1400x850 window.
        std::vector<LogEntry> entries(40, {"2024-05-01 10:20:30", "Sync 10.0.0.7", "ok"});
        serve_logs(entries);
        auto app = app_on_logs();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        settle();
        auto* scroll = app->dash->content_area->findChild<QScrollArea*>("page_scroll");
        QVERIFY(scroll != nullptr);
        LogList* list = log_list(*app);
        // The list takes the height heightForWidth gives at its width, so the scroll area gets the
        // full content.
        QCOMPARE(list->height(), list->heightForWidth(list->width()));
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        // last_bottom is the bottom of card 39, the last one, in the scroll content's coordinates.
        // The content must reach past it, and the scroll range must be able to bring it into view.
        const int last_bottom = list->mapTo(scroll->widget(), list->card_rect(39).bottomLeft()).y();
        QVERIFY(scroll->widget()->height() > last_bottom);
        QVERIFY(scroll->verticalScrollBar()->maximum() >=
                last_bottom - scroll->viewport()->height());
    }

    // Layouts ask for the height at several widths in turn; each answer is the one a list
    // measured at that width alone gives, also where the details wrap.
    void log_list_heights_hold_at_alternating_widths()
    {
        const QString words = QStringLiteral("Status: 200 | Response: {\"status\":\"success\"}");
        // Details: a long line that wraps, three lines split by newlines, none at all, and 400
        // characters with no space.
        const std::vector<LogCardText> cards{
            {"May 01, 2024", "Sync 10.0.0.7", (words + QLatin1Char(' ')).repeated(12), true},
            {"May 02, 2024", "Sync 10.0.0.8", QStringLiteral("first\nsecond\nthird"), false},
            {"May 03, 2024", "Sync 10.0.0.9", QString(), false},
            {"May 04, 2024", "Sync 10.0.0.10", QStringLiteral("x").repeated(400), false},
        };
        // Widths repeat and alternate, so any answer carried over from an earlier width shows up
        // as a mismatch with a fresh list measured once.
        const int widths[] = {600, 452, 464, 1068, 1080, 300, 600, 452, 2000, 1068, 464, 300};
        LogList reused(cards, nullptr);
        for (const int width : widths) {
            const LogList fresh(cards, nullptr);
            QCOMPARE(reused.heightForWidth(width), fresh.heightForWidth(width));
        }
        // Narrower means more lines, down to the widest cards' one line each.
        QVERIFY(reused.heightForWidth(300) > reused.heightForWidth(600));
        QVERIFY(reused.heightForWidth(600) > reused.heightForWidth(1068));
        // 2000 and 1068 give the same height, so no card wraps any further at 1068.
        QCOMPARE(reused.heightForWidth(2000), reused.heightForWidth(1068));

        reused.resize(452, reused.heightForWidth(452));
        // After a resize to 452, the last card's bottom edge plus 1 and 12 equals the list's
        // height.
        QCOMPARE(reused.card_rect(3).bottom() + 1 + 12, reused.heightForWidth(452));
        QCOMPARE(reused.card_rect(0).height(), reused.card_geometry(0).height);
    }

    void mode_flip_recolours_every_card_at_once()
    {
        serve_logs({{"2024-05-01 10:20:30", "Sync 10.0.0.7 (3 records)", "Status: 200 | ok"},
                    {"2024-05-02 10:20:30", "Sync 10.0.0.8 (0 records)", "refused"}});
        auto app = app_on_logs();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        LogList* list = log_list(*app);
        QCOMPARE(list->cards().size(), 2U);
        const QRect card = list->card_rect(1);
        const LogList::CardGeometry g = list->card_geometry(1);
        // Three sample points on card 1: the surface near its right edge above the centre, inside
        // the badge near its left, and inside the response box near its right.
        const QPoint surface(card.width() - 10, card.height() / 2 - 10);
        const QPoint badge(g.badge.left() + 4, g.badge.center().y());
        const QPoint box(g.response_box.right() - 4, g.response_box.center().y());

        const QImage before = list->grab(card).toImage();
        // The light colours are checked first, then the theme switch turns the mode to Dark.
        QCOMPARE(before.pixelColor(surface), QColor("#ffffff"));
        QCOMPARE(before.pixelColor(badge), QColor("#f0f0f0"));
        QCOMPARE(before.pixelColor(box), QColor("#f8f8f8"));

        QTest::mouseClick(app->dash->theme_switch, Qt::LeftButton);
        QCOMPARE(velkora::ui::appearance_mode(), QStringLiteral("Dark"));
        // The same LogList must remain, so the dark colours come from repainting the existing
        // cards.
        QVERIFY2(log_list(*app) == list, "the cards were rebuilt");
        const QImage after = list->grab(card).toImage();
        QCOMPARE(after.pixelColor(surface), QColor("#111111"));
        QCOMPARE(after.pixelColor(badge), QColor("#1a1a1a"));
        QCOMPARE(after.pixelColor(box), QColor("#0a0a0a"));
    }
};

// QTEST_MAIN creates the QApplication the widget tests need and runs every private slot, including
// the data-driven ones once per row.
QTEST_MAIN(PagesTest)
#include "pages_test.moc"
