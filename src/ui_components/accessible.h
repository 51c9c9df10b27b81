// What screen readers learn about the custom widgets (the card, the switch), and the keyboard
// rules every button of the views follows.
#pragma once

#include <QFrame>
#include <QString>

class QPushButton;

namespace velkora::ui {

/// A card: a frame that a screen reader announces as one group, by its accessible name.
class CardFrame final : public QFrame
{
    Q_OBJECT

public:
    explicit CardFrame(QWidget* parent = nullptr);
};

/// Makes the screen readers' descriptions of CardFrame and ToggleSwitch known to Qt; once per
/// process, before the first of them is asked about. Their constructors call it.
void install_accessible_widgets();

/// The keyboard rules of a view's button: Tab reaches it (a click leaves the focus where it
/// was), and Enter or Return presses it as Space does.
void make_keyboard_button(QPushButton* button);

} // namespace velkora::ui
