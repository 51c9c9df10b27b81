/*
 * Lays out the sign-in screen as two equal halves. The left half is a branding column with the
 * logo, name and three feature lines. The right half is a centred form with e-mail and password
 * fields and a Sign In button. The view only gathers input and calls the login command it was
 * given, and its fields and button stay public for the caller to read and change. Return in the
 * e-mail field moves the focus to the password field. Return there, or a click on the button, runs
 * the command.
 */
#include "ui_components/login_view.h"

#include "ui_components/theme.h"
#include "ui_components/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velkora::ui {
namespace {

// Both entries and the button use this fixed size, so the form column is exactly 380 pixels wide
// and its three controls line up on both edges.
constexpr int form_width = 380;
constexpr int field_height = 55;

constexpr Shade transparent = Shade::transparent;

// A half keeps exactly half the width: its contents neither widen nor narrow it.
void make_half(QFrame* half)
{
    // With the Ignored horizontal policy, the layout disregards the half's size hint. With both
    // halves added at stretch 1, each half gets 50% of the width even when one half's labels are
    // much wider.
    half->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
}

} // namespace

LoginView::LoginView(QWidget* master, std::function<void()> login_cmd)
    : QFrame(master), login_cmd_(std::move(login_cmd))
{
    setObjectName(QStringLiteral("login_ui"));
    give_role(this, ColourRole::bg, palette::page_bg);
    give_radius(this, 0);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_brand_half(), 1);
    layout->addWidget(build_form_half(), 1);

    // The view itself takes the focus so that neither field starts with it.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
}

QFrame* LoginView::build_brand_half()
{
    QFrame* half = make_frame(this, palette::surface);
    half->setObjectName(QStringLiteral("brand_half"));
    make_half(half);
    auto* half_layout = new QVBoxLayout(half);
    half_layout->setContentsMargins(0, 0, 0, 0);

    // The panel fills the whole half, because the half's layout has zero margins and the panel is
    // its only widget.
    QFrame* panel = make_frame(half, palette::brand_panel, 0);
    half_layout->addWidget(panel);

    QFrame* column = make_frame(panel, transparent);
    keep_centred(panel, column);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    col->addWidget(make_logo_holder(column, {120, 30, 80, 60, "Login Logo Error"}, logo_image), 0,
                   Qt::AlignHCenter);
    add_gap(col, 30);
    col->addWidget(
        make_label(column, QStringLiteral("Velkora"), text_font(42, true), palette::text_primary),
        0, Qt::AlignHCenter);
    add_gap(col, 5);
    col->addWidget(make_label(column, QStringLiteral("Attendance Management System"), text_font(16),
                              palette::text_secondary),
                   0, Qt::AlignHCenter);

    QFrame* features = make_frame(column, transparent);
    auto* feature_col = new QVBoxLayout(features);
    feature_col->setContentsMargins(0, 0, 0, 0);
    feature_col->setSpacing(0);
    // Each feature line sits between two 5-pixel gaps. Neighbouring lines are therefore 10 pixels
    // apart, and the block has 5 pixels above its first line and 5 below its last.
    for (const QString& line :
         {QStringLiteral("⚡ Real-time Sync"), QStringLiteral("🔒 Secure Access"),
          QStringLiteral("📊 Analytics Ready")}) {
        add_gap(feature_col, 5);
        feature_col->addWidget(make_label(features, line, text_font(13), palette::text_secondary),
                               0, Qt::AlignHCenter);
        add_gap(feature_col, 5);
    }
    // Adds 40 pixels of space above and below the feature block, separating it from the subtitle
    // and the bottom.
    add_gap(col, 40);
    col->addWidget(features, 0, Qt::AlignHCenter);
    add_gap(col, 40);
    return half;
}

QFrame* LoginView::build_form_half()
{
    QFrame* half = make_frame(this, palette::page_bg);
    half->setObjectName(QStringLiteral("form_half"));
    make_half(half);

    QFrame* column = make_frame(half, transparent);
    keep_centred(half, column);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    col->addWidget(make_label(column, QStringLiteral("Welcome Back"), text_font(32, true),
                              palette::text_primary),
                   0, Qt::AlignHCenter);
    add_gap(col, 8);
    col->addWidget(make_label(column, QStringLiteral("Sign in to continue"), text_font(14),
                              palette::text_secondary),
                   0, Qt::AlignHCenter);
    add_gap(col, 50);

    QFrame* form = make_frame(column, transparent);
    col->addWidget(form, 0, Qt::AlignHCenter);
    auto* form_col = new QVBoxLayout(form);
    form_col->setContentsMargins(0, 0, 0, 0);
    form_col->setSpacing(0);

    // Each field label is bold 12-pixel text, aligned left inside the 380-pixel form, followed by
    // an 8-pixel gap before its entry.
    const auto add_field_label = [&](const QString& text) {
        QLabel* label = make_label(form, text, text_font(12, true), palette::text_secondary);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        form_col->addWidget(label);
        add_gap(form_col, 8);
    };

    add_field_label(QStringLiteral("Email Address"));
    username_entry = build_entry(form, "username_entry", QStringLiteral("Enter your email"));
    form_col->addWidget(username_entry);
    add_gap(form_col, 25);

    add_field_label(QStringLiteral("Password"));
    password_entry = build_entry(form, "password_entry", QStringLiteral("Enter your password"));
    // The mask character shown here comes from the lineedit-password-character rule in the theme's
    // application style sheet, not from this widget.
    password_entry->setEchoMode(QLineEdit::Password);
    form_col->addWidget(password_entry);
    add_gap(form_col, 35);

    login_btn = make_button(form, QStringLiteral("Sign In"), text_font(14, true), palette::accent,
                            palette::accent_hover, 10);
    login_btn->setObjectName(QStringLiteral("login_btn"));
    // Uses the same 380×55 size as the entries, so the button's edges line up with the fields
    // above it.
    login_btn->setFixedSize(form_width, field_height);
    // Tab reaches it; a click leaves the keyboard focus where it was, so disabling the busy
    // button does not push the focus into the e-mail field.
    login_btn->setFocusPolicy(Qt::TabFocus);
    form_col->addWidget(login_btn);

    // login_cmd_ must hold a callable, because calling an empty std::function throws
    // std::bad_function_call.
    connect(login_btn, &QPushButton::clicked, this, [this] { login_cmd_(); });
    // With TabFocusReason the move counts as a Tab press, and a QLineEdit focused for that reason
    // selects its whole text. Retyping a password therefore replaces it rather than appending.
    connect(username_entry, &QLineEdit::returnPressed, this,
            [this] { password_entry->setFocus(Qt::TabFocusReason); });
    connect(password_entry, &QLineEdit::returnPressed, this, [this] { login_cmd_(); });
    return half;
}

// Each entry gets its object name from a Latin-1 C string, the shared 380×55 size, a 13-pixel
// font, and roles for input background, border and text colour. Its 10-pixel radius takes effect
// when the application sheet polishes it.
QLineEdit* LoginView::build_entry(QWidget* parent, const char* name, const QString& placeholder)
{
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QString::fromLatin1(name));
    entry->setPlaceholderText(placeholder);
    entry->setFont(text_font(13));
    entry->setFixedSize(form_width, field_height);
    give_role(entry, ColourRole::bg, palette::input_bg);
    give_role(entry, ColourRole::border, palette::input_border);
    give_role(entry, ColourRole::fg, palette::text_primary);
    give_radius(entry, 10);
    return entry;
}

} // namespace velkora::ui
