// The menu of a device card ("⋯") driven like an operator would, against a simulated terminal
// over TCP and the fake service over real HTTPS. Message boxes go to a recorder, the modal
// dialogs to a double that works their controls, and background work is held or run inline.
#include "fake_service.h"
#include "main/app/attendance_app.h"
#include "main/app/card_dialogs.h"
#include "main/app/qt_message_boxes.h"
#include "main/config_file.h"
#include "main/page_texts.h"
#include "seam_doubles.h"
#include "sync_attendance/sync_state.h"
#include "terminal_simulator.h"
#include "ui_components/theme.h"
#include "window_steps.h"

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using velkora::AttendanceApp;
using velkora::Json;
using velkora::MessageKind;
using velkora::fake::FakeService;
using velkora::testing_support::CapturedRunner;
using velkora::testing_support::Installed;
using velkora::testing_support::MemoryScheduler;
using velkora::testing_support::MessageBoxRecorder;
using velkora::testing_support::ShownBox;
namespace config = velkora::config;
namespace sim = velkora::simulator;
using velkora::gui_steps::settle;

namespace {

// The command code that the simulator's command_log records for setting the time.
constexpr std::uint16_t set_time_command = 202;

// Answers the window's modal dialogs in the operator's place: `answer` sees each dialog and
// returns its result (none: the dialog is cancelled); the file dialog gives `file`.
class ScriptedDialogs final : public velkora::ModalDialogs
{
public:
    using Seam = velkora::ModalDialogs;
    // Passes the double to velkora::install_modal_dialogs and returns what that gives back.
    static std::shared_ptr<Seam> install(std::shared_ptr<Seam> dialogs)
    {
        return velkora::install_modal_dialogs(std::move(dialogs));
    }

    // Records each dialog's object name in `shown`, then lets `answer` decide. With no answer set,
    // every dialog ends as Rejected, as if cancelled.
    int run(QDialog& dialog) override
    {
        shown << dialog.objectName();
        return answer ? answer(dialog) : int(QDialog::Rejected);
    }

    // Keeps the path the window offered in `suggested` and returns `file`. Leaving `file` empty
    // plays an operator who cancels the file dialog.
    QString save_file_name(QWidget*, const QString&, const QString& offered, const QString&,
                           const QString&) override
    {
        suggested = offered;
        return file;
    }

    std::function<int(QDialog&)> answer;
    QString file;
    QString suggested;
    QStringList shown;
};

// Clicks `button` of a dialog that is not executed, as the operator would, and hands back the
// result the dialog ended with.
int click(QDialog& dialog, QAbstractButton* button)
{
    // A missing button logs a warning and counts as Rejected, so a renamed button shows up as a
    // failed comparison rather than a crash.
    if (button == nullptr) {
        qWarning("no such button in %s", qPrintable(dialog.objectName()));
        return QDialog::Rejected;
    }
    // The dialog is never executed, so the click's own handlers set its result, and that result is
    // read straight back.
    QTest::mouseClick(button, Qt::LeftButton);
    return dialog.result();
}

// Keeps only year, month and day; the time of day is dropped.
QDate date_of(const sim::PunchTime& time)
{
    return QDate(time.year, time.month, time.day);
}

// std::getline splits on '\n' only, so CSV rows keep their trailing '\r', which the export checks
// compare against.
std::vector<std::string> file_lines(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What a tooltip shows as text once Qt has read it (as rich text when it looks like markup).
QString shown_tooltip(const QString& tooltip)
{
    // Qt treats a tooltip as rich text only when Qt::mightBeRichText says it looks like markup. In
    // that case the text the operator sees is the document's plain text after parsing.
    if (!Qt::mightBeRichText(tooltip)) {
        return tooltip;
    }
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

// Every label below `parent` that would read its text as markup, by object name and text.
QStringList markup_labels(const QWidget* parent)
{
    QStringList found;
    for (const QLabel* label : parent->findChildren<QLabel*>()) {
        // Any format other than PlainText counts, AutoText included, since AutoText may also read
        // markup.
        if (label->textFormat() != Qt::PlainText) {
            found << label->objectName() + QStringLiteral(": ") + label->text();
        }
    }
    return found;
}

// Counts every set-time command the simulator has received since it started.
std::size_t set_time_count(const sim::TerminalSimulator& terminal)
{
    const auto log = terminal.command_log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), set_time_command));
}

} // namespace

