// An on/off switch with a text label to its right, painted in the current appearance mode.
#pragma once

#include <QAbstractButton>

namespace velkora::ui {

/// A checkable button drawn as a rounded track with a round knob. The track is `accent` when
/// on, ringed while it has the keyboard focus. clicked() fires only for the operator's flips
/// (a click, Space), never for setChecked(). Screen readers hear "<text>, switch, on|off".
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    bool hovered_ = false;
};

} // namespace velkora::ui
