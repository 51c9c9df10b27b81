/*
 * Builds the modal dialogs a device card opens and the hook through which they are run.
 * modal_dialogs hands out whatever ModalDialogs install_modal_dialogs last installed, or else a
 * shared Qt-backed one that runs a dialog with exec and asks for a save path with a QFileDialog.
 * PeriodDialog lets the operator pick a first and a last day, and enables its accept button only
 * while the first day is not after the last. It re-checks that on every date change and grows its
 * height when the warning line appears. DetailsDialog lays out a details JSON object (its "facts",
 * "unsent", "syncs" and "different_terminal" members) as a form, notes and a history table. It
 * ends with replaced_confirmed when the operator confirms that a terminal was replaced.
 */
#include "main/app/card_dialogs.h"

#include "main/health_texts.h"
#include "operator_actions/operator_actions.h"
#include "ui_components/theme.h"
#include "ui_components/widgets.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>

namespace velkora {
namespace {

// The real dialogs, used whenever nothing else is installed: each dialog runs in Qt's own modal
// loop.
class QtModalDialogs final : public ModalDialogs
{
public:
    int run(QDialog& dialog) override { return dialog.exec(); }

    // Returns the chosen path, or an empty string when the operator cancels or no file is
    // selected. The default suffix is appended to a typed name that has none.
    QString save_file_name(QWidget* parent, const QString& caption, const QString& suggested,
                           const QString& filter, const QString& suffix) override
    {
        QFileDialog dialog(parent, caption, suggested, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return {};
        }
        return dialog.selectedFiles().constFirst();
    }
};

// Holds the installed override in a function-local static; it starts empty, so modal_dialogs falls
// back to the Qt dialogs.
std::shared_ptr<ModalDialogs>& installed_dialogs()
{
    static std::shared_ptr<ModalDialogs> dialogs;
    return dialogs;
}

// Serves as both the minimum and the starting width of every PeriodDialog.
constexpr int period_dialog_width = 440;

QString qt_text(const std::string& text)
{
    return QString::fromStdString(text);
}

// A member of a details object as text: its text, its number, or empty for null or missing.
std::string member_text(const Json& object, const char* key)
{
    // A non-object, a missing key and a null all give empty text, which callers turn into "not
    // read".
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) {
        return {};
    }
    const Json& value = object[key];
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Only unsigned numbers get digit grouping. Signed, floating and boolean values fall through
    // to dump(), so -5 shows as "-5" with no grouping.
    if (value.is_number_unsigned()) {
        return grouped_number(value.get<unsigned long long>());
    }
    return value.dump();
}

// A UTC time of the details ("2026-11-15T08:00:01Z") in this computer's local time.
QString local_time_text(const std::string& utc)
{
    // Text that does not parse as an ISO date is shown unchanged rather than dropped.
    const QDateTime at = QDateTime::fromString(qt_text(utc), Qt::ISODate);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        : qt_text(utc);
}

QString or_not_read(const std::string& text)
{
    return text.empty() ? QStringLiteral("not read") : qt_text(text);
}

QLabel* value_label(QWidget* parent, const QString& text, const char* name)
{
    QLabel* label = ui::make_label(parent, text, ui::text_font(13), ui::palette::text_primary);
    label->setObjectName(QString::fromLatin1(name));
    // The text is selectable so the operator can copy a serial number or a count.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString clock_text(const Json& facts)
{
    // The offset must be a JSON integer; a floating, missing or other value shows "not read".
    if (!facts.contains("clock_offset_s") || !facts["clock_offset_s"].is_number_integer()) {
        return QStringLiteral("not read");
    }
    const auto offset = facts["clock_offset_s"].get<std::int64_t>();
    // The offset's words and its ahead or behind wording come from operator_actions, so both
    // follow the sign of the offset.
    QString text = qt_text(actions::offset_text(offset) + " " + actions::ahead_or_behind(offset));
    if (const std::string at = member_text(facts, "clock_measured_at"); !at.empty()) {
        text += QStringLiteral(", measured ") + local_time_text(at);
    }
    return text;
}

void add_facts(QFormLayout* form, QWidget* parent, const Json& details)
{
    // Only reached when the details carry non-null facts (see DetailsDialog). Each row pairs a
    // bold secondary-colour caption with a selectable value.
    const Json& facts = details["facts"];
    const auto row = [&](const char* caption, const QString& value, const char* name) {
        form->addRow(ui::make_label(parent, QString::fromUtf8(caption), ui::text_font(13, true),
                                    ui::palette::text_secondary),
                     value_label(parent, value, name));
    };
    row("Terminal", or_not_read(member_text(details, "terminal")), "detail_terminal");
    row("Serial number", or_not_read(member_text(facts, "serial_number")), "detail_serial");
    row("Firmware", or_not_read(member_text(facts, "firmware")), "detail_firmware");
    row("Users", or_not_read(member_text(facts, "users")), "detail_users");
    row("Records", or_not_read(member_text(facts, "records")), "detail_records");
    row("Record capacity", or_not_read(member_text(facts, "record_capacity")), "detail_capacity");
    // " records" is appended only to a value that was read, so a missing one stays a bare "not
    // read".
    const std::string free = member_text(facts, "records_free");
    row("Free space", free.empty() ? QStringLiteral("not read") : qt_text(free + " records"),
        "detail_free");
    row("Clock offset", clock_text(facts), "detail_clock");
    // Upper-cased byte by byte, so "tcp" becomes "TCP". The unsigned char cast keeps toupper
    // defined for bytes above 127.
    std::string transport = member_text(facts, "transport");
    for (char& c : transport) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    row("Transport", or_not_read(transport), "detail_transport");
    // The "Read at" row appears only when the facts carry measured_at; the other rows always
    // appear.
    if (const std::string at = member_text(facts, "measured_at"); !at.empty()) {
        row("Read at", local_time_text(at), "detail_measured");
    }
}

// Builds a read-only four-column table of the syncs array, one row per sync.
QTableWidget* history_table(QWidget* parent, const Json& syncs)
{
    auto* table = new QTableWidget(0, 4, parent);
    table->setObjectName(QStringLiteral("sync_history"));
    table->setAccessibleName(QStringLiteral("Last syncs"));
    table->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Outcome"),
                                      QStringLiteral("Records sent"), QStringLiteral("Duration")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::TabFocus);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Newest first: the details list them oldest first.
    for (auto it = syncs.rbegin(); it != syncs.rend(); ++it) {
        const Json& sync = *it;
        const int at = table->rowCount();
        table->insertRow(at);
        const std::string outcome = member_text(sync, "outcome");
        // A missing or non-integer duration counts as zero milliseconds.
        const auto duration = std::chrono::milliseconds(
            sync.contains("duration_ms") && sync["duration_ms"].is_number_integer()
                ? sync["duration_ms"].get<long long>()
                : 0);
        // Any outcome other than "ok" or "incomplete", including a missing one, shows as "Failed".
        const QString cells[] = {local_time_text(member_text(sync, "started_at")),
                                 outcome == "ok"           ? QStringLiteral("OK")
                                 : outcome == "incomplete" ? QStringLiteral("Incomplete")
                                                           : QStringLiteral("Failed"),
                                 qt_text(member_text(sync, "records_sent")),
                                 qt_text(duration_text(duration))};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // The two numeric columns, records sent and duration, are right-aligned.
            if (column >= 2) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            table->setItem(at, column, item);
        }
    }
    // Room for every row the history keeps, without scrolling.
    const int rows = std::max(table->rowCount(), 3);
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                            table->verticalHeader()->defaultSectionSize() * rows +
                            2 * table->frameWidth());
    return table;
}