// Drives one device card of a real AttendanceApp. Each slot gets a new FakeService, scheduler and
// dialog double from init(), and an empty state folder.
class CardActionsTest : public QObject
{
    Q_OBJECT

private:
    // The root of data_folder and of XDG_CONFIG_HOME; it is removed when the test object goes
    // away.
    QTemporaryDir folder_;
    Installed<MessageBoxRecorder> boxes_;
    Installed<CapturedRunner> runner_;
    std::shared_ptr<MemoryScheduler> scheduler_;
    velkora::RunContext context_; ///< config.json, state and locks in folder_; scheduler_
    // An optional, so init() can emplace a new double for each test and cleanup() can remove it.
    std::optional<Installed<ScriptedDialogs>> dialogs_;
    std::unique_ptr<FakeService> service_;

    ScriptedDialogs& dialogs() { return **dialogs_; }

    std::filesystem::path state_folder() const { return context_.state_folder(); }

    void serve_terminal(const sim::TerminalSimulator& terminal)
    {
        service_->set_devices(Json::array({Json{{"id", 7},
                                                {"device_name", "Gate"},
                                                {"ip_address", "127.0.0.1"},
                                                {"port", terminal.port()}}}));
    }

    // Shows a 1400×850 window and signs in against the fake service. The run stops fatally if
    // sign-in fails or no dashboard appears, since every test needs the card.
    std::unique_ptr<AttendanceApp> signed_in_app()
    {
        auto app = std::make_unique<AttendanceApp>(context_);
        app->resize(1400, 850);
        app->show();
        if (!velkora::gui_steps::sign_in(*app, *service_) || !app->dash) {
            qFatal("sign-in failed");
        }
        settle();
        boxes_->shown.clear(); // "Success"
        return app;
    }

    // Returns the first child named device_card; the tests serve one device, so this is that
    // device's card.
    static QFrame* card(AttendanceApp& app)
    {
        return app.dash->content_area->findChild<QFrame*>(QStringLiteral("device_card"));
    }
    static QPushButton* button(AttendanceApp& app, const char* name)
    {
        return card(app)->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QStringList chips(AttendanceApp& app)
    {
        QStringList texts;
        for (const QLabel* chip : card(app)->findChildren<QLabel*>("device_chip")) {
            texts << chip->text();
        }
        return texts;
    }
    // Returns nullptr when no chip has exactly this text, so callers check the result first.
    static QLabel* chip(AttendanceApp& app, const QString& text)
    {
        for (QLabel* chip : card(app)->findChildren<QLabel*>("device_chip")) {
            if (chip->text() == text) {
                return chip;
            }
        }
        return nullptr;
    }

    // Presses the card's Sync button (the sync runs at once) and forgets its "Sync Started".
    void sync_now(AttendanceApp& app)
    {
        // Expects run_at_once to be set, so the sync has finished when settle() returns.
        QTest::mouseClick(button(app, "sync_btn"), Qt::LeftButton);
        settle();
        boxes_->shown.clear();
    }

    // Opens the card's menu with the mouse and clicks the item called `item`.
    static void choose(AttendanceApp& app, const char* item)
    {
        QTest::mouseClick(button(app, "more_btn"), Qt::LeftButton);
        // The opened menu is found as the application's active popup, not through the button.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        QAction* action = menu->findChild<QAction*>(QString::fromLatin1(item));
        QVERIFY(action != nullptr);
        // Clicks the centre of the item's geometry inside the menu. A click that lands on the item
        // closes the menu.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QVERIFY(!menu->isVisible());
    }

    // The one box the action ended with.
    ShownBox one_box()
    {
        settle();
        // settle() first lets queued boxes arrive. Anything other than exactly one box becomes an
        // error placeholder, so the caller's comparisons fail with a readable text.
        if (boxes_->shown.size() != 1) {
            qWarning("%d boxes", int(boxes_->shown.size()));
            return {MessageKind::error, "no single box", ""};
        }
        return boxes_->shown[0];
    }

    // Checks that the card shows "Working…" with its buttons off while the held action waits,
    // then runs it.
    void run_held_action(AttendanceApp& app)
    {
        // Exactly one job is held. While it waits, the card reads "Working…", both buttons are
        // off, and no box has appeared.
        QCOMPARE(runner_->held.size(), 1U);
        QCOMPARE(button(app, "sync_btn")->text(), QStringLiteral("Working…"));
        QVERIFY(!button(app, "sync_btn")->isEnabled());
        QVERIFY(!button(app, "more_btn")->isEnabled());
        QVERIFY(boxes_->shown.empty());
        // Runs the held job inline, then clears the list so it cannot run twice. After settle()
        // the card must be back to normal.
        runner_->held[0]();
        runner_->held.clear();
        settle();
        QCOMPARE(button(app, "sync_btn")->text(), QStringLiteral("🔄 Sync"));
        QVERIFY(button(app, "sync_btn")->isEnabled());
        QVERIFY(button(app, "more_btn")->isEnabled());
    }

private slots:
    // Fusion style and the data folder are set once for all slots. The menu's pixel checks read
    // colours under this style.
    void initTestCase()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QVERIFY(folder_.isValid());
        const std::filesystem::path root = folder_.path().toStdString();
        ::setenv("XDG_CONFIG_HOME", (root / "user-config").c_str(), 1);
        // config.json, the state and the locks all live under the temporary folder.
        context_.data_folder = root;
    }

