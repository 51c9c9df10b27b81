/*
 * Draws every card of the activity log from one widget, which holds the card texts and each card's
 * measurements instead of a child widget per card. geometry_of lays out one card for a width, and
 * lines_of caches each detail's wrapped lines by wrap width. tops_at adds the card heights into a
 * table of tops and keeps the tables for the last four wrap widths. Sizing, card_rect and painting
 * all read that table, and paintEvent uses it to draw, through paint_card, only the cards in the
 * exposed band.
 */
#include "main/app/log_list.h"

#include "ui_components/theme.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace velkora {
namespace {

constexpr int card_gap_below = 12;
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
constexpr int text_left = dot_left + dot_side + dot_right;
constexpr std::size_t kept_layouts = 4;

// The three typefaces and their metrics, made once: thousands of cards measure with them.
struct CardFonts
{
    QFont badge = ui::text_font(11);
    QFont summary = ui::text_font(14, true);
    QFont response = ui::text_font(12);
    QFontMetrics badge_metrics{badge};
    QFontMetrics response_metrics{response};
    int summary_height = QFontMetrics(summary).height();
};

const CardFonts& fonts()
{
    // A function-local static builds the fonts and metrics on first use and keeps them for every
    // later call.
    static const CardFonts made;
    return made;
}

QString badge_text(const LogCardText& card)
{
    return QStringLiteral("🕐 ") + card.time;
}

int column_width(int width)
{
    return std::max(0, width - 2 * side_margin);
}

// The detail's wrap width in a card `width` pixels wide: 900 pixels, or less in a narrow card.
int wrap_width(int width)
{
    // Example: a 1000-pixel widget gives a column of 950 and 950 - 33 - 15 = 902, capped at 900; a
    // 300-pixel widget gives 250 - 48 = 202; a very narrow one is held at 1.
    return std::max(1, std::min(wrap_limit, column_width(width) - text_left - box_padding));
}

} // namespace

LogList::LogList(std::vector<LogCardText> cards, QWidget* parent)
    : QWidget(parent), cards_(std::move(cards)), measured_(cards_.size())
{
    setObjectName(QStringLiteral("log_list"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

const LogList::Lines& LogList::lines_of(std::size_t index, int wrap) const
{
    Card& card = measured_[index];
    if (card.lines.wrap_width == wrap) {
        return card.lines;
    }
    const QString& response = cards_[index].response;
    const bool breaks = response.contains(QLatin1Char('\n'));
    // The one-line width is measured once per card, and only for details without line breaks; it
    // does not depend on the wrap width.
    if (card.natural_width < 0 && !breaks) {
        card.natural_width = fonts().response_metrics.horizontalAdvance(response);
    }
    card.lines = Lines{wrap, {}, {}, 0};
    // A detail that fits skips QTextLayout. Example: 300 pixels at a wrap width of 900 makes one
    // line with a block_width of 300.
    if (!breaks && card.natural_width <= wrap) {
        card.lines.texts.append(response);
        card.lines.widths.append(card.natural_width);
        card.lines.block_width = card.natural_width;
        return card.lines;
    }
    // Line breaks in the detail start new lines.
    QString text = response;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, fonts().response);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each line gets the wrap width and keeps its natural width, rounded up, and the widest line
    // sets block_width; the separator that ends a line is stripped from its stored text.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrap);
        QString piece = text.mid(line.textStart(), line.textLength());
        piece.remove(QChar::LineSeparator);
        const int piece_width = static_cast<int>(std::ceil(line.naturalTextWidth()));
        card.lines.texts.append(piece);
        card.lines.widths.append(piece_width);
        card.lines.block_width = std::max(card.lines.block_width, piece_width);
    }
    layout.endLayout();
    return card.lines;
}

LogList::CardGeometry LogList::geometry_of(std::size_t index, int width) const
{
    const LogCardText& card = cards_[index];
    CardGeometry g;
    const int column = column_width(width);
    int y = column_gap;

    const QFontMetrics& badge_metrics = fonts().badge_metrics;
    const int badge_height = badge_metrics.height() + 2 * badge_padding_y;
    // The badge is left zero-wide because the height does not depend on its width; card_geometry
    // fills the width in for drawing.
    g.badge = QRect(side_margin, y, 0, badge_height);
    y += badge_height + badge_gap_below;

    g.summary = QRect(side_margin, y, column, fonts().summary_height);
    y += g.summary.height() + summary_gap_below;

    if (!card.response.isEmpty()) {
        const Lines& lines = lines_of(index, wrap_width(width));
        const int text_height =
            static_cast<int>(lines.texts.size()) * fonts().response_metrics.height();
        // The box is at least as tall as the dot, plus 15 pixels of padding above and below, and
        // the dot is centred in it.
        const int box_height = std::max(text_height, dot_side) + 2 * box_padding;
        g.response_box = QRect(side_margin, y, column, box_height);
        g.dot = QRect(side_margin + dot_left, y + (box_height - dot_side) / 2, dot_side, dot_side);
        g.response_text =
            QRect(side_margin + text_left, y + box_padding, lines.block_width, text_height);
        y += box_height;
    }
    g.height = y + column_gap;
    return g;
}

const std::vector<int>& LogList::tops_at(int width) const
{
    const int wrap = wrap_width(width);
    // Layouts are keyed by wrap width, not widget width, because every widget width of 998 or more
    // wraps at 900 and yields the same heights.
    const auto kept = std::find_if(layouts_.begin(), layouts_.end(), [wrap](const Tops& layout) {
        return layout.wrap_width == wrap;
    });
    if (kept != layouts_.end()) {
        // A layout that is found is moved to the front, so the list stays latest first and the
        // least recently used layout is the one dropped.
        std::rotate(layouts_.begin(), kept, std::next(kept));
        return layouts_.front().tops;
    }
    // tops holds one entry per card plus one: each card's top, then the total height, which counts
    // 12 pixels under the last card. Example: card heights of 88 and 96 give 0, 100, 208.
    Tops made{wrap, {0}};
    made.tops.reserve(cards_.size() + 1);
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        made.tops.push_back(made.tops.back() + geometry_of(i, width).height + card_gap_below);
    }
    // At most four layouts are kept; the oldest goes before the new one is put first.
    if (layouts_.size() >= kept_layouts) {
        layouts_.pop_back();
    }
    layouts_.insert(layouts_.begin(), std::move(made));
    return layouts_.front().tops;
}

