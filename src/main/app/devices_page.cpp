/*
 * Builds the devices page: a header with Sync All, then one card per terminal of a listing, each
 * with a health row, an Auto Sync switch, a ⋯ menu of actions and a Sync button. The page keeps no
 * sync state of its own. The Commands that AttendanceApp hands in start syncs and card actions and
 * answer whether a terminal is syncing or working. AttendanceApp counts running syncs per terminal
 * in card_syncs_, marks running actions in card_actions_, and calls show_busy or show_ended so
 * that only the named cards redraw. Menu actions ask the operator through modal_dialogs(), then
 * hand commands_.act a closure that gets the service and a token and returns the outcome text.
 */
#include "main/app/devices_page.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/message_boxes.h"
#include "main/app/attendance_app.h"
#include "main/app/card_dialogs.h"
#include "main/app/page_parts.h"
#include "main/health_texts.h"
#include "main/page_texts.h"
#include "operator_actions/operator_actions.h"
#include "sync_attendance/sync_state.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"
#include "ui_components/widgets.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace velkora {
namespace {

// The shade the health holder is made with, so its status and chips lie on the card's own fill.
constexpr ui::Shade transparent = ui::Shade::transparent;

// The card's switch as the value the Auto Sync handler reads and may set back.
class SwitchBinding final : public SwitchValue
{
public:
    explicit SwitchBinding(ui::ToggleSwitch* toggle) : toggle_(toggle) {}
    // A destroyed toggle reads as off here, because the QPointer has gone null.
    [[nodiscard]] bool get() const override { return toggle_ && toggle_->isChecked(); }
    void set(bool on) override
    {
        if (toggle_) {
            toggle_->setChecked(on);
        }
    }

private:
    // A QPointer rather than a raw pointer, so get and set only ever touch a toggle that still
    // exists.
    QPointer<ui::ToggleSwitch> toggle_;
};

// Where this page's failures end up: a listing fault, a failed page request, an exception from a
// menu action and an action outcome that is not ok.
void show_error(const std::string& text)
{
    message_boxes()->show(MessageKind::error, "Error", text);
}

// An outcome box that also offers to open `folder` in the file manager.
void show_with_folder(const std::string& title, const std::string& text, const std::string& folder)
{
    // Built on the stack and parented to the active window; run through modal_dialogs() so a test
    // can press its buttons.
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("outcome_box"));
    // Plain text, so a path or message holding < or & shows exactly as written.
    box.setTextFormat(Qt::PlainText);
    QPushButton* open = box.addButton(QStringLiteral("Open Folder"), QMessageBox::ActionRole);
    open->setObjectName(QStringLiteral("open_folder_btn"));
    // Ok is the default, so Enter closes the box without opening the file manager.
    box.setDefaultButton(QMessageBox::Ok);
    (void)modal_dialogs()->run(box);
    // The run's code is ignored and the clicked button is compared instead, because an ActionRole
    // button has no standard code of its own. The folder opens only after the box has closed.
    if (box.clickedButton() == open) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    }
}

QString qt_text(const std::string& text)
{
    return QString::fromStdString(text);
}

// The Sync button of a card: "Working…" while an action of its menu runs, "Syncing…" while a
// sync does.
void show_sync_button(QPushButton* button, bool syncing, bool working)
{
    // Either flag disables the button. When both are set, "Working…" wins, e.g. syncing true and
    // working true gives a disabled "Working…" drawn in busy_button.
    const bool busy = syncing || working;
    button->setEnabled(!busy);
    button->setText(working   ? QStringLiteral("Working…")
                    : syncing ? QStringLiteral("Syncing…")
                              : QStringLiteral("🔄 Sync"));
    button->setAccessibleName(working   ? QStringLiteral("Working")
                              : syncing ? QStringLiteral("Syncing")
                                        : QStringLiteral("Sync"));
    ui::set_role(button, ui::ColourRole::bg, busy ? ui::palette::busy_button : ui::palette::accent);
}

// "1 punch", "2,388 punches": a count in a box, grouped as on the card.
std::string punches_text(std::size_t count)
{
    // Only a count of exactly one is singular, so 0 gives "0 punches".
    return grouped_number(count) + (count == 1 ? " punch" : " punches");
}

