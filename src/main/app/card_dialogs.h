// The dialogs of a device card's menu (a period of days, a terminal's details) and the seam the
// window shows every modal dialog of its own through, so that tests can answer them.
#pragma once

#include "common/json_values.h"

#include <QDate>
#include <QDialog>
#include <QString>
#include <memory>

class QDateEdit;
class QLabel;
class QPushButton;
class QWidget;

namespace velkora {

/// Shows the window's modal dialogs: the product runs them; a test installs a double that looks
/// at a dialog, works its controls and answers in the operator's place.
class ModalDialogs
{
public:
    virtual ~ModalDialogs() = default;
    /// Runs `dialog` modally and returns its result: QDialog::Accepted or Rejected, a
    /// QMessageBox button, or a code the dialog itself ends with.
    virtual int run(QDialog& dialog) = 0;
    /// Asks for the file to save to, offering `suggested`; empty when the operator cancels.
    /// A name without a suffix gets `suffix`.
    virtual QString save_file_name(QWidget* parent, const QString& caption,
                                   const QString& suggested, const QString& filter,
                                   const QString& suffix) = 0;
};

/// The dialogs in use: the installed ones, else Qt's own. Interface thread only.
[[nodiscard]] std::shared_ptr<ModalDialogs> modal_dialogs();

/// Installs the dialogs every later call shows through (null: Qt's own again); returns the
/// previous ones.
std::shared_ptr<ModalDialogs> install_modal_dialogs(std::shared_ptr<ModalDialogs> dialogs);

/// Asks for a period of whole days: a first and a last day (both included). The accept button
/// is disabled while the last day lies before the first.
class PeriodDialog final : public QDialog
{
    Q_OBJECT

public:
    PeriodDialog(QWidget* parent, const QString& title, const QString& intro, QDate first,
                 QDate last, const QString& accept_text);

    [[nodiscard]] QDate first() const;
    [[nodiscard]] QDate last() const;

    QDateEdit* first_edit = nullptr;
    QDateEdit* last_edit = nullptr;
    QPushButton* accept_button = nullptr;

private:
    void check_order();
    /// Makes the dialog as tall as its contents need at its width.
    void fit_height();

    QLabel* span_ = nullptr; ///< the period counted, to the second
    QLabel* problem_ = nullptr;
};

/// What the syncs on this computer learned about one terminal and its last syncs, from the JSON
/// of actions::terminal_details. When the details name a different terminal at the address, a
/// button "This terminal replaced the old one" ends the dialog with replaced_confirmed.
class DetailsDialog final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int replaced_confirmed = 2;

    DetailsDialog(QWidget* parent, const QString& device_name, const Json& details);
};

} // namespace velkora
