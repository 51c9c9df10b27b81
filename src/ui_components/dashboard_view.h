// The frame shown after sign-in: a fixed sidebar (logo, navigation, profile, Dark Mode switch)
// and, on the right, a top bar with the page title and Logout above an empty content area.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace velkora::ui {

class KeepWatchPanel;
class ToggleSwitch;

/// Lays out the dashboard frame; the window's page builders fill `content_area`, set
/// `page_title` and restyle the navigation buttons. It handles the Dark Mode switch itself.
class DashboardView final : public QFrame
{
    Q_OBJECT

public:
    using Command = std::function<void()>;
    /// Called with "Light" or "Dark" after the operator flips the Dark Mode switch.
    using ThemeCommand = std::function<void(const QString&)>;

    /// Builds the view as a child of `master`. The commands run on Logout, Devices and View
    /// Logs; `sync_cmd` (sync every terminal) is kept but offered by no control.
    DashboardView(QWidget* master, const QString& user_name, Command logout_cmd, Command sync_cmd,
                  Command settings_cmd, Command logs_cmd, ThemeCommand theme_cmd = {});

    /// The switch's handler: sets the appearance mode to the switch's value, then hands the
    /// value to theme_cmd, if there is one.
    void toggle_theme();

    /// The switch's value: "Dark" when on, "Light" when off.
    [[nodiscard]] QString theme_switch_var() const;

    /// The first `count` characters (code points, not bytes or UTF-16 units) of `text`.
    [[nodiscard]] static QString first_characters(const QString& text, qsizetype count);

    QFrame* sidebar = nullptr;
    QPushButton* settings_btn = nullptr; ///< "Devices"
    QPushButton* logs_btn = nullptr;     ///< "View Logs"
    ToggleSwitch* theme_switch = nullptr;
    KeepWatchPanel* keep_watch_panel = nullptr; ///< below Dark Mode; the window attaches it
    QFrame* topbar = nullptr;
    QLabel* page_title = nullptr;
    QPushButton* logout_btn = nullptr;
    QLabel* user_name_label = nullptr;
    QFrame* content_area = nullptr;
    ThemeCommand theme_cmd;
    Command sync_cmd;
    QPixmap logo_image; ///< fav.png as loaded, null when it could not be

private:
    QFrame* build_sidebar(const QString& user_name);
    QFrame* build_profile_card(QWidget* parent, const QString& user_name);
    QFrame* build_right_panel();

    Command logout_cmd_;
    Command settings_cmd_;
    Command logs_cmd_;
};

} // namespace velkora::ui
