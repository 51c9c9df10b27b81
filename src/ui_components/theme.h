// The shared look: the palette as Light/Dark colour pairs, the stock defaults for what has no
// palette entry, the typefaces, and the appearance mode. The mode is applied through one
// application-wide style sheet; widgets take part by carrying style roles (dynamic properties).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

class QWidget;

namespace velkora::ui {

/// A colour for each appearance mode; a single colour is a pair of equal values.
struct ColourPair
{
    std::string_view light;
    std::string_view dark;
};

/// The named palette. Every role value (see set_role) names one of these.
namespace palette {
inline constexpr ColourPair page_bg{"#f2f2f2", "#0a0a0a"};
inline constexpr ColourPair surface{"#ffffff", "#111111"};
inline constexpr ColourPair brand_panel{"#f8f8f8", "#1a1a1a"};
inline constexpr ColourPair text_primary{"#1a1a1a", "#ffffff"};
inline constexpr ColourPair text_secondary{"#666666", "#888888"};
inline constexpr ColourPair caption_text{"#666666", "#555555"};
inline constexpr ColourPair accent{"#fa1900", "#fa1900"};
inline constexpr ColourPair accent_hover{"#d11500", "#d11500"};
inline constexpr ColourPair on_accent{"#ffffff", "#ffffff"};
inline constexpr ColourPair busy_button{"#666666", "#666666"};
inline constexpr ColourPair outline{"#cccccc", "#1a1a1a"};
inline constexpr ColourPair soft_fill{"#eeeeee", "#1a1a1a"};
inline constexpr ColourPair input_bg{"#ffffff", "#1a1a1a"};
inline constexpr ColourPair input_border{"#cccccc", "#2a2a2a"};
inline constexpr ColourPair badge_bg{"#f0f0f0", "#1a1a1a"};
inline constexpr ColourPair response_bg{"#f8f8f8", "#0a0a0a"};
inline constexpr ColourPair response_text{"#333333", "#cccccc"};
inline constexpr ColourPair success_dot{"#00ff88", "#00ff88"};
inline constexpr ColourPair muted_text{"#888888", "#888888"};
} // namespace palette

/// Colours, radii and fonts for whatever the palette leaves open (the toolkit's stock blue look).
namespace stock {
inline constexpr ColourPair button_text{"#DCE4EE", "#DCE4EE"};
inline constexpr ColourPair label_text{"#1A1A1A", "#DCE4EE"};
inline constexpr ColourPair disabled_text{"#BDBDBD", "#999999"};
inline constexpr ColourPair switch_track_off{"#939BA2", "#4A4D50"};
inline constexpr ColourPair switch_knob{"#5C5C5C", "#D5D9DE"};
inline constexpr ColourPair switch_knob_hover{"#333333", "#FFFFFF"};
inline constexpr ColourPair placeholder_text{"#858585", "#9E9E9E"};
inline constexpr ColourPair scrollbar_handle{"#8C8C8C", "#696969"};
inline constexpr ColourPair scrollbar_handle_hover{"#666666", "#878787"};
inline constexpr ColourPair button{"#3B8ED0", "#1F6AA5"};
inline constexpr ColourPair button_hover{"#36719F", "#144870"};
inline constexpr ColourPair window_bg{"#EBEBEB", "#242424"};
inline constexpr int corner_radius = 6;
inline constexpr int default_text_pixels = 13;
} // namespace stock

/// The palette entry called `name` ("accent", "surface", ...), or nullptr for an unknown name.
[[nodiscard]] const ColourPair* find_colour(std::string_view name);

/// The colour of a pair in the mode now in force.
[[nodiscard]] QColor colour(const ColourPair& pair);

/// Sets the appearance mode for every widget, shown or not: "Light" or "Dark", in any letter
/// case; any other text means "Light". Recolours existing widgets without rebuilding them.
void set_appearance_mode(const QString& mode);

/// The mode in force: "Light" or "Dark" ("Light" until set).
[[nodiscard]] QString appearance_mode();

/// The style sheet that set_appearance_mode installs for `mode` ("Light" or "Dark").
[[nodiscard]] QString style_sheet_for(const QString& mode);

/// Style roles a widget can carry; set_role values are palette names, "transparent" (bg),
/// "none" (border) or a corner radius in pixels (radius).
namespace role {
inline constexpr const char* bg = "bg";             ///< background colour
inline constexpr const char* fg = "fg";             ///< text colour
inline constexpr const char* hover_bg = "hover_bg"; ///< background under the pointer
inline constexpr const char* border = "border";     ///< 2-pixel border colour, or "none"
inline constexpr const char* radius = "radius";     ///< corner radius in pixels
inline constexpr const char* align = "align";       ///< "left": a button's text at its left edge
} // namespace role

/// Gives `widget` a style role and restyles it at once (also when it is already shown).
void set_role(QWidget* widget, const char* role_name, const QString& value);

/// "Segoe UI" at `pixels` (the height of the characters), falling back to the platform's
/// sans-serif typeface.
[[nodiscard]] QFont text_font(int pixels, bool bold = false);

/// "Segoe UI Emoji" at `pixels`, falling back to a colour-emoji typeface; for labels that
/// show nothing but one emoji glyph.
[[nodiscard]] QFont emoji_font(int pixels);

/// The toolkit's default text font (Roboto 13 pixels, or the platform's sans-serif).
[[nodiscard]] QFont default_font();

} // namespace velkora::ui
