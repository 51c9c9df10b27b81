// The shared look: the palette as Light/Dark colour pairs, the stock defaults for what has no
// palette entry, the typefaces, and the appearance mode. The mode is applied through one
// application-wide style sheet; widgets take part by carrying style roles (dynamic properties).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <array>
#include <string_view>

class QWidget;

namespace velkora::ui {

/// A colour for each appearance mode; a single colour is a pair of equal values.
struct ColourPair
{
    std::string_view light;
    std::string_view dark;
};

/// A palette colour: its pair, and the name the application style sheet knows it by. It stands
/// for its pair wherever a ColourPair is wanted.
struct PaletteColour
{
    std::string_view name;
    ColourPair pair;

    // NOLINTNEXTLINE(google-explicit-constructor): a palette colour is a colour pair with a name
    constexpr operator const ColourPair&() const { return pair; }
};

/// The named palette: every colour a style role can take (see give_role and set_role).
namespace palette {
inline constexpr PaletteColour page_bg{"page_bg", {"#f2f2f2", "#0a0a0a"}};
inline constexpr PaletteColour surface{"surface", {"#ffffff", "#111111"}};
inline constexpr PaletteColour brand_panel{"brand_panel", {"#f8f8f8", "#1a1a1a"}};
inline constexpr PaletteColour text_primary{"text_primary", {"#1a1a1a", "#ffffff"}};
inline constexpr PaletteColour text_secondary{"text_secondary", {"#666666", "#888888"}};
inline constexpr PaletteColour caption_text{"caption_text", {"#666666", "#555555"}};
inline constexpr PaletteColour accent{"accent", {"#fa1900", "#fa1900"}};
inline constexpr PaletteColour accent_hover{"accent_hover", {"#d11500", "#d11500"}};
inline constexpr PaletteColour on_accent{"on_accent", {"#ffffff", "#ffffff"}};
inline constexpr PaletteColour busy_button{"busy_button", {"#666666", "#666666"}};
inline constexpr PaletteColour outline{"outline", {"#cccccc", "#1a1a1a"}};
inline constexpr PaletteColour soft_fill{"soft_fill", {"#eeeeee", "#1a1a1a"}};
inline constexpr PaletteColour input_bg{"input_bg", {"#ffffff", "#1a1a1a"}};
inline constexpr PaletteColour input_border{"input_border", {"#cccccc", "#2a2a2a"}};
inline constexpr PaletteColour badge_bg{"badge_bg", {"#f0f0f0", "#1a1a1a"}};
inline constexpr PaletteColour response_bg{"response_bg", {"#f8f8f8", "#0a0a0a"}};
inline constexpr PaletteColour response_text{"response_text", {"#333333", "#cccccc"}};
inline constexpr PaletteColour success_dot{"success_dot", {"#00ff88", "#00ff88"}};
inline constexpr PaletteColour muted_text{"muted_text", {"#888888", "#888888"}};

/// Every palette colour once; the application style sheet has role rules for each.
inline constexpr std::array all{
    &page_bg,      &surface,       &brand_panel,  &text_primary, &text_secondary,
    &caption_text, &accent,        &accent_hover, &on_accent,    &busy_button,
    &outline,      &soft_fill,     &input_bg,     &input_border, &badge_bg,
    &response_bg,  &response_text, &success_dot,  &muted_text,
};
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
inline constexpr ColourPair entry_bg{"#F9F9FA", "#343638"};
inline constexpr ColourPair entry_border{"#979DA2", "#565B5E"};
inline constexpr ColourPair highlighted_text{"#ffffff", "#ffffff"};
/// The ring around the control that has the keyboard focus.
inline constexpr ColourPair focus_ring{"#1a1a1a", "#ffffff"};
inline constexpr int corner_radius = 6;
inline constexpr int default_text_pixels = 13;
} // namespace stock

/// The pair of the palette colour called `name` ("accent", "surface", ...), or nullptr for an
/// unknown name.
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

/// The colour roles a widget can carry, each a dynamic property of the same name.
enum class ColourRole
{
    bg,       ///< background colour
    fg,       ///< text colour
    hover_bg, ///< background under the pointer (buttons)
    border,   ///< 2-pixel border colour
};

/// The property that carries `role` ("bg", "fg", "hover_bg", "border").
[[nodiscard]] const char* role_property(ColourRole role);

/// What a colour role is set to: a palette colour, or one of the few plain values a role also
/// takes (Shade::transparent for bg and hover_bg, Shade::no_border for border).
class Shade
{
public:
    // NOLINTNEXTLINE(google-explicit-constructor): every palette colour is a shade
    constexpr Shade(const PaletteColour& colour) : name_(colour.name) {}

    static const Shade transparent;
    static const Shade no_border;

    /// The property value: the palette name, "transparent" or "none".
    [[nodiscard]] constexpr std::string_view name() const { return name_; }

private:
    struct Keyword
    {
        std::string_view text;
    };
    constexpr explicit Shade(Keyword keyword) : name_(keyword.text) {}

    std::string_view name_;
};
inline constexpr Shade Shade::transparent{Shade::Keyword{"transparent"}};
inline constexpr Shade Shade::no_border{Shade::Keyword{"none"}};

/// Gives `widget` a colour role; the application style sheet applies it when the widget is
/// polished (before it is first shown). For a widget already shown, use set_role.
void give_role(QWidget* widget, ColourRole role, Shade shade);

/// Gives `widget` a corner radius in pixels (0..30), applied like give_role.
void give_radius(QWidget* widget, int pixels);

/// Puts a button's text at its left edge, applied like give_role.
void give_left_aligned_text(QWidget* button);

/// Gives `widget` a colour role and restyles it at once (also when it is already shown).
void set_role(QWidget* widget, ColourRole role, Shade shade);

/// "Segoe UI" at `pixels` (the height of the characters), falling back to the platform's
/// sans-serif typeface.
[[nodiscard]] QFont text_font(int pixels, bool bold = false);

/// "Segoe UI Emoji" at `pixels`, falling back to a colour-emoji typeface; for labels that
/// show nothing but one emoji glyph.
[[nodiscard]] QFont emoji_font(int pixels);

/// The toolkit's default text font (Roboto 13 pixels, or the platform's sans-serif).
[[nodiscard]] QFont default_font();

} // namespace velkora::ui
