// The application window against the fake service over real HTTPS: sign-in and its failures,
// the stored token and mode, Logout, and the background syncs. Message boxes go to a recorder;
// background work is captured and run by the test.
#include "fake_service.h"
#include "main/app/attendance_app.h"
#include "main/config_file.h"
#include "seam_doubles.h"
#include "test_support.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"
#include "window_steps.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using velkora::AttendanceApp;
using velkora::Json;
using velkora::MessageKind;
using velkora::fake::Endpoint;
using velkora::fake::FakeService;
using velkora::fake::Fault;
using velkora::testing_support::CapturedRunner;
using velkora::testing_support::Installed;
using velkora::testing_support::MessageBoxRecorder;
using velkora::testing_support::ShownBox;
namespace config = velkora::config;
using velkora::gui_steps::point_config_at;
using velkora::gui_steps::settle;
using velkora::gui_steps::sign_in;
using velkora::gui_steps::wait_for_sign_in;

namespace {

// What the window looked like while a box was open.
struct WindowAtBox
{
    // Whether the dashboard already existed while the box was open. A successful sign-in must show
    // its box before the dashboard is built.
    bool dashboard_built = false;
    // Text and enabled state of the sign-in button while the box was open. They stay empty and
    // false when no sign-in view exists.
    QString button_text;
    bool button_enabled = false;
    std::size_t work_started = 0; ///< background work started before the box
};

// Reads the whole file as text and parses it. Json::parse throws on malformed content, so a
// half-written file makes the test fail.
Json read_config_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// Deletes the screens that a switch discarded.
// Notes whether the sign-in button was painted busy before the service saw any request.
class BusyPaintWatcher final : public QObject
{
public:
    // Keeps a reference, so the service must outlive the watcher.
    explicit BusyPaintWatcher(const FakeService& service) : service_(service) {}

    // Sees each event of the watched button. If the event is a paint while the button reads
    // "Signing in..." and the service has logged no request yet, the flag is set. Returning false
    // lets every event reach the button as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto* button = qobject_cast<QPushButton*>(watched);
        if (event->type() == QEvent::Paint && button != nullptr &&
            button->text() == QStringLiteral("Signing in...") && service_.requests().empty()) {
            painted_before_request = true;
        }
        return false;
    }

    // Once set it stays true, so later paints after the request cannot clear it.
    bool painted_before_request = false;

private:
    const FakeService& service_;
};

} // namespace

