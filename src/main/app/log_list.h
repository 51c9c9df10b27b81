// The cards of the activity log, drawn by one widget: each card has the time badge, the summary
// on one line and, when there is a detail, the response box with its status dot. One widget
// for all cards keeps a log of thousands of entries quick to build, lay out and recolour; the
// cards are painted in the appearance mode in force whenever they are drawn.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace velkora {

/// What one card shows.
struct LogCardText
{
    QString time;         ///< the time text, without the clock glyph
    QString summary;      ///< shown on one line, cut off at the card's edge
    QString response;     ///< empty: no response box
    bool success = false; ///< the dot: `success_dot` when true, `accent` when not
};

/// The log cards, top to bottom, each `surface` with corner radius 15 and 12 pixels below it.
/// Its height follows its width.
class LogList final : public QWidget
{
    Q_OBJECT

public:
    LogList(std::vector<LogCardText> cards, QWidget* parent);

    [[nodiscard]] const std::vector<LogCardText>& cards() const { return cards_; }

    /// Where the parts of one card lie, relative to the card's top left corner.
    struct CardGeometry
    {
        QRect badge;
        QRect summary;
        QRect response_box; ///< empty without a detail
        QRect dot;
        QRect response_text;
        int height = 0;
    };
    /// The parts of card `index` at the widget's current width.
    [[nodiscard]] CardGeometry card_geometry(std::size_t index) const;
    /// Card `index`'s place in the widget at its current width.
    [[nodiscard]] QRect card_rect(std::size_t index) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Lines
    {
        int wrap_width = -1;
        QList<QString> texts;
        QList<int> widths;
        int block_width = 0;
    };
    struct Card
    {
        int natural_width = -1; ///< the detail on one line; -1 until measured
        Lines lines;            ///< the detail wrapped, when it does not fit on one line
    };

    /// The cards' tops when their details wrap at `wrap_width`, then the total height.
    struct Tops
    {
        int wrap_width = -1;
        std::vector<int> tops;
    };

    [[nodiscard]] CardGeometry geometry_of(std::size_t index, int width) const;
    const Lines& lines_of(std::size_t index, int wrap_width) const;
    const std::vector<int>& tops_at(int width) const;
    void paint_card(QPainter& painter, std::size_t index, const QRect& place) const;

    std::vector<LogCardText> cards_;
    mutable std::vector<Card> measured_;
    /// The last few layouts, the latest first. Layouts ask for the height at several widths in
    /// turn (the size hint's and the real one, with and without a scroll bar); a height is a
    /// matter of the wrap width alone, which is the same for every wide width.
    mutable std::vector<Tops> layouts_;
};

} // namespace velkora
