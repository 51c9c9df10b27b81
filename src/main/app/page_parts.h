// Pieces the window's pages share: the scrolling page container inside the dashboard's content
// area and the header card.
#pragma once

#include <QBoxLayout>
#include <QPointer>
#include <QString>
#include <QWidget>

class QFrame;

namespace velkora::pages {

/// A transparent, vertically scrolling container filling `page` (given a layout when it has
/// none) with 5 pixels of
/// space on every side. Items go in with add_item, top to bottom. Tab reaches the scrolling
/// area itself (its arrow keys then scroll) only when `keyboard_scrolls` says so: a page of
/// controls scrolls to whichever of them has the focus.
[[nodiscard]] QWidget* make_page_container(QWidget* page, bool keyboard_scrolls = false);

/// Adds `item` at the bottom of a page container, with `above` and `below` pixels of space.
void add_item(QWidget* container, QWidget* item, int above, int below);

/// While it lives, the items added to a shown page container are laid out once, when it ends,
/// rather than once for each item shown: showing a widget lays out every layout above it, so a
/// page of many cards would otherwise be laid out once per card.
class ItemBatch
{
public:
    explicit ItemBatch(QWidget* container);
    ~ItemBatch();
    ItemBatch(const ItemBatch&) = delete;
    ItemBatch& operator=(const ItemBatch&) = delete;

private:
    QPointer<QWidget> container_;
};

/// Adds the quiet "Loading…" line that stands where a page's cards will be until they come.
QWidget* add_loading_line(QWidget* container);

/// A transparent frame in `parent` whose box layout (`direction`, no margins) sets its items
/// `spacing` pixels apart; `layout` is set to that layout.
QFrame* make_bare_box(QWidget* parent, QBoxLayout::Direction direction, int spacing,
                      QBoxLayout*& layout);

/// Below this window width a card's controls go under its text.
inline constexpr int narrow_window_width = 1000;

/// Lays `first` and `second` out in `row`, a box layout: side by side, `second` at the right
/// end, while both fit in the width of `room` inside its layout's margins and the window is at
/// least `narrow_below` wide (0: any width); otherwise `second` goes under `first`, at its
/// left. Follows every later resize of `room`.
void reflow_row(QWidget* room, QBoxLayout* row, QWidget* first, QWidget* second, int narrow_below);

/// What a header card shows: an icon glyph over `accent`, a title and a subtitle.
struct HeaderText
{
    QString glyph;
    QString title;
    QString subtitle;
};

/// Adds a page's header card to `container`; `extra`, when given, goes to its right end.
QFrame* add_header_card(QWidget* container, const HeaderText& text, QWidget* extra = nullptr);

} // namespace velkora::pages