    // Restores everything a test may have changed: run-at-once work, an empty hold list, zero
    // starts, a fresh scheduler and dialog double, no state, the Light theme, and a new fake
    // service the configuration points at.
    void init()
    {
        boxes_->shown.clear();
        runner_->run_at_once = true;
        runner_->held.clear();
        runner_->started = 0;
        scheduler_ = std::make_shared<MemoryScheduler>();
        context_.scheduler = scheduler_;
        dialogs_.emplace();
        // Removing the state folder makes each test start with device 7 never synced.
        std::filesystem::remove_all(state_folder());
        velkora::ui::set_appearance_mode(QStringLiteral("Light"));
        config::save_theme_preference(context_, "Light");
        service_ = std::make_unique<FakeService>();
        velkora::gui_steps::point_config_at(context_, *service_);
    }

    // Processes pending events first, then releases the service, the dialog double and the
    // scheduler those events could reach.
    void cleanup()
    {
        settle();
        service_.reset();
        dialogs_.reset();
        scheduler_.reset();
    }

    // The "⋯" button sits between the auto-sync switch and Sync. It lists four items in this order
    // and repaints with the appearance mode while open. Opening it alone shows no dialog and no
    // box.
    void menu_sits_between_the_switch_and_sync_and_follows_the_mode()
    {
        sim::TerminalSimulator terminal;
        serve_terminal(terminal);
        auto app = signed_in_app();
        QPushButton* more = button(*app, "more_btn");
        QCOMPARE(more->text(), QStringLiteral("⋯"));
        QCOMPARE(more->accessibleName(), QStringLiteral("More actions for Gate"));
        const QWidget* toggle = card(*app)->findChild<QWidget*>("auto_sync_switch");
        const auto left_of = [&](const QWidget* widget) {
            return widget->mapTo(card(*app), QPoint(0, 0)).x();
        };
        // The strict < comparisons require a gap between the widgets, not just the same order.
        QVERIFY(left_of(toggle) + toggle->width() < left_of(more));
        QVERIFY(left_of(more) + more->width() < left_of(button(*app, "sync_btn")));

        QTest::mouseClick(more, Qt::LeftButton);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        QStringList items;
        for (const QAction* action : menu->actions()) {
            items << action->text();
        }
        QCOMPARE(items, (QStringList{"Details…", "Set clock…", "Send punches from a period…",
                                     "Export punches…"}));
        // A point 3 px inside the right edge, halfway down, is read as the menu's background
        // colour.
        const QPoint inside(menu->width() - 3, menu->height() / 2);
        QCOMPARE(menu->grab().toImage().pixelColor(inside), QColor("#ffffff"));
        // Switching the mode while the menu is open must repaint its background, checked on a
        // fresh grab.
        velkora::ui::set_appearance_mode(QStringLiteral("Dark"));
        QCOMPARE(menu->grab().toImage().pixelColor(inside), QColor("#111111"));
        menu->hide();
        QVERIFY(dialogs().shown.isEmpty());
        QVERIFY(boxes_->shown.empty());
    }

