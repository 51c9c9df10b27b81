// Small builders for the styled widgets the views and pages are made of. Colours are palette
// shades (theme.h); a widget built here follows every later change of the appearance mode.
#pragma once

#include "ui_components/theme.h"

#include <QFont>
#include <QPixmap>
#include <QString>
#include <optional>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace velkora::ui {

/// No corner radius role: the widget keeps the stock radius or none.
inline constexpr int no_radius = -1;

/// A frame in `bg` (a palette colour or Shade::transparent) with the given corner radius.
[[nodiscard]] QFrame* make_frame(QWidget* parent, Shade bg, int radius = no_radius);

/// A card (see CardFrame): a frame like make_frame's that screen readers announce as one
/// group called `name`.
[[nodiscard]] QFrame* make_card(QWidget* parent, const QString& name, Shade bg, int radius);

/// A label in `font`, coloured `fg` (none for the stock label colour). It shows its text as
/// plain text, never as markup: labels show names and messages that come from outside.
[[nodiscard]] QLabel* make_label(QWidget* parent, const QString& text, const QFont& font,
                                 std::optional<Shade> fg = std::nullopt);

/// `text` as a tooltip shows it: escaped, so that markup in it is shown as written, and wrapped
/// as a rich-text tooltip is; its line breaks are kept.
[[nodiscard]] QString plain_tooltip(const QString& text);

/// A label that shows one emoji glyph at `pixels`.
[[nodiscard]] QLabel* make_emoji_label(QWidget* parent, const QString& glyph, int pixels);

/// A flat button in `bg`, `hover_bg` under the pointer, with the given corner radius, reached
/// by Tab and pressed by Space, Enter or Return.
[[nodiscard]] QPushButton* make_button(QWidget* parent, const QString& text, const QFont& font,
                                       Shade bg, Shade hover_bg, int radius);

/// Keeps `child` at its preferred size in the middle of `parent`, also when `parent` is
/// smaller than it (it then overflows evenly on both sides and is clipped).
void keep_centred(QWidget* parent, QWidget* child);

/// Adds `pixels` of fixed space to a box layout (nothing for 0).
void add_gap(QBoxLayout* layout, int pixels);

/// Where a logo goes and how it is drawn when fav.png cannot be loaded.
struct LogoShape
{
    int holder_side;        ///< the fixed square that holds the logo
    int holder_radius;      ///< its corner radius
    int logo_side;          ///< the logo's side
    int glyph_pixels;       ///< the clock glyph's size in its place
    const char* error_line; ///< the diagnostic line's text before ": {e}"
};

/// A transparent holder with fav.png centred in it, or the clock glyph when the file cannot
/// be loaded (reported as a diagnostic line). The loaded image is stored in `kept`.
[[nodiscard]] QFrame* make_logo_holder(QWidget* parent, const LogoShape& shape, QPixmap& kept);

} // namespace velkora::ui