LogList::CardGeometry LogList::card_geometry(std::size_t index) const
{
    CardGeometry g = geometry_of(index, width());
    // Only the badge needs its text to size it: its width is the text plus 12 pixels on each side,
    // and never wider than the column.
    const QString badge = badge_text(cards_[index]);
    g.badge.setWidth(
        std::min(column_width(width()),
                 fonts().badge_metrics.horizontalAdvance(badge) + 2 * badge_padding_x));
    return g;
}

QRect LogList::card_rect(std::size_t index) const
{
    const std::vector<int>& tops = tops_at(width());
    // The card's height is the step between its top and the next, less the 12-pixel gap.
    return {0, tops[index], width(), tops[index + 1] - tops[index] - card_gap_below};
}

int LogList::heightForWidth(int width) const
{
    return tops_at(width).back();
}

QSize LogList::sizeHint() const
{
    const int width = std::max(this->width(), 600);
    return {width, heightForWidth(width)};
}

QSize LogList::minimumSizeHint() const
{
    return {2 * side_margin, 0};
}

void LogList::paintEvent(QPaintEvent* event)
{
    const std::vector<int>& tops = tops_at(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    // Only the cards in the exposed band are drawn; tops is sorted.
    auto first = std::upper_bound(tops.begin(), tops.end() - 1, exposed.top());
    std::size_t index = static_cast<std::size_t>(
        std::max<std::ptrdiff_t>(0, std::distance(tops.begin(), first) - 1));
    for (; index < cards_.size() && tops[index] <= exposed.bottom(); ++index) {
        // Saving and restoring keeps each card's translation and clipping from reaching the next
        // card.
        painter.save();
        paint_card(painter, index,
                   QRect(0, tops[index], width(), tops[index + 1] - tops[index] - card_gap_below));
        painter.restore();
    }
}

void LogList::paint_card(QPainter& painter, std::size_t index, const QRect& place) const
{
    const LogCardText& card = cards_[index];
    const CardGeometry g = card_geometry(index);
    // The card's geometry is relative to its top left corner, so the painter is moved there first.
    painter.translate(place.topLeft());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::colour(ui::palette::surface));
    painter.drawRoundedRect(QRectF(0, 0, place.width(), place.height()), card_radius, card_radius);

    painter.setBrush(ui::colour(ui::palette::badge_bg));
    painter.drawRoundedRect(QRectF(g.badge), inner_radius, inner_radius);
    painter.setPen(ui::colour(ui::palette::text_secondary));
    painter.setFont(fonts().badge);
    painter.drawText(g.badge, Qt::AlignCenter | Qt::TextSingleLine, badge_text(card));

    painter.setPen(ui::colour(ui::palette::text_primary));
    painter.setFont(fonts().summary);
    painter.setClipRect(g.summary);
    painter.drawText(g.summary, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     card.summary);
    // Clipping is turned off so the response box is not cut by the summary's rectangle.
    painter.setClipping(false);

    if (card.response.isEmpty()) {
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::colour(ui::palette::response_bg));
    painter.drawRoundedRect(QRectF(g.response_box), inner_radius, inner_radius);
    painter.setBrush(ui::colour(card.success ? ui::palette::success_dot : ui::palette::accent));
    painter.drawEllipse(QRectF(g.dot));

    // The lines of a wrapped detail start at the block's left edge.
    const Lines& lines = lines_of(index, wrap_width(place.width()));
    const int line_height = fonts().response_metrics.height();
    painter.setPen(ui::colour(ui::palette::response_text));
    painter.setFont(fonts().response);
    painter.setClipRect(g.response_box);
    for (qsizetype i = 0; i < lines.texts.size(); ++i) {
        const QRect line_rect(g.response_text.left(),
                              g.response_text.top() + static_cast<int>(i) * line_height,
                              lines.widths[i] + 2, line_height);
        painter.drawText(line_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         lines.texts[i]);
    }
}

} // namespace velkora