    // After a second sync sees a serial number that differs from the stored good one, Details
    // shows what the syncs learned. Its "replaced" button clears the chip with one information box
    // and sends no set-time command.
    void details_show_the_last_syncs_and_confirm_a_replaced_terminal()
    {
        sim::SimulatorOptions options;
        options.serial_number = "A7K1234567";
        // 7 minutes behind gives the chip "Clock 7 min behind".
        options.clock_offset = std::chrono::minutes(-7);
        sim::TerminalSimulator terminal(options);
        // 20 punches spread over 5 days. The simulator's capacity of 100,000 then leaves 99,980
        // free, as shown below.
        terminal.set_punches(sim::spread_punches(20, sim::local_now(), std::chrono::hours(24 * 5)));
        serve_terminal(terminal);
        auto app = signed_in_app();
        sync_now(*app);
        // As if another terminal had answered here before this one.
        auto state = velkora::read_state(state_folder(), 7);
        QVERIFY(state.has_value());
        // Only good_serial_number is changed, so the next sync finds A7K1234567 where the state
        // expects another terminal, and the "Different terminal" chip appears.
        state->good_serial_number = "OLD0000001";
        velkora::write_state(state_folder(), 7, *state);
        sync_now(*app);
        QCOMPARE(chips(*app), (QStringList{"Clock 7 min behind", "Different terminal"}));
        QVERIFY(chip(*app, "Different terminal")->toolTip().contains("another address"));

        // By keyboard: Enter opens the menu, Down and Enter pick the first item.
        std::map<QString, QString> shown;
        int history_rows = 0;
        QStringList first_row;
        // Everything is read from the dialog before the confirmation button is clicked, because
        // the dialog is gone once the action runs.
        dialogs().answer = [&](QDialog& dialog) {
            for (const QLabel* label : dialog.findChildren<QLabel*>()) {
                if (label->objectName().startsWith(QStringLiteral("detail_"))) {
                    shown[label->objectName()] = label->text();
                }
            }
            const auto* table = dialog.findChild<QTableWidget*>("sync_history");
            history_rows = table->rowCount();
            for (int column = 0; column < table->columnCount(); ++column) {
                first_row << table->item(0, column)->text();
            }
            return click(dialog, dialog.findChild<QPushButton*>("replaced_btn"));
        };
        QPushButton* more = button(*app, "more_btn");
        more->setFocus(Qt::TabFocusReason);
        // The button gets focus with a Tab reason before Return, as a keyboard user would reach
        // it.
        QTest::keyClick(more, Qt::Key_Return);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        settle();

        QCOMPARE(dialogs().shown, QStringList{"details_dialog"});
        QCOMPARE(shown["detail_terminal"],
                 QStringLiteral("127.0.0.1:") + QString::number(terminal.port()));
        QCOMPARE(shown["detail_serial"], QStringLiteral("A7K1234567"));
        QCOMPARE(shown["detail_firmware"], QStringLiteral("Ver 6.60 Sim"));
        QCOMPARE(shown["detail_records"], QStringLiteral("20"));
        QCOMPARE(shown["detail_capacity"], QStringLiteral("100,000"));
        QCOMPARE(shown["detail_free"], QStringLiteral("99,980 records"));
        QCOMPARE(shown["detail_transport"], QStringLiteral("TCP"));
        // 6 to 8 minutes is accepted, since the measured offset can round either side of 7.
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(R"(^(6|7|8) min behind, measured \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))
                .match(shown["detail_clock"])
                .hasMatch(),
            qPrintable(shown["detail_clock"]));
        // Two rows, one for each sync_now above.
        QCOMPARE(history_rows, 2);
        QCOMPARE(first_row.size(), 4);
        QCOMPARE(first_row[1], QStringLiteral("OK"));
        QCOMPARE(first_row[2], QStringLiteral("20"));

        // The confirmation ran like an action: one box, and the chip is gone.
        const ShownBox box = one_box();
        QCOMPARE(box.kind, MessageKind::information);
        QCOMPARE(
            box.text,
            std::string("Noted: the terminal now answering at 127.0.0.1 replaced the old one."));
        QCOMPARE(chips(*app), QStringList{"Clock 7 min behind"});
        // The confirmation clears the state's `replaced` flag as well as the chip.
        QVERIFY(!velkora::read_state(state_folder(), 7)->replaced);
        // Neither the syncs nor Details nor the confirmation sent a set-time command.
        QCOMPARE(set_time_count(terminal), 0U);
    }