QDate date_of(const terminal::PunchTime& time)
{
    // Keeps only the calendar fields of the punch time. Fields that form no real date give an
    // invalid QDate.
    return QDate(time.year, time.month, time.day);
}

std::chrono::year_month_day day_of(QDate date)
{
    // Field by field, with no time zone: 2026-10-01 becomes year 2026, month 10, day 1. Month and
    // day go through unsigned because chrono's month and day take unsigned.
    return std::chrono::year_month_day{std::chrono::year{date.year()},
                                       std::chrono::month{unsigned(date.month())},
                                       std::chrono::day{unsigned(date.day())}};
}

// Asks for a period of days, offering `offered`: the period and its words ("from 2026-10-01
// to 2026-11-15"), or nothing when the operator cancels.
std::optional<std::pair<actions::Period, std::string>>
ask_days(QWidget* parent, const QString& title, const QString& intro,
         const actions::Period& offered, const QString& accept_text)
{
    // The offered period's two ends seed the two date fields; the dialog disables accept while the
    // last day lies before the first.
    PeriodDialog dialog(parent, title, intro, date_of(offered.from), date_of(offered.to),
                        accept_text);
    // Every other result counts as a cancel, Rejected included.
    if (modal_dialogs()->run(dialog) != QDialog::Accepted) {
        return std::nullopt;
    }
    const QDate first = dialog.first();
    const QDate last = dialog.last();
    // Both days are included. The words use ISO dates, e.g. first 2026-10-01 and last 2026-11-15
    // give "from 2026-10-01 to 2026-11-15", which the outcome texts append after their counts.
    return std::pair{actions::period_of_days(day_of(first), day_of(last)),
                     "from " + first.toString(Qt::ISODate).toStdString() + " to " +
                         last.toString(Qt::ISODate).toStdString()};
}

// What the operator confirms before a terminal's clock is set: its offset as the last sync on
// this computer measured it, when one did.
std::string set_clock_question(const std::string& name, const std::string& ip,
                               const std::optional<SyncState>& state)
{
    std::string text = "Set the clock of " + name + " (" + ip + ") to this computer's time? ";
    // Both checks are needed: a state may exist without any measured offset, and then the text
    // below is used.
    if (state && state->clock_offset_seconds) {
        const std::int64_t offset = *state->clock_offset_seconds;
        return text + "It is now " + actions::offset_text(offset) + " " +
               actions::ahead_or_behind(offset) + ".";
    }
    return text + "How far it is off is not known yet: no sync on this computer has read it.";
}

// The path of a file name the file dialog gave.
std::filesystem::path file_path(const QString& file)
{
#ifdef _WIN32
    // On Windows the path is built from the wide string, so names outside the local code page keep
    // their characters.
    return std::filesystem::path(QDir::toNativeSeparators(file).toStdWString());
#else
    // Elsewhere QFile::encodeName gives the bytes the file system expects for this name.
    return std::filesystem::path(QFile::encodeName(file).toStdString());
#endif
}

// A file name for an export of `name`'s punches: the characters a file system may refuse
// become "_".
QString export_file_name(const std::string& name, const actions::Period& period)
{
    QString safe;
    for (const QChar c : QString::fromStdString(name)) {
        // Letters and digits of any script, '-' and '_' are kept; everything else becomes '_'.
        // Example: "Gate 3/B" with the period 2026-10-01 to 2026-10-31 gives
        // "punches-Gate_3_B-2026-10-01-2026-10-31.csv".
        safe += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    }
    // A name with no characters at all would leave an empty part in the file name, so "terminal"
    // stands in.
    if (safe.isEmpty()) {
        safe = QStringLiteral("terminal");
    }
    return QStringLiteral("punches-%1-%2-%3.csv")
        .arg(safe, date_of(period.from).toString(Qt::ISODate),
             date_of(period.to).toString(Qt::ISODate));
}

