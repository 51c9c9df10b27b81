/*
 * Paints one log entry as a self-drawn card with no child widgets. geometry_for lays out the
 * badge, the summary and the optional response box from top to bottom for a given width. Both
 * heightForWidth and paintEvent use it, so the parts that are drawn and the height that is
 * reported agree. The detail's wrapped lines are cached by wrap width in wrapped_, which
 * geometry_for fills and paintEvent then reads.
 */
#include "main/app/log_card.h"

#include "ui_components/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace velkora {
namespace {

constexpr int side_margin = 25;
constexpr int column_gap = 20;
constexpr int badge_padding_x = 12;
constexpr int badge_padding_y = 6;
constexpr int badge_gap_below = 12;
constexpr int summary_gap_below = 8;
constexpr int dot_side = 8;
constexpr int dot_left = 15;
constexpr int dot_right = 10;
constexpr int box_padding = 15;
constexpr int wrap_limit = 900;
constexpr int card_radius = 15;
constexpr int inner_radius = 8;

QFont badge_font()
{
    return ui::text_font(11);
}

QFont summary_font()
{
    return ui::text_font(14, true);
}

QFont response_font()
{
    return ui::text_font(12);
}

} // namespace

LogCard::LogCard(LogCardText text, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), badge_text_(QStringLiteral("🕐 ") + text_.time)
{
    setObjectName(QStringLiteral("log_card"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

const LogCard::WrappedText& LogCard::wrapped(int wrap_width) const
{
    if (wrapped_.width == wrap_width) {
        return wrapped_;
    }
    // A new wrap width discards the cached lines; the starting width of -1 makes the first call
    // always lay the text out.
    wrapped_ = WrappedText{wrap_width, {}, {}, 0};
    // Line breaks in the detail start new lines.
    QString text = text_.response;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, response_font());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each QTextLine gets the full wrap width, and its natural width, rounded up, is its real
    // extent; the widest line sets block_width, which becomes the width of the response text
    // rectangle.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, wrap_width));
        QString piece = text.mid(line.textStart(), line.textLength());
        // The separator that ended a line is part of that line in the layout, so it is stripped
        // from the stored text.
        piece.remove(QChar::LineSeparator);
        const int width = static_cast<int>(std::ceil(line.naturalTextWidth()));
        wrapped_.lines.append(piece);
        wrapped_.line_widths.append(width);
        wrapped_.block_width = std::max(wrapped_.block_width, width);
    }
    layout.endLayout();
    return wrapped_;
}

LogCard::Geometry LogCard::geometry_for(int width) const
{
    Geometry g;
    const int column_width = std::max(0, width - 2 * side_margin);
    int y = column_gap;

    const QFontMetrics badge_metrics(badge_font());
    // Example: a text advance of 80 makes a badge 104 pixels wide, but never wider than the
    // column.
    const int badge_width =
        std::min(column_width, badge_metrics.horizontalAdvance(badge_text_) + 2 * badge_padding_x);
    g.badge = QRect(side_margin, y, badge_width, badge_metrics.height() + 2 * badge_padding_y);
    // If the badge font were 15 pixels high, the badge would be 27 high at y 20, and the summary
    // would start at 20 + 27 + 12 = 59.
    y = g.badge.bottom() + 1 + badge_gap_below;

    g.summary = QRect(side_margin, y, column_width, QFontMetrics(summary_font()).height());
    y = g.summary.bottom() + 1 + summary_gap_below;

    if (!text_.response.isEmpty()) {
        // The text starts 33 pixels in: 15 to the dot, the 8-pixel dot and 10 after it. Example: a
        // 1000-pixel card has a column of 950 and 950 - 33 - 15 = 902 of room, capped at 900 for
        // wrapping.
        const int text_left = dot_left + dot_side + dot_right;
        const int room = std::max(1, column_width - text_left - box_padding);
        const WrappedText& lines = wrapped(std::min(wrap_limit, room));
        const int line_height = QFontMetrics(response_font()).height();
        const int text_height = static_cast<int>(lines.lines.size()) * line_height;
        // A one-line detail still gets a box tall enough for the dot, and the dot is centred
        // vertically in the box.
        const int box_height = std::max(text_height, dot_side) + 2 * box_padding;
        g.response_box = QRect(side_margin, y, column_width, box_height);
        g.dot = QRect(side_margin + dot_left, y + (box_height - dot_side) / 2, dot_side, dot_side);
        g.response_text =
            QRect(side_margin + text_left, y + box_padding, lines.block_width, text_height);
        y = g.response_box.bottom() + 1;
    }
    g.height = y + column_gap;
    return g;
}

int LogCard::heightForWidth(int width) const
{
    return geometry_for(width).height;
}

QSize LogCard::sizeHint() const
{
    // The hint uses the current width but at least 600 pixels, so a narrower card still hints the
    // height it would need at 600.
    const int width = std::max(this->width(), 600);
    return {width, heightForWidth(width)};
}

QSize LogCard::minimumSizeHint() const
{
    // Only the margins are required, since the height follows whatever width the layout gives.
    return {2 * side_margin, 0};
}

void LogCard::paintEvent(QPaintEvent*)
{
    // Computing the geometry first also fills wrapped_ at this width, which the detail loop below
    // reads directly.
    const Geometry g = geometry_for(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::colour(ui::palette::surface));
    painter.drawRoundedRect(QRectF(rect()), card_radius, card_radius);

    painter.setBrush(ui::colour(ui::palette::badge_bg));
    painter.drawRoundedRect(QRectF(g.badge), inner_radius, inner_radius);
    painter.setPen(ui::colour(ui::palette::text_secondary));
    painter.setFont(badge_font());
    painter.drawText(g.badge, Qt::AlignCenter | Qt::TextSingleLine, badge_text_);

    painter.setPen(ui::colour(ui::palette::text_primary));
    painter.setFont(summary_font());
    // The clip, saved and restored, cuts a long summary at its rectangle without clipping the
    // parts drawn after it.
    painter.save();
    painter.setClipRect(g.summary);
    painter.drawText(g.summary, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     text_.summary);
    painter.restore();

    if (text_.response.isEmpty()) {
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::colour(ui::palette::response_bg));
    painter.drawRoundedRect(QRectF(g.response_box), inner_radius, inner_radius);
    painter.setBrush(
        ui::colour(text_.success ? ui::palette::success_dot : ui::palette::accent));
    painter.drawEllipse(QRectF(g.dot));

    // The lines of a wrapped detail are centred on each other within their block.
    const WrappedText& lines = wrapped_;
    painter.setPen(ui::colour(ui::palette::response_text));
    painter.setFont(response_font());
    const int line_height = QFontMetrics(response_font()).height();
    painter.setClipRect(g.response_box);
    for (qsizetype i = 0; i < lines.lines.size(); ++i) {
        // Example: in a 400-pixel block, a 300-pixel line starts 50 pixels in.
        const int x = g.response_text.left() + (lines.block_width - lines.line_widths[i]) / 2;
        const QRect line_rect(x, g.response_text.top() + static_cast<int>(i) * line_height,
                              lines.line_widths[i] + 2, line_height);
        painter.drawText(line_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         lines.lines[i]);
    }
}

} // namespace velkora