    // A terminal whose table stays one record short of its count: the card's line says the
    // sync is incomplete, in the accent colour, and so does the history in Details.
    void a_table_short_of_the_count_shows_the_sync_incomplete()
    {
        // The short_table fault with 1 makes the table hold one record fewer than the count of 5
        // the terminal reports, hence "4 uploaded · 1 missing".
        sim::TerminalSimulator terminal;
        terminal.set_punches(sim::spread_punches(5, sim::local_now(), std::chrono::hours(24)));
        terminal.fail({sim::FaultKind::short_table, 1});
        serve_terminal(terminal);
        auto app = signed_in_app();
        sync_now(*app);
        const QLabel* status = card(*app)->findChild<QLabel*>("device_status");
        QVERIFY(status != nullptr);
        QVERIFY2(QRegularExpression(
                     QStringLiteral(R"(^Last sync incomplete \d\d:\d\d · 4 uploaded · 1 missing$)"))
                     .match(status->text())
                     .hasMatch(),
                 qPrintable(status->text()));
        // The accent colour is chosen through the label's "fg" property, not its text.
        QCOMPARE(status->property("fg").toString(), QStringLiteral("accent"));
        QVERIFY2(status->toolTip().contains(
                     QStringLiteral("the terminal sent 1 record fewer than it reported (4 of 5)")),
                 qPrintable(status->toolTip()));

        QString outcome;
        dialogs().answer = [&](QDialog& dialog) {
            const auto* table = dialog.findChild<QTableWidget*>("sync_history");
            outcome = table->item(0, 1)->text();
            // Returning 0 closes Details without acting; only the history's outcome matters here.
            return 0;
        };
        choose(*app, "details_action");
        settle();
        QCOMPARE(outcome, QStringLiteral("Incomplete"));
    }