// The status line and the chips, rebuilt inside `holder` from the terminal's state.
void fill_health_row(QWidget* holder, const std::optional<SyncState>& state,
                     std::optional<int> auto_sync_minutes)
{
    // Every refresh rebuilds the row from nothing. Deleting the widgets takes them out of their
    // layout, and the loop below then drops the spacings and the stretch of the last fill so they
    // do not pile up.
    for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        delete child;
    }
    // The precondition is that the holder's layout is the QHBoxLayout that add_card gave
    // card.health.
    auto* row = static_cast<QHBoxLayout*>(holder->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item;
    }
    // One "now" serves both the status line and the chips, so the two agree on how long ago things
    // happened.
    const auto now = std::chrono::system_clock::now();
    const StatusLine line = sync_status_line(state, now);
    QLabel* status =
        ui::make_label(holder, qt_text(line.text), ui::text_font(12),
                       line.failed ? ui::palette::accent : ui::palette::text_secondary);
    status->setObjectName(QStringLiteral("device_status"));
    status->setToolTip(ui::plain_tooltip(qt_text(line.detail)));
    status->setAccessibleDescription(qt_text(line.detail));
    row->addWidget(status, 0, Qt::AlignVCenter);
    // Each chip gets 8 px of space before it. With no chips, the row holds only the status and the
    // stretch.
    for (const HealthChip& chip : health_chips(state, now, auto_sync_minutes)) {
        row->addSpacing(8);
        QLabel* label = ui::make_label(holder, qt_text(chip.text), ui::text_font(11, true),
                                       ui::palette::on_accent);
        label->setObjectName(QStringLiteral("device_chip"));
        // Qt draws no rounding at all when the radius exceeds half the chip's height.
        ui::give_radius(label, 7);
        label->setContentsMargins(8, 2, 8, 2);
        ui::set_role(label, ui::ColourRole::bg, ui::palette::accent);
        label->setToolTip(ui::plain_tooltip(qt_text(chip.detail)));
        label->setAccessibleDescription(qt_text(chip.detail));
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
    // The trailing stretch keeps the status and the chips at the left of the card.
    row->addStretch(1);
}

} // namespace

// The page only lays out its header here. The cards come later, through show_listing or
// render_device_card.
DevicesPage::DevicesPage(QFrame* content_area, const RunContext& context, Commands commands)
    : QWidget(content_area), context_(context), commands_(std::move(commands))
{
    setObjectName(QStringLiteral("devices_page"));
    container_ = pages::make_page_container(this);
    QPushButton* sync_all =
        ui::make_button(nullptr, QStringLiteral("🔄 Sync All"), ui::text_font(12, true),
                        ui::palette::accent, ui::palette::accent_hover, ui::stock::corner_radius);
    sync_all->setObjectName(QStringLiteral("sync_all_btn"));
    sync_all->setAccessibleName(QStringLiteral("Sync All"));
    sync_all->setFixedSize(120, 40);
    // Sync All only calls the command; which terminals it covers is up to the command's owner.
    connect(sync_all, &QPushButton::clicked, this, [this] { commands_.sync_all(); });
    pages::add_header_card(container_,
                           {QStringLiteral("🖥️"), QStringLiteral("Connected Devices"),
                            QStringLiteral("Manage and synchronize your biometric devices")},
                           sync_all);
}

// Three cases. An empty listing with no fault shows "No devices found." and returns nothing.
// Devices with a fault get their cards and return the fault text for the caller to show. A fault
// with no devices returns the fault text and adds no cards.
std::optional<std::string> DevicesPage::show_listing(const DeviceListing& listing)
{
    if (listing.devices.empty() && !listing.fault) {
        QLabel* none = ui::make_label(container_, QStringLiteral("No devices found."),
                                      ui::default_font(), ui::palette::muted_text);
        none->setObjectName(QStringLiteral("no_devices_label"));
        none->setAlignment(Qt::AlignCenter);
        pages::add_item(container_, none, 20, 20);
        return std::nullopt;
    }
    if (!listing.devices.empty()) {
        // One question to the scheduler for the whole page: on Windows each run of its tool
        // takes tens of milliseconds or more.
        const DeviceTaskListing scheduled(context_);
        const pages::ItemBatch batch(container_);
        for (const DeviceRecord& record : listing.devices) {
            add_card(record, scheduled.is_scheduled(record));
        }
    }
    if (listing.fault) {
        return listing.fault->text;
    }
    return std::nullopt;
}

