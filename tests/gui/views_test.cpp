// The sign-in view, the dashboard frame and the appearance modes, built on the offscreen
// platform and inspected by object name and by rendering.
#include "test_support.h"
#include "ui_components/dashboard_view.h"
#include "ui_components/keep_watch_panel.h"
#include "ui_components/login_view.h"
#include "ui_components/resources.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

using namespace velkora::ui;

namespace {

// A window of the program's size that a view fills, as the application window does.
class Host
{
public:
    // Resizes the bare window and gives it a vertical layout with zero margins, so a view added by
    // place fills the whole client area. The default 1400 × 850 is the size the window tests
    // expect of the application window.
    explicit Host(int width = 1400, int height = 850)
    {
        window_.resize(width, height);
        // The layout is created with window_ as its parent, so window_.layout() in place returns
        // it and the layout is deleted together with the window.
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    // Adding the view to the layout reparents it to window_, which then owns it. This is why
    // callers pass a raw new or a release() result. The window is shown and pending events are
    // processed so that geometry and painting have settled before a test reads sizes or grabs
    // pixels. The same pointer is returned so the call can be chained.
    template <typename View> View* place(View* view)
    {
        window_.layout()->addWidget(view);
        window_.show();
        QApplication::processEvents();
        return view;
    }

    QWidget* window() { return &window_; }

private:
    // Held by value, so destroying the Host deletes the window and every view placed in it.
    QWidget window_;
};

// Renders the widget into a pixmap and reads one pixel, so a colour is checked as it was actually
// painted, not as the palette claims. The point is in the widget's own coordinates.
QColor pixel_at(QWidget* widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

// Picks the light or dark entry of a palette pair and parses it as a colour. The string_view
// carries its own length, so the QString is built with that size and not read up to a terminating
// zero.
QColor expected(const ColourPair& pair, bool dark)
{
    const std::string_view value = dark ? pair.dark : pair.light;
    return QColor(QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())));
}

// findChildren searches recursively, so the membership checks do not depend on where in the layout
// a label sits.
QStringList label_texts(QWidget* root)
{
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

// Passes one callback for all four command callbacks of the dashboard. When clicks is given, each
// call of any of them adds one, so a test counts presses without telling the buttons apart. A null
// pointer makes the callbacks do nothing. An empty theme_cmd is the default, and some tests use it
// to check that the switch works without one.
std::unique_ptr<DashboardView> make_dashboard(QWidget* master, const QString& name,
                                              DashboardView::ThemeCommand theme_cmd = {},
                                              int* clicks = nullptr)
{
    const auto count = [clicks] {
        if (clicks != nullptr) {
            ++*clicks;
        }
    };
    return std::make_unique<DashboardView>(master, name, count, count, count, count,
                                           std::move(theme_cmd));
}

} // namespace

class ViewsTest : public QObject
{
    Q_OBJECT

private slots:
    // Fixing the style makes rendering, including the password mask glyph, independent of the
    // platform's default style.
    void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }

    // The resource folder and the appearance mode are process-wide settings that some tests
    // change. Each test therefore starts with the resource folder reset by an empty path and with
    // Light mode.
    void init()
    {
        use_resource_dir({});
        set_appearance_mode(QStringLiteral("Light"));
    }

