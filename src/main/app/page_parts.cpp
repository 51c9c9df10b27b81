#include "main/app/page_parts.h"

#include "ui_components/theme.h"
#include "ui_components/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velkora::pages {
namespace {

constexpr ui::Shade transparent = ui::Shade::transparent;

constexpr int page_padding = 5;

} // namespace

QWidget* make_page_container(QWidget* page, bool keyboard_scrolls)
{
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("page_scroll"));
    scroll->setFocusPolicy(keyboard_scrolls ? Qt::StrongFocus : Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    ui::give_role(scroll, ui::ColourRole::bg, transparent);
    ui::give_role(scroll->viewport(), ui::ColourRole::bg, transparent);
    scroll->viewport()->setAutoFillBackground(false);

    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("page_container"));
    ui::give_role(container, ui::ColourRole::bg, transparent);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(page_padding, page_padding, page_padding, page_padding);
    column->setSpacing(0);
    column->addStretch(1);
    scroll->setWidget(container);

    if (page->layout() == nullptr) {
        auto* fill = new QVBoxLayout(page);
        fill->setContentsMargins(0, 0, 0, 0);
    }
    page->layout()->addWidget(scroll);
    return container;
}

void add_item(QWidget* container, QWidget* item, int above, int below)
{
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
    container->layout()->setEnabled(false);
}

ItemBatch::~ItemBatch()
{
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
    QFrame* card = ui::make_card(container, text.title, ui::palette::surface, 15);
    card->setObjectName(QStringLiteral("header_card"));
    card->setAccessibleDescription(text.subtitle);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(30, 25, 30, 25);
    row->setSpacing(0);

    QFrame* icon_box = ui::make_frame(card, ui::palette::accent, 12);
    icon_box->setFixedSize(50, 50);
    auto* icon_layout = new QVBoxLayout(icon_box);
    icon_layout->setContentsMargins(0, 0, 0, 0);
    icon_layout->addWidget(ui::make_emoji_label(icon_box, text.glyph, 24), 0, Qt::AlignCenter);
    row->addWidget(icon_box, 0, Qt::AlignVCenter);
    row->addSpacing(20);

    QFrame* column_frame = ui::make_frame(card, transparent);
    auto* column = new QVBoxLayout(column_frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel* title = ui::make_label(column_frame, text.title, ui::text_font(20, true),
                                   ui::palette::text_primary);
    title->setObjectName(QStringLiteral("header_title"));
    column->addWidget(title, 0, Qt::AlignLeft);
    column->addSpacing(5);
    QLabel* subtitle =
        ui::make_label(column_frame, text.subtitle, ui::text_font(12), ui::palette::text_secondary);
    subtitle->setObjectName(QStringLiteral("header_subtitle"));
    column->addWidget(subtitle, 0, Qt::AlignLeft);
    row->addWidget(column_frame, 1, Qt::AlignVCenter);

    if (extra != nullptr) {
        extra->setParent(card);
        row->addWidget(extra, 0, Qt::AlignVCenter);
    }
    add_item(container, card, 0, 20);
    return card;
}

} // namespace velkora::pages