void DevicesPage::add_card(const DeviceRecord& device, bool scheduled)
{
    // The new card sits at index size() - 1. Everything wired below finds it again by that index,
    // never by this reference.
    Card& card = cards_.emplace_back();
    card.device = device;
    card.id = device.id;
    // The interval is kept on the card because refresh hands it to the chips while the switch is
    // on.
    card.interval_minutes = device.interval;

    const QString title_text = qt_text(device_card_title(device));
    const QString address_text = qt_text(device_address_line(device));
    QFrame* frame = ui::make_card(container_, title_text, ui::palette::surface, 15);
    frame->setObjectName(QStringLiteral("device_card"));
    frame->setAccessibleDescription(address_text);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(0);

    QBoxLayout* column = nullptr;
    QFrame* info = pages::make_bare_box(frame, QBoxLayout::TopToBottom, 0, column);
    QLabel* title =
        ui::make_label(info, title_text, ui::text_font(16, true), ui::palette::text_primary);
    title->setObjectName(QStringLiteral("device_title"));
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(5);
    QLabel* address =
        ui::make_label(info, address_text, ui::text_font(12), ui::palette::text_secondary);
    address->setObjectName(QStringLiteral("device_address"));
    address->setWordWrap(true);
    column->addWidget(address);
    column->addSpacing(5);
    // An empty holder that refresh fills through fill_health_row.
    card.health = ui::make_frame(info, transparent);
    card.health->setObjectName(QStringLiteral("device_health"));
    // fill_health_row casts the holder's layout to QHBoxLayout, so this must stay a horizontal box
    // layout.
    auto* health_row = new QHBoxLayout(card.health);
    health_row->setContentsMargins(0, 0, 0, 0);
    health_row->setSpacing(0);
    column->addWidget(card.health);
    row->addWidget(info, 1, Qt::AlignVCenter);

    // The controls: the switch with its interval, then ⋯ and Sync; the two groups go one under
    // the other when the card is too narrow for them side by side.
    QBoxLayout* controls_row = nullptr;
    QFrame* controls = pages::make_bare_box(frame, QBoxLayout::LeftToRight, 0, controls_row);
    controls->setObjectName(QStringLiteral("device_controls"));
    QBoxLayout* switch_row = nullptr;
    QFrame* switch_group = pages::make_bare_box(controls, QBoxLayout::LeftToRight, 8, switch_row);
    card.toggle = new ui::ToggleSwitch(QStringLiteral("Auto Sync"), switch_group);
    card.toggle->setObjectName(QStringLiteral("auto_sync_switch"));
    card.toggle->setFont(ui::text_font(12, true));
    ui::give_role(card.toggle, ui::ColourRole::fg, ui::palette::text_primary);
    // The switch starts from the scheduler's answer, not from any field of the device record.
    card.toggle->setChecked(scheduled);
    const std::size_t index = cards_.size() - 1;
    // The handler reads cards_[index] only when it fires. toggle_device_task gets the switch
    // through SwitchBinding and may set it back. refresh then shows or hides the interval label
    // and redraws the chips for the switch's final state.
    connect(card.toggle, &ui::ToggleSwitch::clicked, this, [this, index] {
        const Card& flipped = cards_[index];
        SwitchBinding var(flipped.toggle);
        AttendanceApp::toggle_device_task(context_, flipped.device, var);
        refresh(cards_[index]);
    });
    switch_row->addWidget(card.toggle, 0, Qt::AlignVCenter);
    card.interval = ui::make_label(switch_group, qt_text(auto_sync_interval_text(device.interval)),
                                   ui::text_font(12), ui::palette::text_secondary);
    card.interval->setObjectName(QStringLiteral("auto_sync_interval"));
    switch_row->addWidget(card.interval, 0, Qt::AlignVCenter);
    controls_row->addWidget(switch_group, 0, Qt::AlignVCenter);

    QBoxLayout* buttons_row = nullptr;
    QFrame* buttons = pages::make_bare_box(controls, QBoxLayout::LeftToRight, 10, buttons_row);
    card.more =
        ui::make_button(buttons, QStringLiteral("⋯"), ui::text_font(18, true),
                        ui::palette::soft_fill, ui::palette::outline, ui::stock::corner_radius);
    card.more->setObjectName(QStringLiteral("more_btn"));
    ui::give_role(card.more, ui::ColourRole::fg, ui::palette::text_primary);
    card.more->setFixedSize(40, 40);
    card.more->setToolTip(QStringLiteral("More actions"));
    card.more->setAccessibleName(QStringLiteral("More actions for ") +
                                 QString::fromStdString(device.name));
    // Must come after card.more is set, because add_menu parents the menu to that button and opens
    // it from that button's clicks.
    add_menu(index);
    buttons_row->addWidget(card.more, 0, Qt::AlignVCenter);

    card.sync =
        ui::make_button(buttons, QStringLiteral("🔄 Sync"), ui::text_font(12, true),
                        ui::palette::accent, ui::palette::accent_hover, ui::stock::corner_radius);
    card.sync->setObjectName(QStringLiteral("sync_btn"));
    card.sync->setFixedSize(100, 40);
    // Sync hands the card's device record to the command; the button's look follows
    // commands_.syncing through show_buttons.
    connect(card.sync, &QPushButton::clicked, this,
            [this, index] { commands_.sync_one(cards_[index].device); });
    buttons_row->addWidget(card.sync, 0, Qt::AlignVCenter);
    controls_row->addWidget(buttons, 0, Qt::AlignVCenter);
    pages::reflow_row(frame, controls_row, switch_group, buttons, 0);

    row->addWidget(controls, 0, Qt::AlignVCenter);
    pages::reflow_row(frame, row, info, controls, pages::narrow_window_width);

    // The first fill of the buttons and the health row, before the card joins the page.
    refresh(card);
    pages::add_item(container_, frame, 0, 15);
}

