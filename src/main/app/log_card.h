// One entry of the activity log as a card: the time badge, the summary on one line and, when
// there is a detail, the response box with its status dot. The card paints itself in the
// appearance mode in force, so that thousands of them build fast and recolour at once.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

namespace velkora {

/// What one card shows.
struct LogCardText
{
    QString time;     ///< the time text, without the clock glyph
    QString summary;  ///< shown on one line, cut off at the card's edge
    QString response; ///< empty: no response box
    bool success = false; ///< the dot: `success_dot` when true, `accent` when not
};

/// A log card: `surface`, corner radius 15, its height following its width.
class LogCard final : public QWidget
{
    Q_OBJECT

public:
    LogCard(LogCardText text, QWidget* parent);

    [[nodiscard]] const LogCardText& text() const { return text_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    /// Where the parts lie for a card `width` pixels wide (for painting and for tests).
    struct Geometry
    {
        QRect badge;
        QRect summary;
        QRect response_box; ///< empty without a detail
        QRect dot;
        QRect response_text;
        int height = 0;
    };
    [[nodiscard]] Geometry geometry_for(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct WrappedText
    {
        int width = -1;        ///< the wrap width these lines were made for
        QList<QString> lines;  ///< the detail's lines
        QList<int> line_widths;
        int block_width = 0;
    };
    const WrappedText& wrapped(int wrap_width) const;

    LogCardText text_;
    QString badge_text_;
    mutable WrappedText wrapped_;
};

} // namespace velkora
