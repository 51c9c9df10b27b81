/*
 * Builds the dashboard as a horizontal row: a sidebar of fixed width and a right panel that takes
 * all remaining width. The constructor moves the commands into members first, then build_sidebar
 * and build_right_panel create the widgets, store them in the public members and connect the
 * controls to the stored commands. The switch's clicks go to toggle_theme, which reads the new
 * value through theme_switch_var, applies it as the appearance mode and then hands it to
 * theme_cmd. sync_cmd is stored here but nothing in this code calls it.
 */
#include "ui_components/dashboard_view.h"

#include "ui_components/keep_watch_panel.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"
#include "ui_components/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velkora::ui {
namespace {

constexpr int sidebar_width = 260;
constexpr int side_margin = 20;
// Longer names are cut in the profile card, counted in code points by first_characters.
constexpr qsizetype shown_name_length = 20;

constexpr Shade transparent = Shade::transparent;

// Places `widget` in `column` with `margin` pixels on its left and right.
void add_with_margins(QVBoxLayout* column, QWidget* widget, int margin,
                      Qt::Alignment alignment = {})
{
    // A nested row carries the side margins, since a vertical layout cannot give one item margins
    // of its own; the column takes ownership of the row.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(margin, 0, margin, 0);
    row->addWidget(widget, 0, alignment);
    column->addLayout(row);
}

} // namespace

DashboardView::DashboardView(QWidget* master, const QString& user_name, Command logout_cmd,
                             Command sync_cmd_in, Command settings_cmd, Command logs_cmd,
                             ThemeCommand theme_cmd_in)
    : QFrame(master), theme_cmd(std::move(theme_cmd_in)), sync_cmd(std::move(sync_cmd_in)),
      logout_cmd_(std::move(logout_cmd)), settings_cmd_(std::move(settings_cmd)),
      logs_cmd_(std::move(logs_cmd))
{
    setObjectName(QStringLiteral("dash"));
    give_role(this, ColourRole::bg, palette::page_bg);
    give_radius(this, 0);

    // The sidebar keeps its fixed width, so stretch 1 gives the right panel all extra width.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_sidebar(user_name));
    layout->addWidget(build_right_panel(), 1);
}

QFrame* DashboardView::build_sidebar(const QString& user_name)
{
    sidebar = make_frame(this, palette::surface);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(sidebar_width);
    auto* col = new QVBoxLayout(sidebar);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The gaps above and below the logo give way first on a short window.
    col->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Preferred));
    col->addWidget(make_logo_holder(sidebar, {60, 15, 40, 30, "Dashboard Logo Error"}, logo_image),
                   0, Qt::AlignHCenter);
    add_gap(col, 15);
    col->addWidget(
        make_label(sidebar, QStringLiteral("Velkora"), text_font(18, true), palette::text_primary),
        0, Qt::AlignHCenter);
    col->addSpacerItem(new QSpacerItem(0, 50, QSizePolicy::Minimum, QSizePolicy::Preferred));

    QLabel* caption = make_label(sidebar, QStringLiteral("NAVIGATION"), text_font(10, true),
                                 palette::caption_text);
    add_with_margins(col, caption, side_margin);
    add_gap(col, 15);

    // The accessible name leaves out the emoji and padding, so a screen reader says just
    // "Devices".
    settings_btn = make_button(sidebar, QStringLiteral("  🖥️  Devices"), text_font(13, true),
                               palette::accent, palette::accent_hover, 10);
    settings_btn->setObjectName(QStringLiteral("settings_btn"));
    settings_btn->setAccessibleName(QStringLiteral("Devices"));
    give_left_aligned_text(settings_btn);
    settings_btn->setFixedHeight(50);
    add_with_margins(col, settings_btn, side_margin);
    add_gap(col, 10);

    // Unlike the filled Devices button, View Logs starts with no fill and an outline; the window's
    // page builders restyle both.
    logs_btn = make_button(sidebar, QStringLiteral("  📋  View Logs"), text_font(13), transparent,
                           palette::soft_fill, 10);
    logs_btn->setObjectName(QStringLiteral("logs_btn"));
    logs_btn->setAccessibleName(QStringLiteral("View Logs"));
    give_left_aligned_text(logs_btn);
    give_role(logs_btn, ColourRole::fg, palette::text_primary);
    give_role(logs_btn, ColourRole::border, palette::outline);
    logs_btn->setFixedHeight(50);
    add_with_margins(col, logs_btn, side_margin);
    add_gap(col, 10);

    // The stretch pushes the profile card, the switch and the keep-watch panel to the bottom of
    // the sidebar.
    col->addStretch(1);
    add_gap(col, 20);
    add_with_margins(col, build_profile_card(sidebar, user_name), side_margin);
    add_gap(col, 20);

    theme_switch = new ToggleSwitch(QStringLiteral("Dark Mode"), sidebar);
    theme_switch->setObjectName(QStringLiteral("theme_switch"));
    theme_switch->setFont(text_font(12));
    // Starts on ("Dark") and goes off only in the Light mode; setChecked calls no handler.
    theme_switch->setChecked(
        appearance_mode().compare(QLatin1String("light"), Qt::CaseInsensitive) != 0);
    add_with_margins(col, theme_switch, side_margin, Qt::AlignLeft);
    add_gap(col, 12);
    keep_watch_panel = new KeepWatchPanel(sidebar);
    add_with_margins(col, keep_watch_panel, side_margin);
    add_gap(col, 20);

    // These commands must not be empty: calling an empty std::function throws
    // std::bad_function_call. Using this view as the context drops the connections when it is
    // destroyed.
    connect(settings_btn, &QPushButton::clicked, this, [this] { settings_cmd_(); });
    connect(logs_btn, &QPushButton::clicked, this, [this] { logs_cmd_(); });
    connect(theme_switch, &ToggleSwitch::clicked, this, [this] { toggle_theme(); });
    return sidebar;
}