// Example: a card without an id keeps Sync enabled, because it can never count as syncing or
// working, but its ⋯ stays disabled.
void DevicesPage::show_buttons(const Card& card)
{
    const bool syncing = card.id && commands_.syncing(*card.id);
    const bool working = card.id && commands_.working(*card.id);
    if (card.sync) {
        show_sync_button(card.sync, syncing, working);
    }
    if (card.more) {
        // The actions need the terminal's id (its state) and the terminal to themselves.
        card.more->setEnabled(card.id && !syncing && !working);
    }
}

void DevicesPage::add_menu(std::size_t index)
{
    // Parented to the card's ⋯ button, so the menu is deleted together with that button.
    auto* menu = new QMenu(cards_[index].more);
    menu->setObjectName(QStringLiteral("card_menu"));
    menu->setFont(ui::text_font(13));
    // Adds one menu entry. When triggered, the entry calls the given DevicesPage method on the
    // card at `index`, and any std::exception it throws goes to show_error.
    const auto item = [this, menu, index](const QString& text, const char* name,
                                          void (DevicesPage::*chosen)(const Card&)) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, index, chosen] {
            // A copy: the dialogs the item shows run events of their own.
            const Card card = cards_[index];
            // A card without an id has its ⋯ disabled; the check still guards the dereferences of
            // card.id that the chosen methods make.
            if (!card.id) {
                return;
            }
            try {
                (this->*chosen)(card);
            } catch (const std::exception& e) {
                show_error(e.what());
            }
        });
    };
    item(QStringLiteral("Details…"), "details_action", &DevicesPage::show_details);
    item(QStringLiteral("Set clock…"), "set_clock_action", &DevicesPage::set_clock);
    item(QStringLiteral("Send punches from a period…"), "send_period_action",
         &DevicesPage::send_period);
    item(QStringLiteral("Export punches…"), "export_action", &DevicesPage::export_punches);
    QPushButton* more = cards_[index].more;
    // Below the button, its right edge at the button's: the card's right end is near.
    connect(more, &QPushButton::clicked, menu, [menu, more] {
        // The x offset puts the menu's right edge on the button's right edge. Example: a 40 px
        // button and a 200 px menu give x = -160 and y = 42, which is 2 px below the button.
        menu->popup(more->mapToGlobal(
            QPoint(more->width() - menu->sizeHint().width(), more->height() + 2)));
    });
}

