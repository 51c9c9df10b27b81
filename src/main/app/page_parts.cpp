/*
 * Shared building blocks for the window's pages. make_page_container wraps a transparent container
 * in a scroll area. The container's vertical layout ends in a stretch, and add_item,
 * add_loading_line and add_header_card insert their widgets just above that stretch. add_item
 * relies on the container's layout being the QVBoxLayout made there, so make_page_container must
 * come first. ItemBatch switches that layout off while many items are added, then shows them and
 * lays the container out once when it is destroyed. RowReflow, installed by reflow_row, switches a
 * two-item row between side by side and stacked each time the widget bounding it is resized.
 */
#include "main/app/page_parts.h"

#include "ui_components/theme.h"
#include "ui_components/widgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velkora::pages {
namespace {

constexpr ui::Shade transparent = ui::Shade::transparent;

constexpr int page_padding = 5;
constexpr int side_by_side_gap = 15;
constexpr int stacked_gap = 12;

// Puts the second item of a row beside the first or under it as `room`, the widget whose
// width bounds the row, is resized.
class RowReflow final : public QObject
{
public:
    // The layout `row` is the QObject parent, so the filter is deleted together with the row. The
    // filter is installed on `room`, and the row is placed once immediately, so it is correct
    // before any resize arrives.
    RowReflow(QWidget* room, QBoxLayout* row, QWidget* first, QWidget* second, int narrow_below)
        : QObject(row), room_(room), row_(row), first_(first), second_(second),
          narrow_below_(narrow_below)
    {
        room->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == room_ && event->type() == QEvent::Resize) {
            place();
        }
        // Returning false lets the resize event still reach `room`; the filter only observes.
        return false;
    }

private:
    void place()
    {
        // The width available is room's width minus its layout's left and right margins. For
        // example, a room 900 wide with margins of 30 and 30 leaves 840. A first hint of 600, plus
        // the 15 gap, plus a second hint of 260 makes 875, which exceeds 840, so the row stacks.
        int available = room_->width();
        if (const QLayout* outer = room_->layout(); outer != nullptr) {
            available -= outer->contentsMargins().left() + outer->contentsMargins().right();
        }
        const int side_by_side =
            first_->sizeHint().width() + side_by_side_gap + second_->sizeHint().width();
        // A narrow_below of 0 turns the window-width test off. With 1000, a window 950 wide stacks
        // the row even when both items would fit.
        const bool narrow = narrow_below_ > 0 && room_->window()->width() < narrow_below_;
        const bool stacked = narrow || side_by_side > available;
        const auto direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        // placed_ forces the first call to apply every setting even when the row already has the
        // wanted direction. Later calls change nothing unless the direction flips.
        if (row_->direction() == direction && placed_) {
            return;
        }
        placed_ = true;
        row_->setDirection(direction);
        row_->setSpacing(stacked ? stacked_gap : side_by_side_gap);
        // A stretch factor of 1 on the first item when side by side pushes the second to the right
        // end. Stacked, both keep their natural size, and the second aligns left under the first.
        row_->setStretchFactor(first_, stacked ? 0 : 1);
        row_->setAlignment(first_, stacked ? Qt::Alignment() : Qt::AlignVCenter);
        row_->setAlignment(second_, stacked ? Qt::AlignLeft : Qt::AlignVCenter);
    }

    QWidget* room_;
    QBoxLayout* row_;
    QWidget* first_;
    QWidget* second_;
    int narrow_below_;
    bool placed_ = false;
};

} // namespace

// The `layout` out-parameter gives callers the box layout so they can fill the frame's layout
// directly. The frame is transparent, and its layout has zero margins.
QFrame* make_bare_box(QWidget* parent, QBoxLayout::Direction direction, int spacing,
                      QBoxLayout*& layout)
{
    QFrame* frame = ui::make_frame(parent, transparent);
    layout = new QBoxLayout(direction, frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return frame;
}

void reflow_row(QWidget* room, QBoxLayout* row, QWidget* first, QWidget* second, int narrow_below)
{
    // The RowReflow is not leaked: its constructor makes `row` its parent.
    new RowReflow(room, row, first, second, narrow_below);
}

QWidget* make_page_container(QWidget* page, bool keyboard_scrolls)
{
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("page_scroll"));
    // With NoFocus, Tab skips the scroll area, and Qt scrolls to whichever child control takes the
    // focus instead.
    scroll->setFocusPolicy(keyboard_scrolls ? Qt::StrongFocus : Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // widgetResizable makes the container follow the viewport's width, so with the horizontal bar
    // always off, content wraps or reflows instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    ui::give_role(scroll, ui::ColourRole::bg, transparent);
    ui::give_role(scroll->viewport(), ui::ColourRole::bg, transparent);
    scroll->viewport()->setAutoFillBackground(false);

    // The container is created without a parent; setWidget reparents it into the scroll area's
    // viewport, which then owns it.
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("page_container"));
    ui::give_role(container, ui::ColourRole::bg, transparent);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(page_padding, page_padding, page_padding, page_padding);
    column->setSpacing(0);
    // The stretch is the layout's only item at first. Every add_item inserts before it, so it
    // stays last and keeps the items at the top.
    column->addStretch(1);
    scroll->setWidget(container);

    // A page with no layout gets a margin-free vertical one. A page that already has a layout gets
    // the scroll area appended to it.
    if (page->layout() == nullptr) {
        auto* fill = new QVBoxLayout(page);
        fill->setContentsMargins(0, 0, 0, 0);
    }
    page->layout()->addWidget(scroll);
    return container;
}

