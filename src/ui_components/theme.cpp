/*
 * Builds the single application-wide style sheet and QPalette for Light or Dark mode, and stores
 * the mode in force for custom painting. The sheet joins the stock rules for plain widget kinds,
 * the scroll bar rules, and the role rules. Widgets select those rules through dynamic properties
 * set by give_role, give_radius and give_left_aligned_text. set_appearance_mode normalises the
 * mode, installs the palette and sheet, and repaints top-level windows. colour() reads the stored
 * mode, so its answers change only after that call. The fonts name a first-choice face, then
 * common sans faces.
 */
#include "ui_components/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QWidget>
#include <array>
#include <utility>

namespace velkora::ui {
namespace {

// Radius rules exist for 0 through 30 only. A larger give_radius value matches no rule, and a
// widget with a bg role then keeps the 6-pixel stock radius.
constexpr int largest_radius = 30;

// Holds only "Light" or "Dark", because every write goes through normalised_mode.
QString current_mode = QStringLiteral("Light");

bool is_dark(const QString& mode)
{
    // This is a case-sensitive exact match; both callers pass a mode that has already been
    // normalised.
    return mode == QLatin1String("Dark");
}

QString pick(const ColourPair& pair, bool dark)
{
    const std::string_view value = dark ? pair.dark : pair.light;
    return QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
}

// Defaults for every widget kind the views and dialogs use, before any role applies.
QString stock_rules(bool dark)
{
    // The first block uses %1 to %8. The chained arg calls fill %1 to %3, then %4 with the radius,
    // then %5 to %8. Because arg replaces every occurrence of a marker, %1 colours both QWidget
    // and QLineEdit text, and %4 rounds both buttons and entries. Each block is filled before the
    // two are joined, so the second block's %1 to %7 start again with palette colours.
    const auto c = [dark](const ColourPair& pair) { return pick(pair, dark); };
    return QStringLiteral(
               "QWidget { color: %1; }\n"
               "QPushButton { background-color: %2; color: %3; border: none;"
               " border-radius: %4px; padding: 4px 12px; }\n"
               "QPushButton:hover { background-color: %5; }\n"
               "QPushButton:disabled { color: %6; }\n"
               "QMessageBox QPushButton { min-width: 80px; padding: 6px 12px; }\n"
               "QLineEdit { background-color: %7; color: %1; border: 2px solid %8;"
               " border-radius: %4px; padding: 0px 8px; lineedit-password-character: 9679; }\n")
               .arg(c(stock::label_text), c(stock::button), c(stock::button_text))
               .arg(stock::corner_radius)
               .arg(c(stock::button_hover), c(stock::disabled_text), c(stock::entry_bg),
                    c(stock::entry_border)) +
           // The pop-up menus (a card's "⋯") and the dialogs' tables, in the palette's colours.
           QStringLiteral(
               "QMenu { background-color: %1; color: %2; border: 1px solid %3; padding: 4px; }\n"
               "QMenu::item { background-color: transparent; padding: 6px 24px 6px 12px;"
               " border-radius: 4px; }\n"
               "QMenu::item:selected { background-color: %4; color: %5; }\n"
               "QMenu::item:disabled { color: %6; }\n"
               "QTableView { background-color: %1; color: %2; border: 1px solid %3;"
               " gridline-color: %3; }\n"
               "QHeaderView::section { background-color: %7; color: %2; border: none;"
               " padding: 4px 8px; }\n")
               .arg(c(palette::surface), c(palette::text_primary), c(palette::outline),
                    c(palette::accent), c(palette::on_accent), c(stock::disabled_text),
                    c(palette::soft_fill));
}

// Hides the arrow buttons and leaves the page areas transparent, so only a 12-pixel-thick rounded
// handle shows. Its 6-pixel radius is half the bar thickness, which makes both ends fully round.
QString scroll_bar_rules(bool dark)
{
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 12px; margin: 0px; }\n"
               "QScrollBar:horizontal { background: transparent; height: 12px; margin: 0px; }\n"
               "QScrollBar::handle { background: %1; border-radius: 6px; min-height: 24px;"
               " min-width: 24px; }\n"
               "QScrollBar::handle:hover { background: %2; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
        .arg(pick(stock::scrollbar_handle, dark), pick(stock::scrollbar_handle_hover, dark));
}

// Role rules come after the stock rules; among equal specificity the later rule wins, so a
// disabled background (the busy sign-in button) beats the hover background.
QString role_rules(bool dark)
{
    // Rules are collected per kind in separate strings and joined in a fixed order. As a result,
    // all bg rules precede every hover and disabled rule, whatever order the palette entries come
    // in.
    QString bg, fg, border, hover, disabled;
    for (const PaletteColour* entry : palette::all) {
        const QString name =
            QString::fromLatin1(entry->name.data(), static_cast<qsizetype>(entry->name.size()));
        const QString value = pick(entry->pair, dark);
        bg += QStringLiteral("*[bg=\"%1\"] { background-color: %2; }\n").arg(name, value);
        fg += QStringLiteral("*[fg=\"%1\"] { color: %2; }\n").arg(name, value);
        border += QStringLiteral("*[border=\"%1\"] { border: 2px solid %2; }\n").arg(name, value);
        hover +=
            QStringLiteral("*[hover_bg=\"%1\"]:hover { background-color: %2; }\n").arg(name, value);
        disabled +=
            QStringLiteral("*[bg=\"%1\"]:disabled { background-color: %2; }\n").arg(name, value);
    }
    // Keyword shades have no palette entry, so their rules are written here by hand: transparent
    // for bg and hover_bg, and none for border.
    bg += QStringLiteral("*[bg=\"transparent\"] { background-color: transparent; }\n");
    hover +=
        QStringLiteral("*[hover_bg=\"transparent\"]:hover { background-color: transparent; }\n");
    border += QStringLiteral("*[border=\"none\"] { border: none; }\n");
    border +=
        QStringLiteral("QPushButton[align=\"left\"] { text-align: left; padding-left: 8px; }\n");
    // Frames whose radius no view gives take the stock radius; explicit radii come later.
    QString radius = QStringLiteral("*[bg] { border-radius: %1px; }\n").arg(stock::corner_radius);
    // *[bg] and *[radius="n"] have equal specificity, so the later radius rule wins. A widget with
    // bg and radius "10" gets 10 pixels; one with only bg gets 6.
    for (int r = 0; r <= largest_radius; ++r) {
        radius += QStringLiteral("*[radius=\"%1\"] { border-radius: %1px; }\n").arg(r);
    }
    // The keyboard focus rings a button in either mode, over whatever border its role gives.
    const QString focus = QStringLiteral("QPushButton:focus { border: 2px solid %1; }\n")
                              .arg(pick(stock::focus_ring, dark));
    // The focus rule comes last, so on a focused button its ring replaces any border that a role
    // rule set.
    return bg + fg + border + radius + hover + disabled + focus;
}

QPalette palette_for(bool dark)
{
    // The palette supplies colours the sheet never sets, such as placeholder text and selection
    // highlight. The three Disabled entries grey out text in disabled widgets.
    const auto c = [dark](const ColourPair& pair) { return QColor(pick(pair, dark)); };
    QPalette p;
    p.setColor(QPalette::Window, c(stock::window_bg));
    p.setColor(QPalette::WindowText, c(stock::label_text));
    p.setColor(QPalette::Base, c(stock::entry_bg));
    p.setColor(QPalette::AlternateBase, c(stock::window_bg));
    p.setColor(QPalette::Text, c(stock::label_text));
    p.setColor(QPalette::PlaceholderText, c(stock::placeholder_text));
    p.setColor(QPalette::Button, c(stock::button));
    p.setColor(QPalette::ButtonText, c(stock::button_text));
    p.setColor(QPalette::Highlight, c(stock::button));
    p.setColor(QPalette::HighlightedText, c(stock::highlighted_text));
    p.setColor(QPalette::ToolTipBase, c(stock::window_bg));
    p.setColor(QPalette::ToolTipText, c(stock::label_text));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c(stock::disabled_text));
    p.setColor(QPalette::Disabled, QPalette::WindowText, c(stock::disabled_text));
    p.setColor(QPalette::Disabled, QPalette::Text, c(stock::disabled_text));
    return p;
}