void DevicesPage::show_details(const Card& card)
{
    // The details JSON is read from this computer's state folder for the card's id; no terminal is
    // contacted to show it.
    DetailsDialog dialog(window(), QString::fromStdString(card.device.name),
                         actions::terminal_details(context_.state_folder(), *card.id));
    // Accepted and Rejected both end here. Only the dialog's own replaced_confirmed code goes on
    // to record the replacement.
    if (modal_dialogs()->run(dialog) != DetailsDialog::replaced_confirmed) {
        return;
    }
    // The closures below capture this Terminal and a copy of the context, not the card, so they do
    // not depend on cards_ when they run.
    const actions::Terminal terminal = actions::terminal_of(card.device);
    // It waits for the terminal while a sync of it elsewhere holds it.
    commands_.act(card.device, {"Details", [context = context_, terminal](const APIService&,
                                                                          const std::string&) {
                                    actions::confirm_replaced_terminal(context, terminal);
                                    return "Noted: the terminal now answering at " + terminal.ip +
                                           " replaced the old one.";
                                }});
}

void DevicesPage::set_clock(const Card& card)
{
    const actions::Terminal terminal = actions::terminal_of(card.device);
    // The question carries the offset that the last sync on this computer measured, read from the
    // state just now.
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Set clock"),
        QString::fromStdString(set_clock_question(card.device.name, terminal.ip,
                                                  read_state(context_.state_folder(), *card.id))),
        QMessageBox::Cancel, window());
    QPushButton* set = box.addButton(QStringLiteral("Set clock"), QMessageBox::AcceptRole);
    set->setObjectName(QStringLiteral("set_clock_confirm"));
    box.setTextFormat(Qt::PlainText);
    // Cancel is the default, so Enter does not set the clock. Escape or closing the box also
    // leaves clickedButton() different from `set`.
    box.setDefaultButton(QMessageBox::Cancel);
    (void)modal_dialogs()->run(box);
    if (box.clickedButton() != set) {
        return;
    }
    commands_.act(
        card.device,
        {"Set clock",
         [context = context_, terminal](const APIService& service, const std::string& token) {
             const auto setting = actions::set_terminal_clock(context, service, token, terminal);
             // Only the size of the remaining offset is reported, not its direction: after = -3
             // gives "Clock set: now 3 s off".
             return "Clock set: now " + std::to_string(std::llabs(setting.after)) + " s off";
         }});
}

void DevicesPage::send_period(const Card& card)
{
    const actions::Terminal terminal = actions::terminal_of(card.device);
    // The offer depends on this terminal's stored state and on the current time.
    const actions::Period offered = actions::default_send_period(context_.state_folder(), *card.id,
                                                                 std::chrono::system_clock::now());
    const auto asked = ask_days(
        window(), QStringLiteral("Send punches from a period"),
        QStringLiteral("Reads %1 and sends its punches of these days to the service in one "
                       "upload, as a sync does. Punches the service already has are taken "
                       "again without harm.")
            .arg(QString::fromStdString(card.device.name)),
        offered, QStringLiteral("Send"));
    if (!asked) {
        return;
    }
    // Copied out of the optional so the closure captures its own period and words.
    const auto [period, days] = *asked;
    commands_.act(card.device,
                  {"Send punches", [context = context_, terminal, period,
                                    days](const APIService& service, const std::string& token) {
                       const std::size_t sent =
                           actions::send_period(context, service, token, terminal, period);
                       // A count of zero gets its own sentence instead of "Sent 0 punches".
                       return sent == 0
                                  ? "The terminal holds no punches " + days + ": nothing was sent."
                                  : "Sent " + punches_text(sent) + " " + days + " to the service.";
                   }});
}

