/*
 * Tells screen readers about ToggleSwitch and CardFrame through a factory that Qt asks for an
 * accessible interface per object, and makes buttons press on Enter or Return.
 * install_accessible_widgets registers accessible_for once per process, and CardFrame's
 * constructor calls it so the factory is in place before a card is queried. accessible_for matches
 * on meta-object class names and returns null for every other class, which leaves those to Qt's
 * own interfaces.
 */
#include "ui_components/accessible.h"

#include "ui_components/toggle_switch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPushButton>
#include <QStringList>

namespace velkora::ui {
namespace {

// A switch reads as a check box with the word "switch" for its description (Qt has no role of
// its own for it) and "on" or "off" for its value; its one action flips it.
class SwitchAccessible final : public QAccessibleWidget
{
public:
    explicit SwitchAccessible(ToggleSwitch* toggle)
        : QAccessibleWidget(toggle, QAccessible::CheckBox)
    {
    }

    // Keeps the widget's own flags, such as focus and enabled, and adds checkable and checked from
    // the switch.
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = toggle()->isChecked();
        return state;
    }

    // A text set on the widget, such as its accessible name, wins; the fallbacks apply only when
    // it is empty.
    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        const QString own = QAccessibleWidget::text(kind);
        if (!own.isEmpty()) {
            return own;
        }
        switch (kind) {
        case QAccessible::Name:
            return toggle()->text();
        case QAccessible::Description:
            return QStringLiteral("switch");
        case QAccessible::Value:
            return toggle()->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
        default:
            return own;
        }
    }

    [[nodiscard]] QStringList actionNames() const override
    {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        // Press is taken as well, so asking to press the switch flips it; click() follows the same
        // path as a mouse click.
        if (action == toggleAction() || action == pressAction()) {
            toggle()->click();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    // Sound because a SwitchAccessible is only ever built around a ToggleSwitch.
    [[nodiscard]] ToggleSwitch* toggle() const { return static_cast<ToggleSwitch*>(widget()); }
};

QAccessibleInterface* accessible_for(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String(ToggleSwitch::staticMetaObject.className())) {
        return new SwitchAccessible(static_cast<ToggleSwitch*>(object));
    }
    if (class_name == QLatin1String(CardFrame::staticMetaObject.className())) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    }
    return nullptr;
}

// Presses its button on Enter and Return.
class EnterPresses final : public QObject
{
public:
    // Parented to the button, so it is deleted with it.
    explicit EnterPresses(QPushButton* button) : QObject(button), button_(button) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == button_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // A disabled button lets the key go on unhandled; returning true keeps the button from
            // also getting the key.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && button_->isEnabled()) {
                button_->click();
                return true;
            }
        }
        return false;
    }

private:
    QPushButton* button_;
};

} // namespace

CardFrame::CardFrame(QWidget* parent) : QFrame(parent)
{
    install_accessible_widgets();
}

void install_accessible_widgets()
{
    // A function-local static is initialised once, so repeated calls register the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(&accessible_for);
        return true;
    }();
    (void)installed;
}

void make_keyboard_button(QPushButton* button)
{
    // Tab focus only: a mouse click does not move the focus to the button.
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(new EnterPresses(button));
}

} // namespace velkora::ui
