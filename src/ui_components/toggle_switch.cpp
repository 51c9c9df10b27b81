/*
 * Draws a checkable button as a rounded track with a sliding round knob, with the label painted to
 * its right. The fixed pixel constants drive both sizeHint and paintEvent, so the measured size
 * and the painted layout agree. Focus and hover events only change state or request a repaint, and
 * paintEvent reads that state to pick the ring and knob colours.
 */
#include "ui_components/toggle_switch.h"

#include "ui_components/accessible.h"
#include "ui_components/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>

namespace velkora::ui {
namespace {

// Pixel sizes shared by sizeHint and paintEvent. Changing one moves the track, the knob and the
// label together.
constexpr int track_width = 36;
constexpr int track_height = 18;
constexpr int knob_inset = 3;
constexpr int text_gap = 8;

// The label's colour: the widget's own fg role when it has one, the stock label colour if not.
QColor label_colour(const QWidget& widget)
{
    // The colour is looked up by the name stored in the fg role property. When no pair is found
    // under that name, the stock label colour is used.
    const QByteArray name = widget.property(role_property(ColourRole::fg)).toString().toLatin1();
    const ColourPair* pair = find_colour(std::string_view(name.constData(), name.size()));
    return colour(pair != nullptr ? *pair : stock::label_text);
}

} // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    // Before setText: its event makes Qt pick and keep this switch's accessible interface.
    install_accessible_widgets();
    setText(text);
    setCheckable(true);
    // Tab reaches it and Space flips it; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int text_width = text().isEmpty() ? 0 : text_gap + metrics.horizontalAdvance(text());
    // The extra 2 and 4 pixels leave room for the focus ring drawn one pixel outside the track.
    // For example, a 30 px label with a 16 px font height gives 36+8+30+2 = 76 by max(18,16)+4 =
    // 22.
    return {track_width + text_width + 2, std::max(track_height, metrics.height()) + 4};
}

QSize ToggleSwitch::minimumSizeHint() const
{
    // With the fixed size policy this keeps layouts from squeezing the switch below its painted
    // size.
    return sizeHint();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The track starts at x = 1 so that the ring, drawn at adjusted(-1,...), still lands inside
    // the widget. A radius of half the height makes the ends fully round.
    const QRectF track(1, (height() - track_height) / 2.0, track_width, track_height);
    const qreal radius = track_height / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(isChecked() ? palette::accent : stock::switch_track_off));
    painter.drawRoundedRect(track, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(colour(stock::focus_ring), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
        painter.setPen(Qt::NoPen);
    }

    // The knob is 18 - 6 = 12 px. Off, its left edge is at 1 + 3 = 4; on, it is at 37 - 3 - 12 =
    // 22, since right() is 1 + 36.
    const qreal knob_size = track_height - 2.0 * knob_inset;
    const qreal knob_x =
        isChecked() ? track.right() - knob_inset - knob_size : track.left() + knob_inset;
    painter.setBrush(colour(hovered_ ? stock::switch_knob_hover : stock::switch_knob));
    painter.drawEllipse(QRectF(knob_x, track.top() + knob_inset, knob_size, knob_size));

    if (!text().isEmpty()) {
        painter.setPen(label_colour(*this));
        painter.setFont(font());
        // The text starts at 36 + 1 + 8 = 45, the same offset sizeHint reserves.
        const QRect text_rect(track_width + 1 + text_gap, 0, width() - track_width - text_gap,
                              height());
        painter.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

void ToggleSwitch::focusInEvent(QFocusEvent* event)
{
    // paintEvent draws the ring from hasFocus(), so a repaint is needed each time the focus
    // arrives or leaves.
    update();
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event)
{
    update();
    QAbstractButton::focusOutEvent(event);
}

void ToggleSwitch::enterEvent(QEnterEvent* event)
{
    // paintEvent reads hovered_ to choose the knob's hover colour.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool ToggleSwitch::hitButton(const QPoint& pos) const
{
    // A press anywhere in the widget, the label included, counts as a hit and flips the switch.
    return rect().contains(pos);
}

} // namespace velkora::ui