QString normalised_mode(const QString& mode)
{
    // Matches ignoring case but otherwise exactly: "DARK" gives "Dark", while " dark" or "Dark
    // mode" give "Light".
    return mode.compare(QLatin1String("dark"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Dark")
                                                                         : QStringLiteral("Light");
}

// The faces after the first choice: where that is missing (Segoe UI under wine), the system's
// general font may be a serif one, so two common sans faces come first.
QStringList with_sans_serif_fallbacks(const QString& first)
{
    // The system's general font comes last as the final fallback, after the two named sans faces.
    return {first, QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
            QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()};
}

} // namespace

const ColourPair* find_colour(std::string_view name)
{
    // This is a linear search over the palette list using exact, case-sensitive names, so "Accent"
    // returns nullptr.
    for (const PaletteColour* entry : palette::all) {
        if (entry->name == name) {
            return &entry->pair;
        }
    }
    return nullptr;
}

QColor colour(const ColourPair& pair)
{
    return QColor(pick(pair, is_dark(current_mode)));
}

QString style_sheet_for(const QString& mode)
{
    // Normalising here means style_sheet_for("dark") returns the same sheet that
    // set_appearance_mode("dark") installs.
    const bool dark = is_dark(normalised_mode(mode));
    return stock_rules(dark) + scroll_bar_rules(dark) + role_rules(dark);
}

void set_appearance_mode(const QString& mode)
{
    current_mode = normalised_mode(mode);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication, only the stored mode changes, and colour() still follows it.
    if (app == nullptr) {
        return;
    }
    // One sheet for the whole application: Qt re-polishes every existing widget when it is
    // replaced, which per-widget sheets set before the first polish would not do.
    QApplication::setPalette(palette_for(is_dark(current_mode)));
    app->setStyleSheet(style_sheet_for(current_mode));
    // Custom-painted widgets read the mode when they paint.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        widget->update();
    }
}