    // The public members must be the same widgets that are found by object name. The test also
    // checks placeholders, echo modes, the fixed 380 × 55 sizes, every brand and form label, that
    // neither field has focus at start, and that the logo is loaded and scaled to 80 × 80.
    void login_view_has_its_members_and_texts()
    {
        Host host;
        auto* view = host.place(new LoginView(host.window(), [] {}));

        QCOMPARE(host.window()->findChild<QLineEdit*>("username_entry"), view->username_entry);
        QCOMPARE(host.window()->findChild<QLineEdit*>("password_entry"), view->password_entry);
        QCOMPARE(host.window()->findChild<QPushButton*>("login_btn"), view->login_btn);
        QCOMPARE(view->username_entry->placeholderText(), QStringLiteral("Enter your email"));
        QCOMPARE(view->password_entry->placeholderText(), QStringLiteral("Enter your password"));
        QCOMPARE(view->login_btn->text(), QStringLiteral("Sign In"));
        QCOMPARE(view->login_btn->size(), QSize(380, 55));
        QCOMPARE(view->username_entry->size(), QSize(380, 55));
        QCOMPARE(view->username_entry->echoMode(), QLineEdit::Normal);
        QCOMPARE(view->password_entry->echoMode(), QLineEdit::Password);
        // The mask glyph is decided by the style, not by the line edit, so it is read from the
        // style hint.
        const int mask = view->password_entry->style()->styleHint(
            QStyle::SH_LineEdit_PasswordCharacter, nullptr, view->password_entry);
        QCOMPARE(QString(QChar(mask)), QStringLiteral("●"));

        const QStringList texts = label_texts(view);
        for (const char* text : {"Velkora", "Attendance Management System", "⚡ Real-time Sync",
                                 "🔒 Secure Access", "📊 Analytics Ready", "Welcome Back",
                                 "Sign in to continue", "Email Address", "Password"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        }
        QVERIFY(!view->username_entry->hasFocus());
        QVERIFY(!view->password_entry->hasFocus());
        QVERIFY(!view->logo_image.isNull());
        QCOMPARE(view->findChild<QLabel*>("logo_label")->pixmap().size(), QSize(80, 80));
    }

    // Each half is width / 2: 1400 gives 700 and 1000 gives 500. At 600 the halves still split
    // evenly at 300, even though that is narrower than the 380-pixel controls of the form column.
    void login_halves_stay_equal_and_centred_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("half");
        QTest::newRow("program size") << 1400 << 700;
        QTest::newRow("narrowed") << 1000 << 500;
        QTest::newRow("narrower than the form column") << 600 << 300;
    }

    // The brand and form frames must each be half the view wide, and the form must start at that
    // half. The sign-in button's centre, mapped into the form frame, must lie within one pixel of
    // the form's middle, for example 350 at width 1400.
    void login_halves_stay_equal_and_centred()
    {
        QFETCH(int, width);
        QFETCH(int, half);
        Host host(width, 850);
        auto* view = host.place(new LoginView(host.window(), [] {}));
        auto* brand = view->findChild<QFrame*>("brand_half");
        auto* form = view->findChild<QFrame*>("form_half");

        QCOMPARE(brand->width(), half);
        QCOMPARE(form->width(), half);
        QCOMPARE(form->x(), half);
        const QPoint button_centre = view->login_btn->mapTo(form, view->login_btn->rect().center());
        // One pixel of slack absorbs rounding: QRect::center of an even width falls half a pixel
        // to the left.
        QVERIFY(std::abs(button_centre.x() - half / 2) <= 1);
    }

    // Return and Enter in the e-mail field must not call the callback. Return in the password
    // field and a click on the button each call it once.
    void enter_signs_in_from_the_password_field_only()
    {
        Host host;
        int calls = 0;
        auto* view = host.place(new LoginView(host.window(), [&calls] { ++calls; }));

        QTest::keyClick(view->username_entry, Qt::Key_Return);
        QTest::keyClick(view->username_entry, Qt::Key_Enter);
        QCOMPARE(calls, 0);
        QTest::keyClick(view->password_entry, Qt::Key_Return);
        QCOMPARE(calls, 1);
        QTest::mouseClick(view->login_btn, Qt::LeftButton);
        QCOMPARE(calls, 2);

        // Busy: the button no longer answers, Enter in the password field still does.
        view->login_btn->setEnabled(false);
        // A disabled button ignores mouse clicks, so the count stays at 2. Return in the password
        // field still reaches the callback while the button is busy.
        QTest::mouseClick(view->login_btn, Qt::LeftButton);
        QCOMPARE(calls, 2);
        QTest::keyClick(view->password_entry, Qt::Key_Return);
        QCOMPARE(calls, 3);
    }

    // text() keeps the typed characters, while displayText() shows one mask glyph per character:
    // six for "secret".
    void password_is_shown_masked()
    {
        Host host;
        auto* view = host.place(new LoginView(host.window(), [] {}));
        QTest::keyClicks(view->password_entry, QStringLiteral("secret"));
        QCOMPARE(view->password_entry->text(), QStringLiteral("secret"));
        QCOMPARE(view->password_entry->displayText(), QStringLiteral("●●●●●●"));
    }

