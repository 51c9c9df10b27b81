/*
 * Builders for styled widgets: each one creates a Qt widget under the given parent, then attaches
 * colour roles and a corner radius through the theme helpers. CentreKeeper is an event filter that
 * re-centres a child whenever its parent resizes or the child relays out. Button lets a fixed-size
 * push button report that size without measuring its text. make_logo_holder tries to load the logo
 * and falls back to an emoji glyph, with a diagnostic line, when loading throws.
 */
#include "ui_components/widgets.h"

#include "common/diagnostics.h"
#include "ui_components/accessible.h"
#include "ui_components/resources.h"
#include "ui_components/theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <exception>

namespace velkora::ui {
namespace {

// Re-centres the child whenever the parent is resized or the child's contents change.
class CentreKeeper final : public QObject
{
public:
    // The keeper is a QObject child of `parent`, so it is deleted with the parent. It filters both
    // widgets.
    CentreKeeper(QWidget* parent, QWidget* child) : QObject(parent), parent_(parent), child_(child)
    {
        parent->installEventFilter(this);
        child->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool resized = watched == parent_ && event->type() == QEvent::Resize;
        const bool relaid = watched == child_ && event->type() == QEvent::LayoutRequest;
        if (resized || relaid) {
            place();
        }
        // Returning false lets every event continue to the watched widget as usual.
        return false;
    }

private:
    void place()
    {
        // The size is never below the child's minimum. When the parent is smaller the offset goes
        // negative; for example, a 100 px parent with a 140 px child gives x = -20.
        const QSize size = child_->sizeHint().expandedTo(child_->minimumSizeHint());
        child_->setGeometry((parent_->width() - size.width()) / 2,
                            (parent_->height() - size.height()) / 2, size.width(), size.height());
    }

    QWidget* parent_;
    QWidget* child_;
};

} // namespace

void keep_centred(QWidget* parent, QWidget* child)
{
    // The parent owns the keeper, so no handle is kept. Calling this twice for one pair installs
    // two keepers, which compute the same geometry.
    new CentreKeeper(parent, child);
}

namespace {

// A button whose fixed size, once given, stands for its size hint: measuring its text (an emoji
// glyph is decoded anew each time) would change nothing about where it goes.
class Button final : public QPushButton
{
public:
    using QPushButton::QPushButton;

    [[nodiscard]] QSize sizeHint() const override
    {
        // The button counts as fixed when its minimum equals its maximum, as after
        // setFixedSize(32, 32). Both hints then return 32x32 without measuring the text.
        return fixed() ? minimumSize() : QPushButton::sizeHint();
    }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        return fixed() ? minimumSize() : QPushButton::minimumSizeHint();
    }

private:
    [[nodiscard]] bool fixed() const { return minimumSize() == maximumSize(); }
};

QFrame* style_frame(QFrame* frame, Shade bg, int radius)
{
    give_role(frame, ColourRole::bg, bg);
    // no_radius leaves the radius role unset, so the frame keeps the stock radius.
    if (radius != no_radius) {
        give_radius(frame, radius);
    }
    return frame;
}

} // namespace

QFrame* make_frame(QWidget* parent, Shade bg, int radius)
{
    return style_frame(new QFrame(parent), bg, radius);
}

QFrame* make_card(QWidget* parent, const QString& name, Shade bg, int radius)
{
    QFrame* card = style_frame(new CardFrame(parent), bg, radius);
    card->setAccessibleName(name);
    return card;
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, std::optional<Shade> fg)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // A transparent background lets the parent's colour show behind the text.
    give_role(label, ColourRole::bg, Shade::transparent);
    if (fg) {
        give_role(label, ColourRole::fg, *fg);
    }
    return label;
}

QString plain_tooltip(const QString& text)
{
    // An empty result means no tooltip is shown.
    if (text.isEmpty()) {
        return {};
    }
    // The text is escaped before the line breaks become <br>, so the inserted tags are not escaped
    // too. For example, "a<b\nc" becomes "<p>a&lt;b<br>c</p>".
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p>") + escaped + QStringLiteral("</p>");
}

QLabel* make_emoji_label(QWidget* parent, const QString& glyph, int pixels)
{
    QLabel* label = make_label(parent, glyph, emoji_font(pixels));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* make_button(QWidget* parent, const QString& text, const QFont& font, Shade bg,
                         Shade hover_bg, int radius)
{
    auto* button = new Button(text, parent);
    make_keyboard_button(button);
    button->setFont(font);
    give_role(button, ColourRole::bg, bg);
    give_role(button, ColourRole::hover_bg, hover_bg);
    give_radius(button, radius);
    return button;
}

void add_gap(QBoxLayout* layout, int pixels)
{
    // Zero or negative sizes add nothing.
    if (pixels > 0) {
        layout->addSpacing(pixels);
    }
}

QFrame* make_logo_holder(QWidget* parent, const LogoShape& shape, QPixmap& kept)
{
    QFrame* holder = make_frame(parent, Shade::transparent, shape.holder_radius);
    holder->setFixedSize(shape.holder_side, shape.holder_side);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);

    QLabel* logo = nullptr;
    try {
        // If load_logo throws, `kept` is left unchanged and no image label is made.
        kept = load_logo(shape.logo_side);
        logo = make_label(holder, {}, QFont());
        logo->setPixmap(kept);
        logo->setFixedSize(shape.logo_side, shape.logo_side);
        logo->setAlignment(Qt::AlignCenter);
    } catch (const std::exception& e) {
        diagnostic_line(std::string(shape.error_line) + ": " + e.what());
        // The fallback is the clock glyph at glyph_pixels; the diagnostic line is error_line, ":
        // ", and the exception text.
        logo = make_emoji_label(holder, QStringLiteral("🕐"), shape.glyph_pixels);
    }
    // Both paths give the label the same object name, so it can be found whichever way it was
    // built.
    logo->setObjectName(QStringLiteral("logo_label"));
    layout->addWidget(logo, 0, Qt::AlignCenter);
    return holder;
}

} // namespace velkora::ui
