/*
 * Builds two parts of the main window for terminals that moved: a sidebar switch bound to a config
 * setting, and a dialog that shows a report. add_find_moved_switch reads the setting once to
 * position the switch and saves it on each click. It places the switch's row after the Dark Mode
 * switch's row, or at the end of the column when that row is absent. The dialog shows a waiting
 * line in a read-only, fixed-width box until show_report replaces it.
 */
#include "main/app/find_terminals_window.h"

#include "main/config_file.h"
#include "ui_components/dashboard_view.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velkora {
namespace {

constexpr int side_margin = 20;

} // namespace

ui::ToggleSwitch* add_find_moved_switch(ui::DashboardView* dash, const RunContext& context)
{
    auto* column =
        dash && dash->sidebar ? qobject_cast<QVBoxLayout*>(dash->sidebar->layout()) : nullptr;
    // With no dashboard, no sidebar or no vertical layout on the sidebar, nothing is added and the
    // caller gets a null switch.
    if (!column) {
        return nullptr;
    }
    auto* toggle = new ui::ToggleSwitch(QStringLiteral("Find moved terminals"), dash->sidebar);
    toggle->setObjectName(QStringLiteral("find_moved_switch"));
    toggle->setFont(ui::text_font(12));
    toggle->setToolTip(QStringLiteral(
        "Scheduled syncs look for a terminal that no longer answers at its address on its own "
        "network, by its serial number. A Sync pressed here always looks."));
    // Read as every switch is; the tooltip is for the pointer.
    toggle->setAccessibleDescription(QStringLiteral("switch"));
    // Set before the connection below exists, so the starting position is never written back to
    // the config.
    toggle->setChecked(config::read_find_moved_terminals(context));
    // The toggle is also the receiver, so the connection ends with it; the lambda keeps its own
    // copy of the context.
    QObject::connect(toggle, &ui::ToggleSwitch::clicked, toggle, [toggle, context] {
        config::save_find_moved_terminals(context, toggle->isChecked());
    });
    auto* row = new QHBoxLayout;
    row->setContentsMargins(side_margin, 0, side_margin, 0);
    row->addWidget(toggle, 0, Qt::AlignLeft);
    // Right below the Dark Mode switch's row.
    int at = column->count();
    // Looks for the sidebar row whose nested layout holds the theme switch; `at` stays at the
    // column's count, which appends the row, when no row holds it.
    for (int i = 0; i < column->count(); ++i) {
        QLayout* line = column->itemAt(i)->layout();
        if (line && dash->theme_switch && line->indexOf(dash->theme_switch) >= 0) {
            at = i + 1;
            break;
        }
    }
    column->insertSpacing(at, 12);
    column->insertLayout(at + 1, row);
    return toggle;
}

FindTerminalsDialog::FindTerminalsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("find_terminals_dialog"));
    setWindowTitle(QStringLiteral("Find Terminals"));
    auto* column = new QVBoxLayout(this);
    report_text = new QPlainTextEdit(this);
    report_text->setObjectName(QStringLiteral("find_terminals_report"));
    report_text->setReadOnly(true);
    report_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    report_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    report_text->setPlainText(QStringLiteral(
        "Looking on the networks of the account's terminals… (at most 10 s per network)"));
    column->addWidget(report_text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    resize(900, 420);
}

void FindTerminalsDialog::show_report(const QString& report)
{
    report_text->setPlainText(report);
}

} // namespace velkora