    // The resources point at an empty temporary folder, so the logo file cannot be read. Both
    // views must then fall back to the clock glyph, and each must print exactly one error line,
    // the sign-in view first, with the file named.
    void missing_logo_leaves_the_clock_glyph_on_both_views()
    {
        QTemporaryDir empty;
        use_resource_dir(empty.path());
        // Collects the printed lines while both views are built.
        const velkora::testing_support::CapturedLines captured;

        Host login_host;
        auto* login = login_host.place(new LoginView(login_host.window(), [] {}));
        Host dash_host;
        auto dash = make_dashboard(dash_host.window(), QStringLiteral("Ann"));
        // Read right after both constructions, while the capture is still alive, so output from
        // later steps cannot add lines.
        const std::vector<std::string> lines = captured.lines();

        QCOMPARE(login->findChild<QLabel*>("logo_label")->text(), QStringLiteral("🕐"));
        QCOMPARE(dash->findChild<QLabel*>("logo_label")->text(), QStringLiteral("🕐"));
        QVERIFY(login->logo_image.isNull());
        QCOMPARE(lines.size(), 2U);
        QVERIFY(QString::fromStdString(lines[0]).startsWith("Login Logo Error: cannot read "));
        QVERIFY(QString::fromStdString(lines[1]).startsWith("Dashboard Logo Error: cannot read "));
        QVERIFY(lines[0].find("fav.png") != std::string::npos);
    }

    // Checks the members against their object names, the button texts, the fixed sidebar width and
    // logout size, a content area with no child widgets, the profile labels and a 40 × 40 logo.
    // Logout, Devices and View Logs must each call the shared callback once.
    void dashboard_has_its_members_and_texts()
    {
        Host host;
        int clicks = 0;
        // release() hands the view to the host's window through the layout, so the unique_ptr no
        // longer deletes it.
        auto* view =
            host.place(make_dashboard(host.window(), QStringLiteral("Ann"), {}, &clicks).release());

        for (const char* name : {"sidebar", "topbar", "content_area"}) {
            QVERIFY2(view->findChild<QFrame*>(name) != nullptr, name);
        }
        QCOMPARE(view->findChild<QFrame*>("sidebar"), view->sidebar);
        QCOMPARE(view->findChild<QPushButton*>("settings_btn"), view->settings_btn);
        QCOMPARE(view->findChild<QPushButton*>("logs_btn"), view->logs_btn);
        QCOMPARE(view->findChild<ToggleSwitch*>("theme_switch"), view->theme_switch);
        QCOMPARE(view->findChild<QLabel*>("page_title"), view->page_title);
        QCOMPARE(view->findChild<QFrame*>("content_area"), view->content_area);

        QCOMPARE(view->settings_btn->text(), QStringLiteral("  🖥️  Devices"));
        QCOMPARE(view->logs_btn->text(), QStringLiteral("  📋  View Logs"));
        QCOMPARE(view->logout_btn->text(), QStringLiteral(" Logout"));
        QCOMPARE(view->page_title->text(), QStringLiteral("Settings"));
        QCOMPARE(view->theme_switch->text(), QStringLiteral("Dark Mode"));
        QCOMPARE(view->sidebar->width(), 260);
        QCOMPARE(view->logout_btn->size(), QSize(110, 45));
        QVERIFY(view->content_area->findChildren<QWidget*>().isEmpty());
        const QStringList texts = label_texts(view);
        for (const char* text : {"Velkora", "NAVIGATION", "Administrator", "👤", "Ann"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        }
        QCOMPARE(view->findChild<QLabel*>("logo_label")->pixmap().size(), QSize(40, 40));

        QTest::mouseClick(view->logout_btn, Qt::LeftButton);
        QTest::mouseClick(view->settings_btn, Qt::LeftButton);
        QTest::mouseClick(view->logs_btn, Qt::LeftButton);
        QCOMPARE(clicks, 3);
    }

    // The name is cut to its first 20 characters, counted neither as bytes nor as UTF-16 units.
    // The 24-character name plus "X" makes 25, and 20 of them remain. Twenty-two emoji, each two
    // UTF-16 units, leave 20 emoji, not 10. An empty name stays empty.
    void profile_card_shows_the_first_20_characters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << "Ann"
                               << "Ann";
        QTest::newRow("exactly 20") << "ABCDEFGHIJKLMNOPQRST"
                                    << "ABCDEFGHIJKLMNOPQRST";
        QTest::newRow("25 characters")
            << "Alexandria Konstantinova" + QString("X") << "Alexandria Konstanti";
        QTest::newRow("accented, not bytes") << QString::fromUtf8("Zoë Ødegård-Müllerström Jr")
                                             << QString::fromUtf8("Zoë Ødegård-Müllerst");
        QTest::newRow("beyond the BMP, not UTF-16 units")
            << QString::fromUtf8("😀").repeated(22) << QString::fromUtf8("😀").repeated(20);
        QTest::newRow("empty") << ""
                               << "";
    }