// Shares one temporary folder, one box recorder and one runner across all tests. init resets them
// and starts a fresh fake service. The recorder's on_show hook takes a snapshot of the window at
// each box into window_at_box_.
class WindowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder_;
    // config.json inside folder_, removed in init before each test.
    std::filesystem::path config_file_;
    velkora::RunContext context_; ///< the windows' context: its data folder is folder_
    // Gathers every box shown, in order, in shown. Tests read its kind, title and text.
    Installed<MessageBoxRecorder> boxes_;
    // Keeps each piece of background work in held instead of running it. A test runs one by
    // calling held[i]().
    Installed<CapturedRunner> runner_;
    AttendanceApp* app_ = nullptr; ///< the window the boxes note the state of
    // One snapshot per box, with the same index as the entry in boxes_->shown.
    std::vector<WindowAtBox> window_at_box_;
    // Created anew in init and destroyed in cleanup, so requests, faults and held answers never
    // carry over to the next test.
    std::unique_ptr<FakeService> service_;

    // Stores the window in app_ before showing it, so boxes shown later take their snapshot from
    // this window. The caller owns the returned window.
    std::unique_ptr<AttendanceApp> make_app()
    {
        auto app = std::make_unique<AttendanceApp>(context_);
        app_ = app.get();
        app->show();
        return app;
    }

    // Signs in through the view and waits until a request of it hangs at the service.
    [[nodiscard]] bool sign_in_until_an_answer_hangs(AttendanceApp& app)
    {
        app.login_ui->username_entry->setText(QString::fromStdString(service_->account().email));
        app.login_ui->password_entry->setText(QString::fromStdString(service_->account().password));
        QTest::mouseClick(app.login_ui->login_btn, Qt::LeftButton);
        // hanging() counts requests the service is holding. Exactly one means the request being
        // held, the login or the page request after it, is now parked.
        return QTest::qWaitFor([this] { return service_->hanging() == 1; }, 30000);
    }

    // The failed attempt left no trace: the same view object, no dashboard, and a button back to
    // "Sign In", enabled, with the accent background role. No token is held in memory or stored in
    // the config.
    void check_still_on_sign_in(AttendanceApp& app, const QPointer<velkora::ui::LoginView>& view)
    {
        QCOMPARE(app.login_ui, view);
        QVERIFY(app.dash.isNull());
        QCOMPARE(view->login_btn->text(), QStringLiteral("Sign In"));
        QVERIFY(view->login_btn->isEnabled());
        QCOMPARE(view->login_btn->property("bg").toString(), QStringLiteral("accent"));
        QCOMPARE(app.auth_token.get(), std::string());
        QCOMPARE(config::read_token(context_), std::string());
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QVERIFY(folder_.isValid());
        const std::filesystem::path root = folder_.path().toStdString();
        // The token key lives in the user's configuration folder: keep it in the test's folder.
        ::setenv("XDG_CONFIG_HOME", (root / "user-config").c_str(), 1);
        // Every window in the tests uses this folder, so config.json lands here.
        config_file_ = root / "config.json";
        context_.data_folder = root;
        // Runs as each box is shown and takes a snapshot of the window's state at that moment.
        // app_ may be null when no window has been made.
        boxes_->on_show = [this](const ShownBox&) {
            WindowAtBox window;
            if (app_ != nullptr) {
                window.dashboard_built = !app_->dash.isNull();
                if (app_->login_ui) {
                    window.button_text = app_->login_ui->login_btn->text();
                    window.button_enabled = app_->login_ui->login_btn->isEnabled();
                }
            }
            // Counts the background work handed to the runner so far. The sync test expects box i
            // to see exactly i pieces held.
            window.work_started = runner_->held.size();
            window_at_box_.push_back(window);
        };
    }

    // Removes the config file, clears the records and resets the mode to Light. It then starts a
    // fresh service and writes its address into a new config, so each test begins with no stored
    // token or theme.
    void init()
    {
        std::filesystem::remove(config_file_);
        boxes_->shown.clear();
        window_at_box_.clear();
        runner_->held.clear();
        app_ = nullptr;
        velkora::ui::set_appearance_mode(QStringLiteral("Light"));
        service_ = std::make_unique<FakeService>();
        point_config_at(context_, *service_);
    }

    // Clears app_, runs pending deletions while the service still exists, and only then stops the
    // service.
    void cleanup()
    {
        app_ = nullptr;
        settle();
        service_.reset();
    }

    // A new window starts on the sign-in view, which is parented to the window, with its title,
    // size and icon. No dashboard, user, token or box exists yet.
    void starts_on_the_sign_in_view_with_an_empty_session()
    {
        auto app = make_app();
        QCOMPARE(app->windowTitle(), QStringLiteral("Velkora - Attendance System"));
        QCOMPARE(app->size(), QSize(1400, 850));
        QVERIFY(!app->windowIcon().isNull());
        QVERIFY(!app->login_ui.isNull());
        QCOMPARE(app->login_ui->parentWidget(), app.get());
        QVERIFY(app->dash.isNull());
        QCOMPARE(app->auth_token.get(), std::string());
        QCOMPARE(app->logged_in_user, std::string());
        QVERIFY(boxes_->shown.empty());
    }

    // The window must fit the screen's available area. It keeps 1400 × 850 only when the area is
    // at least 1500 × 950; otherwise it is made smaller in at least one direction.
    void opens_within_the_screens_available_area()
    {
        auto app = make_app();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        const QRect available = app->screen()->availableGeometry();
        QVERIFY2(available.contains(app->frameGeometry()),
                 qPrintable(QStringLiteral("%1 × %2 at %3, %4 on %5 × %6")
                                .arg(app->width())
                                .arg(app->height())
                                .arg(app->x())
                                .arg(app->y())
                                .arg(available.width())
                                .arg(available.height())));
        if (available.width() >= 1500 && available.height() >= 950) {
            QCOMPARE(app->size(), QSize(1400, 850));
        } else {
            QVERIFY(app->width() < 1400 || app->height() < 850);
        }

        // Still usable: every control of the dashboard and the page's first card are inside.
        service_->set_devices(Json::array({Json{{"id", 1}, {"device_name", "Gate"}}}));
        QVERIFY(sign_in(*app, *service_));
        settle();
        // Maps the widget's top-left corner into window coordinates and checks that the whole rect
        // fits.
        const auto inside = [&app](const QWidget* widget) {
            const QRect area(widget->mapTo(app.get(), QPoint(0, 0)), widget->size());
            return app->rect().contains(area);
        };
        QVERIFY(inside(app->dash->settings_btn));
        QVERIFY(inside(app->dash->logs_btn));
        QVERIFY(inside(app->dash->theme_switch));
        QVERIFY(inside(app->dash->logout_btn));
        QVERIFY(inside(app->dash->findChild<QPushButton*>("sync_all_btn")));
        QVERIFY(inside(app->dash->findChild<QPushButton*>("sync_btn")));
    }

    // Each expected size is the area minus a frame allowance of 8 on each side, 38 on top and 8
    // below, capped at 1400 × 850. For example, 1366 × 728 gives 1350 × 682, and 1280 × 688 gives
    // 1264 × 642. The second-screen row checks that the area's offset is kept, not only its size.
    void fitted_geometry_keeps_the_window_inside_the_available_area_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::newRow("desktop") << QRect(0, 0, 1920, 1040) << QSize(1400, 850);
        QTest::newRow("laptop") << QRect(0, 0, 1366, 728) << QSize(1350, 682);
        QTest::newRow("150 % of 1920 × 1080") << QRect(0, 0, 1280, 688) << QSize(1264, 642);
        QTest::newRow("second screen, taskbar on top")
            << QRect(1920, 40, 1366, 728) << QSize(1350, 682);
    }

    void fitted_geometry_keeps_the_window_inside_the_available_area()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        const QRect fitted = AttendanceApp::fitted_geometry(available);
        QCOMPARE(fitted.size(), size);
        // The fitted rect is the client area, so it must still lie inside the available area with
        // the frame margins added.
        QVERIFY(available.contains(fitted.marginsAdded(QMargins(8, 38, 8, 8))));
    }

    void missing_icon_is_reported_and_the_window_opens_all_the_same()
    {
        const std::filesystem::path icon = AttendanceApp::resource_path("fav.ico");
        const std::filesystem::path hidden = icon.string() + ".hidden";
        // The real icon is renamed away only while the window is built. It is renamed back before
        // any check, so a failing check cannot leave it missing.
        std::filesystem::rename(icon, hidden);
        std::unique_ptr<AttendanceApp> app;
        std::vector<std::string> lines;
        {
            const velkora::testing_support::CapturedLines captured;
            app = make_app();
            lines = captured.lines();
        }
        std::filesystem::rename(hidden, icon);

        // Exactly one error line, naming the icon file; the window still opens on the sign-in
        // view.
        QCOMPARE(lines.size(), 1U);
        QVERIFY2(lines[0].rfind("Error setting icon: ", 0) == 0, lines[0].c_str());
        QVERIFY(lines[0].find("fav.ico") != std::string::npos);
        QVERIFY(!app->login_ui.isNull());
    }

    // Both an empty stored value and an unknown one give Light with the switch off.
    void applies_the_stored_mode_at_start_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("switch_on");
        QTest::newRow("nothing stored") << ""
                                        << "Light" << false;
        QTest::newRow("Dark") << "Dark"
                              << "Dark" << true;
        QTest::newRow("Light") << "Light"
                               << "Light" << false;
        QTest::newRow("unknown") << "Sepia"
                                 << "Light" << false;
    }

    void applies_the_stored_mode_at_start()
    {
        QFETCH(QString, stored);
        QFETCH(QString, mode);
        QFETCH(bool, switch_on);
        if (!stored.isEmpty()) {
            config::save_theme_preference(context_, stored.toStdString());
        }
        // Starts from the opposite of the expected mode, so a pass shows that the window applied
        // the stored mode and did not just inherit the global one.
        velkora::ui::set_appearance_mode(mode == "Light" ? "Dark" : "Light");
        auto app = make_app();
        QCOMPARE(velkora::ui::appearance_mode(), mode);

        QVERIFY(sign_in(*app, *service_));
        QVERIFY(!app->dash.isNull());
        QCOMPARE(app->dash->theme_switch->isChecked(), switch_on);
    }

    void empty_fields_warn_and_send_nothing_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << ""
                                    << "";
        QTest::newRow("password empty") << "operator@example.com"
                                        << "";
        QTest::newRow("e-mail empty") << ""
                                      << "correct horse battery";
    }

    // Any empty field gives exactly one warning box, and no request reaches the service.
    void empty_fields_warn_and_send_nothing()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        auto app = make_app();
        const QPointer<velkora::ui::LoginView> view = app->login_ui;
        // sign_in still returns true: after the warning the button is enabled again, which is the
        // condition wait_for_sign_in waits for.
        QVERIFY(sign_in(*app, email.toStdString(), password.toStdString()));

        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].kind, MessageKind::warning);
        QCOMPARE(boxes_->shown[0].title, std::string("Warning"));
        QCOMPARE(boxes_->shown[0].text, std::string("Please enter both username and password"));
        QVERIFY(service_->requests().empty());
        check_still_on_sign_in(*app, view);
    }

    // Signs in with Return in the password field, not with a click on the button.
    void signs_in_and_opens_the_dashboard_on_devices()
    {
        auto app = make_app();
        const auto& account = service_->account();
        app->login_ui->username_entry->setText(QString::fromStdString(account.email));
        QTest::keyClicks(app->login_ui->password_entry, QString::fromStdString(account.password));
        QTest::keyClick(app->login_ui->password_entry, Qt::Key_Return);
        QVERIFY(wait_for_sign_in(*app));

        QCOMPARE(boxes_->shown.size(), 1U);
        const ShownBox& box = boxes_->shown[0];
        const WindowAtBox& window = window_at_box_[0];
        QCOMPARE(box.kind, MessageKind::information);
        QCOMPARE(box.title, std::string("Success"));
        QCOMPARE(box.text, std::string("Login successful"));
        QVERIFY2(!window.dashboard_built, "the dashboard came before the Success box was closed");
        // While the Success box was open, the button still showed the busy state.
        QCOMPARE(window.button_text, QStringLiteral("Signing in..."));
        QVERIFY(!window.button_enabled);

        // The login body must carry the account's credentials under email and password.
        const auto requests = service_->requests_to(Endpoint::login);
        QCOMPARE(requests.size(), 1U);
        const Json sent = Json::parse(requests[0].body);
        QCOMPARE(sent.value("email", ""), account.email);
        QCOMPARE(sent.value("password", ""), account.password);

        // After settle the sign-in view is deleted. The dashboard is parented to the window and
        // opens on Devices with that button highlighted. The user's name and the token are taken
        // from the answer.
        settle();
        QVERIFY(!app->dash.isNull());
        QVERIFY(app->login_ui.isNull());
        QCOMPARE(app->dash->parentWidget(), app.get());
        QCOMPARE(app->dash->page_title->text(), QStringLiteral("🖥️ Devices"));
        QCOMPARE(app->dash->settings_btn->property("fg").toString(), QStringLiteral("on_accent"));
        QCOMPARE(app->dash->logs_btn->property("border").toString(), QStringLiteral("outline"));
        QCOMPARE(app->dash->user_name_label->text(), QString::fromStdString(account.name));
        QCOMPARE(app->logged_in_user, account.name);
        QCOMPARE(app->auth_token.get(), account.token);
    }

    // The busy text must be painted before the service logs any request. The window must first be
    // exposed so that paints happen at all.
    void busy_button_is_drawn_before_the_request()
    {
        auto app = make_app();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        BusyPaintWatcher watcher(*service_);
        app->login_ui->login_btn->installEventFilter(&watcher);
        QVERIFY(sign_in(*app, *service_));
        QVERIFY(watcher.painted_before_request);
    }

    // The stored value must not contain the token in plain form, yet read_token must get it back.
    void stores_the_token_protected()
    {
        auto app = make_app();
        QVERIFY(sign_in(*app, *service_));

        const Json stored = read_config_file(config_file_);
        QVERIFY(stored.contains("auth_token"));
        const std::string written = stored["auth_token"].get<std::string>();
        QVERIFY(!written.empty());
        QVERIFY2(written.find(service_->token()) == std::string::npos,
                 "the token was stored in plain text");
        QCOMPARE(config::read_token(context_), service_->token());
        QCOMPARE(stored["service_url"].get<std::string>(), service_->base_url());
    }

    // Each row sets the login reply: a ready fault for an empty, HTML or cut-off body, or a status
    // with a literal body. Unusable JSON, a non-object answer, or success without a text token
    // inside an object "data" gives an Exception box. A plain refusal gives Error with the
    // service's message, or with "Login Failed" when there is none.
    void failed_sign_in_stays_on_the_sign_in_view_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const int error = static_cast<int>(MessageKind::error);
        QTest::newRow("empty 502") << "empty" << 502 << "" << error << "Exception"
                                   << "Server returned empty response (Status: 502)";
        QTest::newRow("HTML page") << "html" << 503 << "" << error << "Exception"
                                   << "Server returned invalid JSON (Status: 503)";
        QTest::newRow("cut-off JSON") << "malformed" << 200 << "" << error << "Exception"
                                      << "Server returned invalid JSON (Status: 200)";
        QTest::newRow("refused without message")
            << "body" << 200 << R"({"is_success": false})" << error << "Error"
            << "Login Failed";
        QTest::newRow("refused with message")
            << "body" << 403 << R"({"is_success": false, "message": "Account locked"})" << error
            << "Error"
            << "Account locked";
        QTest::newRow("success without data")
            << "body" << 200 << R"({"is_success": true, "message": "Welcome"})" << error
            << "Exception"
            << "Server reported success but sent no sign-in token (Status: 200)";
        QTest::newRow("data without token")
            << "body" << 200 << R"({"is_success": true, "data": {"name": "Ann"}})" << error
            << "Exception"
            << "Server reported success but sent no sign-in token (Status: 200)";
        QTest::newRow("token not text")
            << "body" << 200 << R"({"is_success": true, "data": {"token": 42}})" << error
            << "Exception"
            << "Server reported success but sent no sign-in token (Status: 200)";
        QTest::newRow("data not an object")
            << "body" << 200 << R"({"is_success": true, "data": "tok"})" << error << "Exception"
            << "Server reported success but sent no sign-in token (Status: 200)";
        QTest::newRow("answer not an object")
            << "body" << 200 << R"([{"is_success": true}])" << error << "Exception"
            << "Server returned an answer that is not a JSON object (Status: 200)";
    }

    // After the planned bad reply, the second sign_in goes through, which shows that the view
    // recovers.
    void failed_sign_in_stays_on_the_sign_in_view()
    {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        if (answer == "empty") {
            service_->fail_next(Endpoint::login, Fault::empty_body(status));
        } else if (answer == "html") {
            service_->fail_next(Endpoint::login, Fault::html(status));
        } else if (answer == "malformed") {
            service_->fail_next(Endpoint::login, Fault::malformed_json());
        } else {
            service_->fail_next(Endpoint::login, status, body.toStdString());
        }
        auto app = make_app();
        const QPointer<velkora::ui::LoginView> view = app->login_ui;
        QVERIFY(sign_in(*app, *service_));

        QCOMPARE(boxes_->shown.size(), 1U);
        const ShownBox& box = boxes_->shown[0];
        QCOMPARE(static_cast<int>(box.kind), kind);
        QCOMPARE(QString::fromStdString(box.title), title);
        QCOMPARE(QString::fromStdString(box.text), text);
        // The box appeared while the attempt was still busy, with the button disabled.
        QCOMPARE(window_at_box_[0].button_text, QStringLiteral("Signing in..."));
        QVERIFY(!window_at_box_[0].button_enabled);
        settle();
        check_still_on_sign_in(*app, view);

        // The view stays usable: the next attempt goes through.
        QVERIFY(sign_in(*app, *service_));
        QCOMPARE(boxes_->shown.back().title, std::string("Success"));
        QCOMPARE(app->auth_token.get(), service_->token());
    }

    // The fake service's refusal message is shown. Afterwards focus is on the password field with
    // "wrong" selected, so typing replaces it.
    void wrong_password_shows_the_services_message()
    {
        auto app = make_app();
        const QPointer<velkora::ui::LoginView> view = app->login_ui;
        QVERIFY(sign_in(*app, service_->account().email, "wrong"));
        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].title, std::string("Error"));
        QCOMPARE(boxes_->shown[0].text, std::string("Invalid email or password"));
        check_still_on_sign_in(*app, view);
        // Ready for retyping the password.
        QCOMPARE(app->focusWidget(), view->password_entry);
        QCOMPARE(view->password_entry->selectedText(), QStringLiteral("wrong"));
    }

    void sign_in_is_walked_by_keyboard()
    {
        auto app = make_app();
        app->activateWindow();
        // The focus checks need an active window.
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
        velkora::ui::LoginView* view = app->login_ui;
        view->username_entry->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(view->username_entry, QString::fromStdString(service_->account().email));
        // Enter in the e-mail field moves on to the password; Tab from there reaches Sign In.
        QTest::keyClick(view->username_entry, Qt::Key_Return);
        // Moving on made no attempt: no box was shown.
        QCOMPARE(app->focusWidget(), view->password_entry);
        QVERIFY(boxes_->shown.empty());
        QTest::keyClick(view->password_entry, Qt::Key_Tab);
        QCOMPARE(app->focusWidget(), view->login_btn);
        // Backtab from the button returns to the password field before it is typed.
        QTest::keyClick(view->login_btn, Qt::Key_Backtab);
        QCOMPARE(app->focusWidget(), view->password_entry);
        QTest::keyClicks(view->password_entry,
                         QString::fromStdString(service_->account().password));
        QTest::keyClick(view->password_entry, Qt::Key_Return);
        QVERIFY(velkora::gui_steps::wait_for_sign_in(*app));
        settle();
        QVERIFY(!app->dash.isNull());
    }

    void refused_connection_shows_the_exception_box()
    {
        std::string url;
        {
            // A service started and stopped inside this block leaves an address that nothing
            // listens on, so the connection is refused.
            FakeService stopped;
            url = stopped.base_url();
        }
        config::update_config_file(context_, "service_url", url);
        auto app = make_app();
        const QPointer<velkora::ui::LoginView> view = app->login_ui;
        QVERIFY(sign_in(*app, *service_));

        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].title, std::string("Exception"));
        QVERIFY(!boxes_->shown[0].text.empty());
        check_still_on_sign_in(*app, view);
    }

    void service_url_that_is_not_https_shows_the_exception_box()
    {
        // A service address given as plain http must end in an Exception box and leave the view
        // unchanged.
        config::update_config_file(context_, "service_url", "http://localhost:1");
        auto app = make_app();
        const QPointer<velkora::ui::LoginView> view = app->login_ui;
        QVERIFY(sign_in(*app, *service_));
        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].title, std::string("Exception"));
        check_still_on_sign_in(*app, view);
    }

    // Only a text name is shown. A missing, null, number or object name reads "User", and the
    // token "t-1" still comes through.
    void display_name_reads_as_user_unless_it_is_text_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("shown");
        QTest::newRow("missing") << R"({"token": "t-1"})"
                                 << "User";
        QTest::newRow("null") << R"({"token": "t-1", "name": null})"
                              << "User";
        QTest::newRow("number") << R"({"token": "t-1", "name": 7})"
                                << "User";
        QTest::newRow("object") << R"({"token": "t-1", "name": {"first": "A"}})"
                                << "User";
        QTest::newRow("text") << R"({"token": "t-1", "name": "Zoë Ødegård"})"
                              << "Zoë Ødegård";
    }

    void display_name_reads_as_user_unless_it_is_text()
    {
        QFETCH(QString, data);
        QFETCH(QString, shown);
        // Replaces the next login reply with a success whose "data" object is the row's JSON.
        service_->fail_next(Endpoint::login, 200,
                            R"({"is_success": true, "message": "ok", "data": )" +
                                data.toStdString() + "}");
        auto app = make_app();
        QVERIFY(sign_in(*app, *service_));
        QVERIFY(!app->dash.isNull());
        QCOMPARE(app->dash->user_name_label->text(), shown);
        QCOMPARE(app->auth_token.get(), std::string("t-1"));
    }

    // Logout returns to a fresh sign-in view with the e-mail field empty and focused. The token
    // stays both in memory and in the config. Signing in to a second service replaces both, and
    // the new name is shown. Each sign-in shows one Success box, two in all.
    void logout_keeps_the_token_and_a_second_sign_in_replaces_it()
    {
        auto app = make_app();
        QVERIFY(sign_in(*app, *service_));
        settle();
        const std::string first_token = service_->token();
        QCOMPARE(config::read_token(context_), first_token);

        QTest::mouseClick(app->dash->findChild<QPushButton*>("logout_btn"), Qt::LeftButton);
        settle();
        QVERIFY(app->dash.isNull());
        QVERIFY(!app->login_ui.isNull());
        QCOMPARE(app->login_ui->login_btn->text(), QStringLiteral("Sign In"));
        QCOMPARE(app->login_ui->username_entry->text(), QString());
        QCOMPARE(app->focusWidget(), app->login_ui->username_entry);
        QCOMPARE(app->auth_token.get(), first_token);
        QCOMPARE(config::read_token(context_), first_token);

        velkora::fake::Account other;
        other.email = "second@example.com";
        other.password = "another secret";
        other.token = "fake-token-second-account";
        other.name = "Second Operator";
        // A second service with its own account. point_config_at moves the run's config to it.
        FakeService second(other);
        point_config_at(context_, second);
        QVERIFY(sign_in(*app, second));
        settle();
        QVERIFY(!app->dash.isNull());
        QCOMPARE(app->auth_token.get(), other.token);
        QCOMPARE(config::read_token(context_), other.token);
        QCOMPARE(app->dash->user_name_label->text(), QStringLiteral("Second Operator"));
        QCOMPARE(boxes_->shown.size(), 2U);
    }

    // The sidebar's top pixel turns from white to the dark surface colour. Each flip writes the
    // mode to the config's theme key and leaves the stored token as it was.
    void dark_mode_switch_recolours_and_stores_the_mode()
    {
        auto app = make_app();
        QVERIFY(sign_in(*app, *service_));
        settle();
        QFrame* sidebar = app->dash->sidebar;
        const QPoint point(sidebar->width() / 2, 5);
        QCOMPARE(sidebar->grab().toImage().pixelColor(point), QColor("#ffffff"));

        QTest::mouseClick(app->dash->theme_switch, Qt::LeftButton);
        QCOMPARE(velkora::ui::appearance_mode(), QStringLiteral("Dark"));
        QCOMPARE(read_config_file(config_file_)["theme"].get<std::string>(), std::string("Dark"));
        QCOMPARE(sidebar->grab().toImage().pixelColor(point), QColor("#111111"));

        QTest::mouseClick(app->dash->theme_switch, Qt::LeftButton);
        QCOMPARE(read_config_file(config_file_)["theme"].get<std::string>(), std::string("Light"));
        QCOMPARE(config::read_token(context_), service_->token());
    }

    // Each navigation button sets the page title and takes the accent background, and the other
    // button goes transparent.
    void navigation_switches_pages_in_the_content_area()
    {
        auto app = make_app();
        QVERIFY(sign_in(*app, *service_));
        settle();
        QTest::mouseClick(app->dash->logs_btn, Qt::LeftButton);
        QCOMPARE(app->dash->page_title->text(), QStringLiteral("📋 Activity Logs"));
        QCOMPARE(app->dash->logs_btn->property("bg").toString(), QStringLiteral("accent"));
        QCOMPARE(app->dash->settings_btn->property("bg").toString(), QStringLiteral("transparent"));
        QTest::mouseClick(app->dash->settings_btn, Qt::LeftButton);
        QCOMPARE(app->dash->page_title->text(), QStringLiteral("🖥️ Devices"));
        QCOMPARE(app->dash->settings_btn->property("bg").toString(), QStringLiteral("accent"));
        QCOMPARE(app->dash->logs_btn->property("bg").toString(), QStringLiteral("transparent"));
    }

    // The settings answer is held for up to 60 s. Meanwhile the dashboard must already show the
    // header, a visible loading line and no cards, and the theme switch must still repaint with
    // the request still held. After release, the page gets its one card and no further box
    // appears.
    void window_answers_while_the_settings_answer_is_late()
    {
        service_->set_devices(Json::array({Json{
            {"id", 1}, {"device_name", "Gate"}, {"ip_address", "127.0.0.1"}, {"port", 4370}}}));
        // Held far longer than the test needs it; the test releases it.
        service_->fail_next(Endpoint::settings, Fault::hang(std::chrono::seconds(60)));
        auto app = make_app();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(sign_in_until_an_answer_hangs(*app));
        settle();

        // The dashboard is up with the page's header and a loading line where the cards go.
        QVERIFY(!app->dash.isNull());
        QCOMPARE(boxes_->shown.size(), 1U);
        QCOMPARE(boxes_->shown[0].text, std::string("Login successful"));
        QCOMPARE(app->dash->page_title->text(), QStringLiteral("🖥️ Devices"));
        QVERIFY(app->dash->findChild<QLabel*>("header_title") != nullptr);
        const auto* loading = app->dash->findChild<QLabel*>("page_loading");
        QVERIFY(loading != nullptr);
        QCOMPARE(loading->text(), QStringLiteral("Loading…"));
        QVERIFY(loading->isVisible());
        QVERIFY(app->dash->findChildren<QFrame*>("device_card").isEmpty());

        QFrame* sidebar = app->dash->sidebar;
        const QPoint point(sidebar->width() / 2, 5);
        QCOMPARE(sidebar->grab().toImage().pixelColor(point), QColor("#ffffff"));
        QTest::mouseClick(app->dash->theme_switch, Qt::LeftButton);
        QCOMPARE(sidebar->grab().toImage().pixelColor(point), QColor("#111111"));
        QCOMPARE(service_->hanging(), 1U); // the look changed while the answer was held

        service_->release_hangs();
        QVERIFY(wait_for_sign_in(*app));
        QCOMPARE(app->dash->findChildren<QFrame*>("device_card").size(), 1);
        QCOMPARE(boxes_->shown.size(), 1U);
    }

    // Going to the logs page or logging out drops the late answer, so no card appears. Signing in
    // again loads a new page, whose own answer brings one card.
    void late_page_answer_is_dropped_once_the_operator_moved_on_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("cards");
        QTest::newRow("to the logs page") << "logs" << 0;
        QTest::newRow("logged out") << "logout" << 0;
        QTest::newRow("signed in again") << "again" << 1;
    }

    void late_page_answer_is_dropped_once_the_operator_moved_on()
    {
        QFETCH(QString, move);
        QFETCH(int, cards);
        service_->set_devices(Json::array({Json{{"id", 1}, {"device_name", "Gate"}}}));
        service_->fail_next(Endpoint::settings, Fault::hang(std::chrono::seconds(60)));
        auto app = make_app();
        QVERIFY(sign_in_until_an_answer_hangs(*app));

        if (move == "logs") {
            QTest::mouseClick(app->dash->logs_btn, Qt::LeftButton);
            QVERIFY(wait_for_sign_in(*app));
        } else {
            QTest::mouseClick(app->dash->logout_btn, Qt::LeftButton);
            settle();
            if (move == "again") {
                QVERIFY(sign_in(*app, *service_));
            }
        }
        service_->release_hangs();
        // Waits until the released work has finished, so a dropped answer has had its chance to
        // add cards or boxes.
        QVERIFY(QTest::qWaitFor([&app] { return !app->background_work_running(); }, 30000));
        settle();
        QCOMPARE(app->findChildren<QFrame*>("device_card").size(), cards);
        QCOMPARE(app->findChildren<QLabel*>("page_loading").size(), 0);
        // Only Success boxes were shown: the late answer produced no error box.
        for (const ShownBox& box : boxes_->shown) {
            QCOMPARE(box.title, std::string("Success"));
        }
    }

    // Pressing Return twice while the login hangs must send no second request: one login request
    // and one box in all.
    void enter_while_signing_in_sends_no_second_request()
    {
        service_->fail_next(Endpoint::login, Fault::hang(std::chrono::seconds(60)));
        auto app = make_app();
        QVERIFY(sign_in_until_an_answer_hangs(*app));
        QCOMPARE(app->login_ui->login_btn->text(), QStringLiteral("Signing in..."));
        QTest::keyClick(app->login_ui->password_entry, Qt::Key_Return);
        QTest::keyClick(app->login_ui->password_entry, Qt::Key_Return);

        service_->release_hangs();
        QVERIFY(wait_for_sign_in(*app));
        QVERIFY(!app->dash.isNull());
        QCOMPARE(service_->requests_to(Endpoint::login).size(), 1U);
        QCOMPARE(boxes_->shown.size(), 1U);
    }

    // No sign-in is needed. Each sync shows its box before its work reaches the runner, so box i
    // sees i pieces held. A missing name reads "Unknown Device", and a port given as text or as a
    // number is accepted.
    void sync_boxes_come_before_the_background_work()
    {
        auto app = make_app();
        app->perform_single_sync(velkora::read_device_record(
            Json{{"id", 3}, {"device_name", "Gate"}, {"port", "4370"}}));
        app->perform_single_sync(velkora::read_device_record(Json{{"id", 4}, {"port", 4370}}));
        app->perform_sync();

        QCOMPARE(boxes_->shown.size(), 3U);
        QCOMPARE(runner_->held.size(), 3U);
        const std::vector<std::string> texts{
            "Synchronization started for Gate", "Synchronization started for Unknown Device",
            "Synchronization process started in background.\nCheck activity logs for updates."};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            QCOMPARE(boxes_->shown[i].kind, MessageKind::information);
            QCOMPARE(boxes_->shown[i].title, std::string("Sync Started"));
            QCOMPARE(boxes_->shown[i].text, texts[i]);
            QCOMPARE(window_at_box_[i].work_started, i);
        }
    }

    // The held work reads the token when it runs, not when it is queued, so a token set in between
    // goes into the Authorization header. With no devices, the run makes exactly one request.
    void background_sync_reads_the_token_when_it_runs()
    {
        auto app = make_app();
        QVERIFY(sign_in(*app, *service_));
        service_->set_devices(Json::array());
        service_->clear_requests();
        app->perform_sync();
        QCOMPARE(runner_->held.size(), 1U);

        app->auth_token.set("token-of-a-later-sign-in");
        runner_->held[0]();
        const auto requests = service_->requests();
        QCOMPARE(requests.size(), 1U);
        QCOMPARE(requests[0].header("Authorization"),
                 std::string("Bearer token-of-a-later-sign-in"));
    }

    void failure_in_a_background_sync_stays_in_its_thread()
    {
        auto app = make_app();
        QVERIFY(sign_in(*app, *service_));
        app->perform_single_sync(velkora::read_device_record(Json{
            {"id", 3}, {"device_name", "Gate"}, {"ip_address", "127.0.0.1"}, {"port", "abc"}}));
        QCOMPARE(runner_->held.size(), 1U);
        // The port is no whole number: that terminal's sync fails and is recorded; nothing
        // leaves the background work.
        runner_->held[0]();
        QVERIFY(!app->dash.isNull());
        // The failure reaches the service as one log line naming the terminal's address, and the
        // dashboard stays open.
        const auto logs = service_->stored_logs();
        QCOMPARE(logs.size(), 1U);
        QCOMPARE(logs[0].logs, std::string("Sync Error 127.0.0.1"));
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