QString appearance_mode()
{
    return current_mode;
}

const char* role_property(ColourRole role)
{
    switch (role) {
    case ColourRole::bg:
        return "bg";
    case ColourRole::fg:
        return "fg";
    case ColourRole::hover_bg:
        return "hover_bg";
    case ColourRole::border:
        return "border";
    }
    // Reached only for a value outside the four enumerators, which then behaves as bg.
    return "bg";
}

void give_role(QWidget* widget, ColourRole role, Shade shade)
{
    const std::string_view name = shade.name();
    // The stored value is the shade's name, such as "accent" or "transparent", and it matches the
    // quoted names in the role_rules selectors.
    widget->setProperty(role_property(role),
                        QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

void give_radius(QWidget* widget, int pixels)
{
    // The radius is stored as text, such as "10", because the sheet's *[radius="10"] selectors
    // compare quoted strings.
    widget->setProperty("radius", QString::number(pixels));
}

void give_left_aligned_text(QWidget* button)
{
    // Only QPushButton[align="left"] reads this property, so on any other widget kind it changes
    // nothing.
    button->setProperty("align", QString::fromLatin1("left"));
}

void set_role(QWidget* widget, ColourRole role, Shade shade)
{
    give_role(widget, role, shade);
    // A widget not yet polished takes the property when it is first polished.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) {
        return;
    }
    // A dynamic property takes effect in the application sheet only after a re-polish.
    QStyle* style = widget->style();
    // Unpolishing and then polishing makes the style match the application sheet again against the
    // new property value. Setting the property alone would leave the old colours in place.
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

QFont text_font(int pixels, bool bold)
{
    QFont font;
    // The style hint lets font matching fall back to a sans-serif face even if none of the listed
    // families is found.
    font.setFamilies(with_sans_serif_fallbacks(QStringLiteral("Segoe UI")));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont emoji_font(int pixels)
{
    QFont font;
    // The emoji faces are tried in order, with no style hint and no general fallback.
    font.setFamilies({QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji"),
                      QStringLiteral("Apple Color Emoji")});
    font.setPixelSize(pixels);
    return font;
}

QFont default_font()
{
    QFont font;
    font.setFamilies(with_sans_serif_fallbacks(QStringLiteral("Roboto")));
    font.setStyleHint(QFont::SansSerif);
    // Every view built on default_font shares this 13-pixel stock text size.
    font.setPixelSize(stock::default_text_pixels);
    return font;
}

} // namespace velkora::ui