void add_item(QWidget* container, QWidget* item, int above, int below)
{
    // The static_cast is only valid for a container made by make_page_container, whose layout is a
    // QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(container->layout());
    // The last item is the stretch that keeps the page's items at the top.
    int at = column->count() - 1;
    if (above > 0) {
        column->insertSpacing(at++, above);
    }
    column->insertWidget(at++, item);
    if (below > 0) {
        column->insertSpacing(at, below);
    }
}

ItemBatch::ItemBatch(QWidget* container) : container_(container)
{
    // While the layout is disabled, inserted widgets and shown children trigger no relayout.
    container->layout()->setEnabled(false);
}

ItemBatch::~ItemBatch()
{
    // container_ is a QPointer, so a container destroyed while the batch lived is skipped
    // entirely.
    if (!container_) {
        return;
    }
    QLayout* column = container_->layout();
    // Shown now, as the layout would have shown them once control is back in the event loop;
    // with the layout off, showing them lays nothing out.
    if (container_->isVisible()) {
        for (int i = 0; i < column->count(); ++i) {
            QWidget* item = column->itemAt(i)->widget();
            if (item != nullptr && item->isHidden() &&
                !item->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
                item->show();
            }
        }
    }
    column->setEnabled(true);
    // activate() lays the container out now, once, for every item added during the batch.
    column->activate();
}

QWidget* add_loading_line(QWidget* container)
{
    QLabel* loading = ui::make_label(container, QStringLiteral("Loading…"), ui::text_font(13),
                                     ui::palette::muted_text);
    loading->setObjectName(QStringLiteral("page_loading"));
    loading->setAlignment(Qt::AlignCenter);
    // Margins rather than spacing: nothing is left behind when the line goes.
    loading->setContentsMargins(0, 20, 0, 20);
    add_item(container, loading, 0, 0);
    return loading;
}

QFrame* add_header_card(QWidget* container, const HeaderText& text, QWidget* extra)
{
    // The subtitle also becomes the card's accessible description, so assistive tools read both
    // texts for the card.
    QFrame* card = ui::make_card(container, text.title, ui::palette::surface, 15);
    card->setObjectName(QStringLiteral("header_card"));
    card->setAccessibleDescription(text.subtitle);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(30, 25, 30, 25);
    row->setSpacing(0);

    QBoxLayout* heading_row = nullptr;
    // `heading` holds the icon box and the title column. It gets stretch 1 in the card's row, so
    // any `extra` sits at the right end.
    QFrame* heading = make_bare_box(card, QBoxLayout::LeftToRight, 0, heading_row);
    QFrame* icon_box = ui::make_frame(heading, ui::palette::accent, 12);
    icon_box->setFixedSize(50, 50);
    auto* icon_layout = new QVBoxLayout(icon_box);
    icon_layout->setContentsMargins(0, 0, 0, 0);
    icon_layout->addWidget(ui::make_emoji_label(icon_box, text.glyph, 24), 0, Qt::AlignCenter);
    heading_row->addWidget(icon_box, 0, Qt::AlignVCenter);
    heading_row->addSpacing(20);

    QBoxLayout* column = nullptr;
    QFrame* column_frame = make_bare_box(heading, QBoxLayout::TopToBottom, 0, column);
    QLabel* title = ui::make_label(column_frame, text.title, ui::text_font(20, true),
                                   ui::palette::text_primary);
    title->setObjectName(QStringLiteral("header_title"));
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(5);
    QLabel* subtitle =
        ui::make_label(column_frame, text.subtitle, ui::text_font(12), ui::palette::text_secondary);
    subtitle->setObjectName(QStringLiteral("header_subtitle"));
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    heading_row->addWidget(column_frame, 1, Qt::AlignVCenter);
    row->addWidget(heading, 1, Qt::AlignVCenter);

    if (extra != nullptr) {
        // `extra` is reparented into the card and then reflows under the heading when the card is
        // too narrow or the window is under narrow_window_width.
        extra->setParent(card);
        row->addWidget(extra, 0, Qt::AlignVCenter);
        reflow_row(card, row, heading, extra, narrow_window_width);
    }
    // The header card is followed by 20 pixels of space before the page's next item.
    add_item(container, card, 0, 20);
    return card;
}

} // namespace velkora::pages