QLabel* note_label(QWidget* parent, const QString& text, const char* name)
{
    QLabel* label = ui::make_label(parent, text, ui::text_font(13), ui::palette::text_primary);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

QLabel* heading(QWidget* parent, const QString& text)
{
    return ui::make_label(parent, text, ui::text_font(15, true), ui::palette::text_primary);
}

} // namespace

std::shared_ptr<ModalDialogs> modal_dialogs()
{
    // Created once on first use and shared by every caller that has no override.
    static const auto qt_dialogs = std::make_shared<QtModalDialogs>();
    const auto& installed = installed_dialogs();
    return installed ? installed : qt_dialogs;
}

// Returns the previous override so the caller can restore it later. Installing null brings back
// the Qt dialogs.
std::shared_ptr<ModalDialogs> install_modal_dialogs(std::shared_ptr<ModalDialogs> dialogs)
{
    auto previous = std::move(installed_dialogs());
    installed_dialogs() = std::move(dialogs);
    return previous;
}

PeriodDialog::PeriodDialog(QWidget* parent, const QString& title, const QString& intro, QDate first,
                           QDate last, const QString& accept_text)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("period_dialog"));
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    QLabel* text = note_label(this, intro, "period_intro");
    column->addWidget(text);

    auto* form = new QFormLayout;
    // Each edit is limited to 2000-01-01 through 2099-12-31, and every change re-runs check_order.
    const auto date_edit = [this](QDate date, const char* name, const QString& spoken) {
        auto* edit = new QDateEdit(date, this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(spoken);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setMinimumDate(QDate(2000, 1, 1));
        edit->setMaximumDate(QDate(2099, 12, 31));
        edit->setMinimumWidth(140);
        connect(edit, &QDateEdit::dateChanged, this, [this] { check_order(); });
        return edit;
    };
    first_edit = date_edit(first, "period_from", QStringLiteral("From"));
    last_edit = date_edit(last, "period_to", QStringLiteral("To"));
    form->addRow(QStringLiteral("From"), first_edit);
    form->addRow(QStringLiteral("To"), last_edit);
    column->addLayout(form);

    span_ = note_label(this, {}, "period_span");
    ui::give_role(span_, ui::ColourRole::fg, ui::palette::text_secondary);
    column->addWidget(span_);

    problem_ =
        note_label(this, QStringLiteral("The last day lies before the first."), "period_problem");
    ui::give_role(problem_, ui::ColourRole::fg, ui::palette::accent);
    column->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    accept_button = buttons->addButton(accept_text, QDialogButtonBox::AcceptRole);
    accept_button->setObjectName(QStringLiteral("period_accept"));
    accept_button->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // Wide enough for the explanation to take a few lines, tall enough for all of it.
    setMinimumWidth(period_dialog_width);
    resize(period_dialog_width, height());
    // Runs once before the dialog is shown, so the button, the span line and the warning match the
    // starting dates.
    check_order();
    fit_height();
}

