// The window's parts for terminals that moved: the sidebar's "Find moved terminals" switch and
// the window that lists the terminals found on the networks of the account's terminals.
#pragma once

#include "run_context/run_context.h"

#include <QDialog>

class QPlainTextEdit;

namespace velkora {

namespace ui {
class DashboardView;
class ToggleSwitch;
} // namespace ui

/// Adds the "Find moved terminals" switch below the sidebar's Dark Mode switch of `dash`. It
/// starts as config.json's setting says; flipping it stores the setting there, for the
/// scheduled syncs.
ui::ToggleSwitch* add_find_moved_switch(ui::DashboardView* dash, const RunContext& context);

/// The list of Find Terminals…: "Looking…" until the report comes, then the report as plain,
/// fixed-width text.
class FindTerminalsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit FindTerminalsDialog(QWidget* parent);

    /// Shows the report (or why there is none).
    void show_report(const QString& report);

    QPlainTextEdit* report_text = nullptr;
};

} // namespace velkora