void DevicesPage::export_punches(const Card& card)
{
    const actions::Terminal terminal = actions::terminal_of(card.device);
    // Both arguments are empty, so this offer does not depend on the terminal's state as
    // send_period's does.
    const actions::Period offered = actions::export_period({}, {});
    const auto asked = ask_days(window(), QStringLiteral("Export punches"),
                                QStringLiteral("Reads %1 and writes its punches of these days to "
                                               "a CSV file, also when the service cannot be "
                                               "reached. Times are the terminal's own local "
                                               "time. The file counts every punch of the days "
                                               "chosen, so its count can differ from a sync's, "
                                               "which reads the last 30 days.")
                                    .arg(QString::fromStdString(card.device.name)),
                                offered, QStringLiteral("Choose file…"));
    if (!asked) {
        return;
    }
    const auto [period, days] = *asked;
    // The folder of the last export, else Documents: never the working directory.
    static QString last_folder;
    QString folder = last_folder;
    // A remembered folder that has since been removed falls back to Documents.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    // When the platform reports no Documents location, the home folder is used.
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    // Offers the suggested file name inside the chosen folder. An empty return means the operator
    // cancelled; a name without a suffix gets ".csv".
    const QString file = modal_dialogs()->save_file_name(
        window(), QStringLiteral("Export punches"),
        QDir(folder).filePath(export_file_name(card.device.name, period)),
        QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv"));
    if (file.isEmpty()) {
        return;
    }
    // Remembered before the export runs, so the folder is kept even if the export then fails.
    last_folder = QFileInfo(file).absolutePath();
    const std::filesystem::path path = file_path(file);
    // The outcome text shows the path with the platform's own separators, while the action writes
    // through `path`.
    const std::string shown = QDir::toNativeSeparators(file).toStdString();
    commands_.act(card.device, {"Export punches",
                                [context = context_, terminal, period, days, path,
                                 shown](const APIService&, const std::string&) {
                                    const std::size_t written =
                                        actions::export_punches(context, terminal, period, path);
                                    return "Exported " + punches_text(written) + " " + days +
                                           " to " + shown + ".";
                                },
                                QFileInfo(file).absolutePath().toStdString()});
}

// The buttons are redrawn first, so a card without a health holder still gets its busy state.
void DevicesPage::refresh(const Card& card)
{
    show_buttons(card);
    if (!card.health) {
        return;
    }
    std::optional<SyncState> state;
    const auto folder = context_.state_folder();
    // Without an id or a state folder, no state is read and the row shows the status for an
    // unknown state.
    if (card.id && !folder.empty()) {
        state = read_state(folder, *card.id);
    }
    std::optional<int> auto_sync_minutes;
    // Chips learn the interval only while Auto Sync is on. The interval label is visible exactly
    // then too.
    if (card.toggle && card.toggle->isChecked()) {
        auto_sync_minutes = card.interval_minutes;
    }
    if (card.interval) {
        card.interval->setVisible(auto_sync_minutes.has_value());
    }
    fill_health_row(card.health, state, auto_sync_minutes);
}

// Follows the order of the cards. Cards without an id are left out, and a repeated id appears once
// per card.
std::vector<long long> DevicesPage::device_ids() const
{
    std::vector<long long> ids;
    for (const Card& card : cards_) {
        if (card.id) {
            ids.push_back(*card.id);
        }
    }
    return ids;
}

// Only the buttons change when work starts; the health row is left as it was.
void DevicesPage::show_busy(const std::vector<long long>& device_ids)
{
    for (const Card& card : cards_) {
        if (card.id &&
            std::find(device_ids.begin(), device_ids.end(), *card.id) != device_ids.end()) {
            show_buttons(card);
        }
    }
}

// After work ends the whole card is refreshed, so the health row shows whatever state a sync or
// action wrote.
void DevicesPage::show_ended(const std::vector<long long>& device_ids)
{
    for (const Card& card : cards_) {
        if (card.id &&
            std::find(device_ids.begin(), device_ids.end(), *card.id) != device_ids.end()) {
            refresh(card);
        }
    }
}

void DevicesPage::focus_menu_button(long long device_id)
{
    for (const Card& card : cards_) {
        // A disabled button cannot take focus, so it is skipped. If two cards share the id, the
        // later card ends up with the focus.
        if (card.id == device_id && card.more && card.more->isEnabled()) {
            card.more->setFocus(Qt::OtherFocusReason);
        }
    }
}

void AttendanceApp::fill_devices_page()
{
    // The five callables fill Commands positionally: sync all, sync one, is syncing, run a card
    // action, is working.
    auto* page =
        new DevicesPage(dash->content_area, context_,
                        {[this] { perform_sync(); },
                         [this](const DeviceRecord& device) { perform_single_sync(device); },
                         [this](long long id) { return is_card_syncing(id); },
                         [this](const DeviceRecord& device, CardAction action) {
                             perform_card_action(device, std::move(action));
                         },
                         [this](long long id) { return is_card_working(id); }});
    dash->content_area->layout()->addWidget(page);
    devices_page_ = page;
    // The fetch runs with the service and a token, and its listing comes back to the display
    // callback. Failures of the request go to show_error.
    request_page(
        page->container(),
        [](const APIService& service, const std::string& token) {
            return read_devices_page(service.get_settings(token));
        },
        [page = QPointer<DevicesPage>(page)](const Listing& listing) {
            // Cards are added before the fault is shown, so devices that were read stay visible
            // behind the error box.
            if (const auto fault = page->show_listing(read_device_listing(listing))) {
                show_error(*fault);
            }
        },
        show_error);
}

void AttendanceApp::render_device_card(QWidget* parent, const Json& device)
{
    // Walks up from `parent` until it finds the devices page. No DevicesPage among the ancestors
    // ends in the throw below.
    for (QWidget* up = parent; up != nullptr; up = up->parentWidget()) {
        if (auto* page = qobject_cast<DevicesPage*>(up)) {
            // A record that is not an object is refused here, as the page's reading does.
            require_device_record(device);
            const DeviceRecord record = read_device_record(device);
            // Unlike show_listing, this asks the scheduler once for this single card.
            page->add_card(record, velkora::is_device_task_scheduled(context_, record));
            return;
        }
    }
    throw Error("a device card goes on the devices page");
}

std::vector<long long> AttendanceApp::shown_device_ids() const
{
    // An empty list while no devices page has been built.
    return devices_page_ ? devices_page_->device_ids() : std::vector<long long>{};
}

bool AttendanceApp::is_card_syncing(long long device_id) const
{
    return card_syncs_.contains(device_id);
}

void AttendanceApp::mark_card_syncs(const std::vector<long long>& device_ids)
{
    for (const long long id : device_ids) {
        // A count per terminal, so overlapping syncs are tracked: two marks for id 7 need two
        // finishes before the card reads as idle.
        ++card_syncs_[id];
    }
    if (devices_page_) {
        devices_page_->show_busy(device_ids);
    }
}

bool AttendanceApp::is_card_working(long long device_id) const
{
    return card_actions_.contains(device_id);
}

void AttendanceApp::finish_card_action(long long device_id, const std::string& title,
                                       const CardActionOutcome& outcome)
{
    // Erased before show_ended, so the redrawn buttons already read the terminal as no longer
    // working.
    card_actions_.erase(device_id);
    // The menu button, disabled while the action ran, lost the focus to the next control of
    // the page; it gets it back unless the operator went elsewhere meanwhile.
    const QWidget* focused = focusWidget();
    // Read before the buttons are re-enabled. Focus counts as lost when nothing has it or when it
    // lies anywhere inside the devices page.
    const bool focus_was_lost =
        focused == nullptr || (devices_page_ && devices_page_->isAncestorOf(focused));
    if (devices_page_) {
        devices_page_->show_ended({device_id});
        if (focus_was_lost) {
            devices_page_->focus_menu_button(device_id);
        }
    }
    // Three outcomes: success with a folder gets the box with "Open Folder", success without one
    // an information box, and failure the error box.
    if (outcome.ok && !outcome.folder.empty()) {
        show_with_folder(title, outcome.text, outcome.folder);
    } else if (outcome.ok) {
        message_boxes()->show(MessageKind::information, title, outcome.text);
    } else {
        show_error(outcome.text);
    }
}

void AttendanceApp::finish_card_syncs(const std::vector<long long>& device_ids)
{
    for (const long long id : device_ids) {
        const auto running = card_syncs_.find(id);
        // Ids with no running sync are ignored. The entry is erased once its count reaches zero or
        // less.
        if (running != card_syncs_.end() && --running->second <= 0) {
            card_syncs_.erase(running);
        }
    }
    if (devices_page_) {
        devices_page_->show_ended(device_ids);
    }
}

} // namespace velkora