    void profile_card_shows_the_first_20_characters()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        Host host;
        // Not placed in the host. The label is read without showing the view, and the unique_ptr
        // is destroyed before host at the end of the test.
        auto view = make_dashboard(host.window(), name);
        QCOMPARE(view->user_name_label->text(), shown);
    }

    // The mode in force when the dashboard is built decides the switch. Lower-case "dark" turns it
    // on and reads back as "Dark". An unknown mode such as "Sepia" reads as Light.
    void switch_starts_in_the_mode_in_force_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("value");
        QTest::newRow("Light") << "Light" << false << "Light";
        QTest::newRow("Dark") << "Dark" << true << "Dark";
        QTest::newRow("dark in lower case") << "dark" << true << "Dark";
        QTest::newRow("unknown mode reads as Light") << "Sepia" << false << "Light";
    }

    // Building the dashboard sets the switch and its value without calling theme_cmd, so just
    // opening the dashboard stores no mode. Afterwards the global mode also reads as the
    // normalised value.
    void switch_starts_in_the_mode_in_force()
    {
        QFETCH(QString, mode);
        QFETCH(bool, on);
        QFETCH(QString, value);
        set_appearance_mode(mode);
        Host host;
        QStringList stored;
        auto view = make_dashboard(host.window(), QStringLiteral("Ann"),
                                   [&stored](const QString& m) { stored << m; });

        QCOMPARE(view->theme_switch->isChecked(), on);
        QCOMPARE(view->theme_switch_var(), value);
        QCOMPARE(appearance_mode(), value);
        QVERIFY(stored.isEmpty());
    }

    // Samples a pixel inside the right panel and one at the top middle of the sidebar, and reads
    // the title's text colour. Each is compared with the palette entry for the current mode. Each
    // click flips the global mode, repaints the widgets already shown and passes the new mode to
    // theme_cmd exactly once.
    void flipping_the_switch_recolours_shown_widgets_and_hands_on_the_mode()
    {
        Host host;
        QStringList stored;
        auto* view = host.place(
            make_dashboard(host.window(), QStringLiteral("Ann"), [&stored](const QString& m) {
                stored << m;
            }).release());
        auto* panel = view->findChild<QFrame*>("right_panel");
        const QPoint panel_point(5, panel->height() - 5);
        const QPoint sidebar_point(view->sidebar->width() / 2, 5);
        const auto check_colours = [&](bool dark) {
            QCOMPARE(pixel_at(panel, panel_point), expected(palette::page_bg, dark));
            QCOMPARE(pixel_at(view->sidebar, sidebar_point), expected(palette::surface, dark));
            QCOMPARE(view->page_title->palette().color(QPalette::WindowText),
                     expected(palette::text_primary, dark));
        };
        check_colours(false);

        QTest::mouseClick(view->theme_switch, Qt::LeftButton);
        QCOMPARE(appearance_mode(), QStringLiteral("Dark"));
        QCOMPARE(stored, QStringList{"Dark"});
        check_colours(true);

        QTest::mouseClick(view->theme_switch, Qt::LeftButton);
        QCOMPARE(appearance_mode(), QStringLiteral("Light"));
        QCOMPARE(stored, (QStringList{"Dark", "Light"}));
        check_colours(false);
    }

    // Without a theme_cmd the click still switches to Dark. Calling toggle_theme again without a
    // click leaves the mode at Dark, so it does not flip the mode on its own.
    void switch_without_theme_cmd_still_changes_the_mode()
    {
        Host host;
        auto* view = host.place(make_dashboard(host.window(), QStringLiteral("Ann")).release());
        QTest::mouseClick(view->theme_switch, Qt::LeftButton);
        QCOMPARE(appearance_mode(), QStringLiteral("Dark"));
        view->toggle_theme();
        QCOMPARE(appearance_mode(), QStringLiteral("Dark"));
    }

    // In sidebar coordinates the Keep Watch panel must sit lower than the dark-mode switch. attach
    // is given false, a callback that is asked for the wanted state, and a probe for whether the
    // watcher runs. The warning line shows only while the switch is on and the probe reports it is
    // not running.
    void keep_watch_sits_below_dark_mode_and_says_when_the_watcher_is_missing()
    {
        Host host;
        auto* view = host.place(make_dashboard(host.window(), QStringLiteral("Ann")).release());
        KeepWatchPanel* panel = view->keep_watch_panel;
        QVERIFY(panel != nullptr);
        QCOMPARE(panel->keep_watch_switch->text(), QStringLiteral("Keep Watch"));
        QVERIFY(panel->mapTo(view->sidebar, QPoint(0, 0)).y() >
                view->theme_switch->mapTo(view->sidebar, QPoint(0, 0)).y());

        bool running = false;
        bool accept = false;
        QList<bool> asked;
        panel->attach(
            false,
            [&](bool on) {
                asked << on;
                // Refuses every switch-on until accept is set. Switching off is answered false,
                // yet the last step shows the switch still goes off.
                return on && accept;
            },
            [&] { return running; });
        QVERIFY(!panel->not_running_line->isVisibleTo(panel));

        // Switching on fails: the switch goes back, and no line is shown.
        QTest::mouseClick(panel->keep_watch_switch, Qt::LeftButton);
        QCOMPARE(asked, QList<bool>{true});
        QVERIFY(!panel->keep_watch_switch->isChecked());
        QVERIFY(!panel->not_running_line->isVisibleTo(panel));

        accept = true;
        QTest::mouseClick(panel->keep_watch_switch, Qt::LeftButton);
        QVERIFY(panel->keep_watch_switch->isChecked());
        QVERIFY(panel->not_running_line->isVisibleTo(panel));
        QCOMPARE(panel->not_running_line->text(),
                 QStringLiteral("Keep Watch is on, but the watcher is not running"));
        running = true;
        // refresh asks the probe again, so once running is true the warning line hides.
        panel->refresh();
        QVERIFY(!panel->not_running_line->isVisibleTo(panel));

        QTest::mouseClick(panel->keep_watch_switch, Qt::LeftButton);
        QCOMPARE(asked, (QList<bool>{true, true, false}));
        QVERIFY(!panel->keep_watch_switch->isChecked());
    }

    // Once set_role is called on a shown, disabled button, its fill changes to the busy colour at
    // once. A later mode change moves it from the light busy colour to the dark one without
    // another call.
    void set_role_restyles_a_shown_widget()
    {
        Host host;
        auto* view = host.place(new LoginView(host.window(), [] {}));
        // Three pixels in from the left edge at mid-height, inside the button's fill.
        const QPoint inside(3, view->login_btn->height() / 2);
        QCOMPARE(pixel_at(view->login_btn, inside), expected(palette::accent, false));

        view->login_btn->setEnabled(false);
        set_role(view->login_btn, ColourRole::bg, palette::busy_button);
        QCOMPARE(pixel_at(view->login_btn, inside), expected(palette::busy_button, false));
        set_appearance_mode(QStringLiteral("Dark"));
        QCOMPARE(pixel_at(view->login_btn, inside), expected(palette::busy_button, true));
    }

    // The entry's fill follows the global mode without the view being rebuilt.
    void entries_follow_the_mode()
    {
        Host host;
        auto* view = host.place(new LoginView(host.window(), [] {}));
        const QPoint inside(view->username_entry->width() / 2, view->username_entry->height() / 2);
        QCOMPARE(pixel_at(view->username_entry, inside), expected(palette::input_bg, false));
        set_appearance_mode(QStringLiteral("Dark"));
        QCOMPARE(pixel_at(view->username_entry, inside), expected(palette::input_bg, true));
    }
};

QTEST_MAIN(ViewsTest)
#include "views_test.moc"