QFrame* DashboardView::build_profile_card(QWidget* parent, const QString& user_name)
{
    QFrame* card = make_frame(parent, palette::soft_fill, 15);
    card->setObjectName(QStringLiteral("profile_card"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(0);

    QFrame* avatar = make_frame(card, palette::accent, 20);
    avatar->setFixedSize(40, 40);
    auto* avatar_layout = new QVBoxLayout(avatar);
    avatar_layout->setContentsMargins(0, 0, 0, 0);
    avatar_layout->addWidget(make_emoji_label(avatar, QStringLiteral("👤"), 20), 0, Qt::AlignCenter);
    row->addWidget(avatar, 0, Qt::AlignVCenter);

    QFrame* text_column = make_frame(card, transparent);
    auto* col = new QVBoxLayout(text_column);
    col->setContentsMargins(12, 0, 12, 0);
    col->setSpacing(0);
    // A 25-character name shows its first 20 code points; a shorter one shows in full.
    user_name_label = make_label(text_column, first_characters(user_name, shown_name_length),
                                 text_font(13, true), palette::text_primary);
    user_name_label->setObjectName(QStringLiteral("user_name_label"));
    col->addWidget(user_name_label, 0, Qt::AlignLeft);
    col->addWidget(make_label(text_column, QStringLiteral("Administrator"), text_font(11),
                              palette::text_secondary),
                   0, Qt::AlignLeft);
    row->addWidget(text_column, 1);
    return card;
}

QFrame* DashboardView::build_right_panel()
{
    QFrame* panel = make_frame(this, palette::page_bg);
    panel->setObjectName(QStringLiteral("right_panel"));
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    topbar = make_frame(panel, palette::surface);
    topbar->setObjectName(QStringLiteral("topbar"));
    auto* bar = new QHBoxLayout(topbar);
    bar->setContentsMargins(25, 15, 25, 15);
    // "Settings" is only the starting title; page builders replace it.
    page_title =
        make_label(topbar, QStringLiteral("Settings"), text_font(26, true), palette::text_primary);
    page_title->setObjectName(QStringLiteral("page_title"));
    bar->addWidget(page_title, 1, Qt::AlignLeft | Qt::AlignVCenter);
    logout_btn = make_button(topbar, QStringLiteral(" Logout"), text_font(12, true),
                             palette::accent, palette::accent_hover, 10);
    logout_btn->setObjectName(QStringLiteral("logout_btn"));
    logout_btn->setAccessibleName(QStringLiteral("Logout"));
    logout_btn->setFixedSize(110, 45);
    bar->addWidget(logout_btn, 0, Qt::AlignRight | Qt::AlignVCenter);

    add_gap(col, 25);
    // A 25-pixel gap above and 25-pixel side margins set the top bar off from the window edges.
    auto* bar_row = new QHBoxLayout;
    bar_row->setContentsMargins(25, 0, 25, 0);
    bar_row->addWidget(topbar);
    col->addLayout(bar_row);

    // The empty frame that pages fill; stretch 1 gives it all the height left below the top bar.
    content_area = make_frame(panel, transparent);
    content_area->setObjectName(QStringLiteral("content_area"));
    auto* content_layout = new QVBoxLayout(content_area);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    auto* content_row = new QHBoxLayout;
    content_row->setContentsMargins(25, 25, 25, 25);
    content_row->addWidget(content_area);
    col->addLayout(content_row, 1);

    connect(logout_btn, &QPushButton::clicked, this, [this] { logout_cmd_(); });
    return panel;
}

// The mode is applied before theme_cmd runs, so the callback already sees the new mode; theme_cmd
// defaults to empty, hence the check.
void DashboardView::toggle_theme()
{
    const QString value = theme_switch_var();
    set_appearance_mode(value);
    if (theme_cmd) {
        theme_cmd(value);
    }
}

QString DashboardView::theme_switch_var() const
{
    // Read at call time, so inside the click handler it is the state after the flip.
    return theme_switch->isChecked() ? QStringLiteral("Dark") : QStringLiteral("Light");
}

QString DashboardView::first_characters(const QString& text, qsizetype count)
{
    // toUcs4 joins each surrogate pair into one code point, so an emoji counts as one and is never
    // split; a letter followed by a combining accent still counts as two.
    const QList<uint> code_points = text.toUcs4();
    // A count past the end keeps the whole text: "Zoë🙂" with 20 gives all 4 code points, with 3
    // gives "Zoë".
    const auto kept = static_cast<qsizetype>(std::min<qsizetype>(count, code_points.size()));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), kept);
}

} // namespace velkora::ui