// activate makes the layout compute its sizes before they are read. The dialog only ever grows
// here, never shrinks.
void PeriodDialog::fit_height()
{
    QLayout* column = layout();
    if (column == nullptr) {
        return;
    }
    column->activate();
    const int needed = column->hasHeightForWidth() ? column->totalHeightForWidth(width())
                                                   : column->totalSizeHint().height();
    if (needed > height()) {
        resize(width(), needed);
    }
}

QDate PeriodDialog::first() const
{
    return first_edit->date();
}

QDate PeriodDialog::last() const
{
    return last_edit->date();
}

void PeriodDialog::check_order()
{
    // Equal days count as in order and make a one-day period.
    const bool in_order = first() <= last();
    accept_button->setEnabled(in_order);
    if (in_order) {
        // The count includes both ends: first on the 1st and last on the 3rd gives daysTo 2, plus
        // 1, so "3 days".
        const qint64 days = first().daysTo(last()) + 1;
        span_->setText(
            QStringLiteral("Counted: %1 00:00:00 to %2 23:59:59 (%3)")
                .arg(first().toString(Qt::ISODate), last().toString(Qt::ISODate),
                     days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days)));
    }
    span_->setVisible(in_order);
    // When the warning's visibility already matches, nothing changes and no resize happens.
    if (problem_->isHidden() == in_order) {
        return;
    }
    problem_->setVisible(!in_order);
    // Grown to hold the line whole, rather than squeezing the explanation above it.
    fit_height();
}

DetailsDialog::DetailsDialog(QWidget* parent, const QString& device_name, const Json& details)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("details_dialog"));
    setWindowTitle(QStringLiteral("Details of ") + device_name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    column->addWidget(heading(this, QStringLiteral("What the last sync learned")));
    // Null facts mean no sync of this terminal is recorded, so a note replaces the whole form.
    if (details["facts"].is_null()) {
        column->addWidget(note_label(
            this, QStringLiteral("No sync of this terminal has been recorded on this computer."),
            "details_none"));
    } else {
        auto* form = new QFormLayout;
        form->setHorizontalSpacing(20);
        form->setVerticalSpacing(6);
        add_facts(form, this, details);
        column->addLayout(form);
    }

    // Only the first 16 characters of "from" and "to" are kept, which for an ISO time is its date,
    // hour and minute.
    if (const Json& unsent = details["unsent"]; unsent.is_object()) {
        column->addWidget(note_label(this,
                                     qt_text(member_text(unsent, "punches") + " punches from " +
                                             member_text(unsent, "from").substr(0, 16) + " to " +
                                             member_text(unsent, "to").substr(0, 16) +
                                             " were never sent: use Send punches from a period."),
                                     "details_unsent"));
    }

    column->addSpacing(6);
    column->addWidget(heading(this, QStringLiteral("Last syncs on this computer")));
    // The stretch factor of 1 gives the table any spare height in the column.
    column->addWidget(history_table(this, details["syncs"]), 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The replacement button ends the dialog with replaced_confirmed, which the caller can tell
    // apart from Close's rejection. It appears only when the details report a different terminal.
    if (const Json& other = details["different_terminal"]; other.is_object()) {
        const std::string seen = member_text(other, "previous_seen_at");
        column->addWidget(note_label(
            this,
            qt_text("A different terminal answers at this address: serial " +
                    member_text(other, "serial_number") + ", until ") +
                local_time_text(seen) +
                qt_text(" serial " + member_text(other, "previous_serial_number") +
                        ". The old terminal may now sit at another address, where nothing "
                        "syncs it."),
            "details_replaced"));
        QPushButton* replaced = buttons->addButton(
            QStringLiteral("This terminal replaced the old one"), QDialogButtonBox::ActionRole);
        replaced->setObjectName(QStringLiteral("replaced_btn"));
        connect(replaced, &QPushButton::clicked, this, [this] { done(replaced_confirmed); });
    }
    column->addWidget(buttons);
    // Focus starts on Close rather than on the replacement button.
    buttons->button(QDialogButtonBox::Close)->setFocus();
    // The width is fixed at 560 and the height comes from the content's size hint.
    resize(560, sizeHint().height());
}

} // namespace velkora