    // Markup-like text from the terminal's serial number, the account's device name and the stored
    // serial number must appear literally in labels, tooltips, the Details dialog and the
    // product's message boxes.
    void text_from_outside_is_shown_as_written_never_as_markup()
    {
        const std::string hostile = "<img src=x><b>bold</b>";
        sim::SimulatorOptions options;
        options.serial_number = hostile;
        sim::TerminalSimulator terminal(options);
        terminal.set_punches(sim::spread_punches(3, sim::local_now(), std::chrono::hours(24)));
        service_->set_devices(Json::array({Json{{"id", 7},
                                                {"device_name", "<b>Gate</b> & <i>co</i>"},
                                                {"ip_address", "127.0.0.1"},
                                                {"port", terminal.port()}}}));
        auto app = signed_in_app();
        sync_now(*app);
        // As if a terminal with another hostile serial had answered here before.
        auto state = velkora::read_state(state_folder(), 7);
        QVERIFY(state.has_value());
        state->good_serial_number = "<a href=x>old</a>";
        velkora::write_state(state_folder(), 7, *state);
        sync_now(*app);

        // No label anywhere under the window may read its text as markup.
        QCOMPARE(markup_labels(app.get()), QStringList{});
        QCOMPARE(card(*app)->findChild<QLabel*>("device_title")->text(),
                 QStringLiteral("<b>Gate</b> & <i>co</i>"));
        const QString status_tip =
            shown_tooltip(card(*app)->findChild<QLabel*>("device_status")->toolTip());
        // Tooltips may be read as rich text, so their displayed text is compared. The tags must
        // survive as visible characters, which means they were escaped.
        QVERIFY2(status_tip.contains(QStringLiteral("Serial number <img src=x><b>bold</b>")),
                 qPrintable(status_tip));
        QLabel* replaced = chip(*app, "Different terminal");
        QVERIFY(replaced != nullptr);
        const QString chip_tip = shown_tooltip(replaced->toolTip());
        QVERIFY2(chip_tip.contains(QStringLiteral("serial <img src=x><b>bold</b>, until")),
                 qPrintable(chip_tip));
        QVERIFY2(chip_tip.contains(QStringLiteral("serial <a href=x>old</a>.")),
                 qPrintable(chip_tip));

        QStringList dialog_markup;
        QString serial_shown;
        dialogs().answer = [&](QDialog& dialog) {
            dialog_markup = markup_labels(&dialog);
            serial_shown = dialog.findChild<QLabel*>("detail_serial")->text();
            return int(QDialog::Rejected);
        };
        choose(*app, "details_action");
        settle();
        QCOMPARE(dialogs().shown, QStringList{"details_dialog"});
        QCOMPARE(dialog_markup, QStringList{});
        QCOMPARE(serial_shown, QString::fromStdString(hostile));

        // The product's message boxes show an error text as written too.
        Qt::TextFormat box_format = Qt::RichText;
        QString box_text;
        // The zero-delay timer fires inside the message box's own event loop. It records the
        // format and text, then accepts the box so show() returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                box_format = box->textFormat();
                box_text = box->text();
                box->accept();
            }
        });
        // Uses the real QtMessageBoxes rather than the recorder, so the box's actual text format
        // is tested.
        velkora::QtMessageBoxes().show(MessageKind::error, "Error", "refused: " + hostile);
        // box_format starts as RichText, so a box that never appeared, or kept rich text, fails
        // here.
        QCOMPARE(box_format, Qt::PlainText);
        QCOMPARE(box_text, QString::fromStdString("refused: " + hostile));
    }

    // Set clock first asks for confirmation. Cancelled, it starts nothing; confirmed, it sends one
    // set-time command, clears the clock chip and logs a successful "Clock Set". A terminal that
    // refuses ends in one error box.
    void set_clock_asks_first_then_sends_one_set_time()
    {
        sim::SimulatorOptions options;
        options.clock_offset = std::chrono::minutes(-10);
        sim::TerminalSimulator terminal(options);
        terminal.add_punch("1001", sim::local_now());
        serve_terminal(terminal);
        auto app = signed_in_app();

        // Before any sync the offset is unknown; the operator cancels.
        QString question;
        dialogs().answer = [&](QDialog& dialog) {
            // The confirmation is a QMessageBox, so its text and its Cancel button are reached
            // through that type.
            question = static_cast<QMessageBox&>(dialog).text();
            return click(dialog, static_cast<QMessageBox&>(dialog).button(QMessageBox::Cancel));
        };
        choose(*app, "set_clock_action");
        QCOMPARE(question, QStringLiteral("Set the clock of Gate (127.0.0.1) to this computer's "
                                          "time? How far it is off is not known yet: no sync on "
                                          "this computer has read it."));
        // Cancelling starts no background work and shows no box.
        QCOMPARE(runner_->started, 0U);
        QVERIFY(boxes_->shown.empty());

        sync_now(*app);
        QCOMPARE(chips(*app), QStringList{"Clock 10 min behind"});
        dialogs().answer = [&](QDialog& dialog) {
            question = static_cast<QMessageBox&>(dialog).text();
            return click(dialog, dialog.findChild<QPushButton*>("set_clock_confirm"));
        };
        // The job is held so run_held_action can check the card's Working state before running it.
        runner_->run_at_once = false;
        choose(*app, "set_clock_action");
        // Up to a minute either side of the 10-minute offset is accepted, since the offset is
        // measured during the sync.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^Set the clock of Gate \(127\.0\.0\.1\) to )"
                                                   R"(this computer's time\? It is now (9|10|11) )"
                                                   R"(min behind\.$)"))
                     .match(question)
                     .hasMatch(),
                 qPrintable(question));
        run_held_action(*app);
        // The focus is back on the button that opened the menu.
        QCOMPARE(app->focusWidget(), button(*app, "more_btn"));
        const ShownBox box = one_box();
        QCOMPARE(box.kind, MessageKind::information);
        QCOMPARE(box.title, std::string("Set clock"));
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^Clock set: now [0-5] s off$)"))
                     .match(QString::fromStdString(box.text))
                     .hasMatch(),
                 box.text.c_str());
        // One set-time command, and the simulator's clock is now within 2 s.
        QCOMPARE(set_time_count(terminal), 1U);
        QVERIFY(std::abs(terminal.clock_offset().count()) <= 2);
        QVERIFY(chips(*app).isEmpty());
        const auto trail = service_->stored_logs();
        const auto clock_set =
            std::find_if(trail.begin(), trail.end(), [](const velkora::fake::LogEntry& entry) {
                return entry.logs == "Clock Set 127.0.0.1";
            });
        QVERIFY(clock_set != trail.end());
        // The logs page shows its dot green.
        QVERIFY2(velkora::response_reads_as_success(clock_set->response),
                 clock_set->response.c_str());

        // A terminal that refuses the time ends in one error box with the reason.
        boxes_->shown.clear();
        // The refuse_set_time fault answers the command with a refusal; with run_at_once back on,
        // the action runs inside choose().
        terminal.fail({sim::FaultKind::refuse_set_time});
        runner_->run_at_once = true;
        choose(*app, "set_clock_action");
        const ShownBox refused = one_box();
        QCOMPARE(refused.kind, MessageKind::error);
        QCOMPARE(refused.text, std::string("the terminal refused to set its clock"));
        // The count is 2 because the refused attempt also sent its command.
        QCOMPARE(set_time_count(terminal), 2U);
    }

    // A stored unsent gap of 29 punches appears as a chip. Send period offers exactly that gap,
    // refuses a reversed period, then sends every punch on the offered days and clears the chip.
    void send_period_offers_the_unsent_gap_and_sends_it()
    {
        using namespace std::chrono;
        sim::TerminalSimulator terminal;
        const auto now = system_clock::now();
        // One punch a day over the last 90 days.
        terminal.set_punches(sim::spread_punches(90, sim::local_now(), hours(24 * 89)));
        serve_terminal(terminal);
        // A good sync long ago left the 30 days before it sent; the one after it found a gap.
        velkora::SyncState state;
        // The state is written before the app starts, so the card shows the gap on its first load.
        state.started_at = now - hours(1);
        state.ok = true;
        state.last_ok_at = state.started_at;
        state.terminal = "127.0.0.1:" + std::to_string(terminal.port());
        const auto gap_from = velkora::local_calendar_time(now - hours(24 * 60));
        const auto gap_to = velkora::local_calendar_time(now - hours(24 * 30));
        // The sent span runs from 90 days ago up to gap_from. The unsent gap covers 60 to 30 days
        // ago with a count of 29, which the chip quotes.
        state.sent_spans = {{velkora::local_calendar_time(now - hours(24 * 90)), gap_from}};
        state.unsent = velkora::UnsentGap{gap_from, gap_to, 29};
        velkora::write_state(state_folder(), 7, state);
        auto app = signed_in_app();
        QCOMPARE(chips(*app), QStringList{"29 punches never sent"});
        // The tooltip quotes the start of the gap to the minute: the first 16 characters of
        // calendar_text.
        QVERIFY(
            chip(*app, "29 punches never sent")
                ->toolTip()
                .contains(QString::fromStdString(velkora::calendar_text(gap_from).substr(0, 16))));

        QDate offered_first, offered_last;
        bool refused_reversed = false;
        dialogs().answer = [&](QDialog& dialog) {
            // The dialog is shown and settled so its labels get real sizes before the layout is
            // checked.
            auto& period = static_cast<velkora::PeriodDialog&>(dialog);
            offered_first = period.first();
            offered_last = period.last();
            // A last day before the first cannot be sent; the dialog grows to say so whole.
            period.show();
            settle();
            // A last day one day before the first must disable Accept, show the problem label,
            // give the intro its full height, and keep the problem inside the dialog.
            period.last_edit->setDate(offered_first.addDays(-1));
            settle();
            const auto* intro = period.findChild<QLabel*>("period_intro");
            const auto* problem = period.findChild<QLabel*>("period_problem");
            refused_reversed = !period.accept_button->isEnabled() && problem->isVisible() &&
                               intro->height() >= intro->heightForWidth(intro->width()) &&
                               problem->geometry().bottom() < period.height();
            // The offered last day is restored before accepting, so the send covers exactly the
            // gap's days.
            period.last_edit->setDate(offered_last);
            return click(dialog, period.accept_button);
        };
        choose(*app, "send_period_action");
        QCOMPARE(dialogs().shown, QStringList{"period_dialog"});
        QCOMPARE(offered_first, date_of(gap_from));
        QCOMPARE(offered_last, date_of(gap_to));
        QVERIFY(refused_reversed);

        // The expected count comes from the simulator's own punches on the offered days, counting
        // both ends.
        const auto in_days = [&](const sim::Punch& punch) {
            const QDate day = date_of(punch.time);
            return day >= offered_first && day <= offered_last;
        };
        const auto punches = terminal.punches();
        const auto expected = std::count_if(punches.begin(), punches.end(), in_days);
        const ShownBox box = one_box();
        QCOMPARE(box.kind, MessageKind::information);
        QCOMPARE(box.title, std::string("Send punches"));
        QCOMPARE(box.text, "Sent " + std::to_string(expected) + " punches from " +
                               offered_first.toString(Qt::ISODate).toStdString() + " to " +
                               offered_last.toString(Qt::ISODate).toStdString() +
                               " to the service.");
        // One upload holding every expected punch, and one "Sync" entry in the service's log.
        QCOMPARE(service_->uploads().size(), 1U);
        QCOMPARE(service_->uploads()[0]["logs"].size(), std::size_t(expected));
        const auto trail = service_->stored_logs();
        QCOMPARE(trail.size(), 1U);
        QCOMPARE(trail[0].logs, "Sync 127.0.0.1 (" + std::to_string(expected) + " records)");
        QVERIFY(chips(*app).isEmpty());
    }

    // Export first asks for a period, then a file. An empty file cancels the export. The default
    // period covers the last 31 days, the suggested name is not in the working directory, and the
    // outcome box offers the folder. The next export starts in that folder.
    void export_writes_the_period_to_the_chosen_file()
    {
        sim::SimulatorOptions options;
        options.serial_number = "EXP0000042";
        sim::TerminalSimulator terminal(options);
        terminal.set_punches(
            sim::spread_punches(60, sim::local_now(), std::chrono::hours(24 * 59)));
        serve_terminal(terminal);
        auto app = signed_in_app();
        const QString file = QDir(folder_.path()).filePath(QStringLiteral("gate.csv"));

        // Cancelled at the file: nothing runs.
        dialogs().answer = [](QDialog& dialog) {
            return click(dialog, static_cast<velkora::PeriodDialog&>(dialog).accept_button);
        };
        choose(*app, "export_action");
        QCOMPARE(runner_->started, 0U);
        QVERIFY(boxes_->shown.empty());

        QDate first, last;
        QString intro, span, outcome_text;
        QStringList outcome_buttons;
        dialogs().answer = [&](QDialog& dialog) {
            // One answer serves both dialogs: the outcome is a QMessageBox and is answered Ok;
            // anything else is the period dialog.
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                outcome_text = box->text();
                for (const QAbstractButton* button : box->buttons()) {
                    outcome_buttons << button->text();
                }
                return int(QMessageBox::Ok);
            }
            auto& period = static_cast<velkora::PeriodDialog&>(dialog);
            first = period.first();
            last = period.last();
            intro = period.findChild<QLabel*>("period_intro")->text();
            span = period.findChild<QLabel*>("period_span")->text();
            return click(dialog, period.accept_button);
        };
        dialogs().file = file;
        runner_->run_at_once = false;
        choose(*app, "export_action");
        // The default period runs from 30 days before today to today, 31 days counting both ends,
        // as the span label says.
        QCOMPARE(last, QDate::currentDate());
        QCOMPARE(first, QDate::currentDate().addDays(-30));
        QVERIFY2(intro.contains(QStringLiteral("Times are the terminal's own local time.")),
                 qPrintable(intro));
        QCOMPARE(span, QStringLiteral("Counted: %1 00:00:00 to %2 23:59:59 (31 days)")
                           .arg(first.toString(Qt::ISODate), last.toString(Qt::ISODate)));
        // The suggested file is not placed in the current working directory, and its name carries
        // the device name and both dates.
        QVERIFY2(!dialogs().suggested.startsWith(QDir::currentPath() + QStringLiteral("/punches")),
                 qPrintable(dialogs().suggested));
        QVERIFY2(dialogs().suggested.endsWith(
                     QStringLiteral("/punches-Gate-%1-%2.csv")
                         .arg(first.toString(Qt::ISODate), last.toString(Qt::ISODate))),
                 qPrintable(dialogs().suggested));
        run_held_action(*app);

        const auto punches = terminal.punches();
        const auto expected = std::count_if(punches.begin(), punches.end(), [&](const auto& p) {
            return date_of(p.time) >= first && date_of(p.time) <= last;
        });
        // 60 punches over 59 days is about one a day, so the 31-day window must hold between 20
        // and 40 of them.
        QVERIFY(expected > 20 && expected < 40);
        // The outcome box offers the file's folder.
        QVERIFY(boxes_->shown.empty());
        QCOMPARE(dialogs().shown.back(), QStringLiteral("outcome_box"));
        QCOMPARE(outcome_text.toStdString(),
                 "Exported " + std::to_string(expected) + " punches from " +
                     first.toString(Qt::ISODate).toStdString() + " to " +
                     last.toString(Qt::ISODate).toStdString() + " to " + file.toStdString() + ".");
        QVERIFY2(outcome_buttons.contains(QStringLiteral("Open Folder")),
                 qPrintable(outcome_buttons.join(QStringLiteral(", "))));
        const auto lines = file_lines(file);
        // One header line plus one line for each punch, each ending in '\r' from CRLF.
        QCOMPARE(lines.size(), std::size_t(expected) + 1);
        QCOMPARE(lines[0], std::string("user_id,timestamp,status,terminal_serial,terminal_address,"
                                       "terminal_name\r"));
        QVERIFY(lines[1].ends_with(",EXP0000042,127.0.0.1,Gate\r"));
        // Exporting uploads nothing to the service.
        QVERIFY(service_->uploads().empty());

        // The next export starts in the folder the last one went to.
        runner_->run_at_once = true;
        // Clearing `file` cancels this export at the file dialog, but the suggested path is still
        // recorded.
        dialogs().file.clear();
        choose(*app, "export_action");
        QCOMPARE(QFileInfo(dialogs().suggested).absolutePath(), QFileInfo(file).absolutePath());
    }
};

// QTEST_MAIN creates the QApplication and runs each private slot between init and cleanup. The
// .moc include supplies the Q_OBJECT code for this .cpp.
QTEST_MAIN(CardActionsTest)
#include "card_actions_test.moc"
