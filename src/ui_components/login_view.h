// The sign-in screen: a branding half on the left, the e-mail/password form on the right.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <functional>

class QLineEdit;
class QPushButton;

namespace velkora::ui {

/// Lays out the sign-in screen inside its master and calls back; it signs nobody in itself.
class LoginView final : public QFrame
{
    Q_OBJECT

public:
    /// Builds the view as a child of `master`. `login_cmd` runs on the "Sign In" button and on
    /// Enter in the password field (also while the button is disabled); Enter in the e-mail
    /// field does nothing.
    LoginView(QWidget* master, std::function<void()> login_cmd);

    QLineEdit* username_entry = nullptr; ///< the e-mail field
    QLineEdit* password_entry = nullptr; ///< the password field, masked with "●"
    QPushButton* login_btn = nullptr;    ///< the "Sign In" button
    QPixmap logo_image;                  ///< fav.png as loaded, null when it could not be

private:
    QFrame* build_brand_half();
    QFrame* build_form_half();
    QLineEdit* build_entry(QWidget* parent, const char* name, const QString& placeholder);

    std::function<void()> login_cmd_;
};

} // namespace velkora::ui
