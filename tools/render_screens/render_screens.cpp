// Opens the real application window offscreen at 1400 × 850, walks it through its screens in
// the Light and the Dark mode and saves each as <folder>/<screen>-<mode>.png. It talks to no
// service: the sign-in goes to a closed port on localhost, and the dashboard is opened
// directly with a made-up display name.
#include "common/message_boxes.h"
#include "main/app/attendance_app.h"
#include "main/config_file.h"
#include "ui_components/theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <cstdio>
#include <memory>

namespace {

class Renderer
{
public:
    explicit Renderer(QString folder) : folder_(std::move(folder)) {}

    bool save(QWidget& window, const QString& screen, const QString& mode)
    {
        QApplication::processEvents();
        const QString path = QDir(folder_).filePath(screen + "-" + mode.toLower() + ".png");
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok_ = false;
            return false;
        }
        std::printf("wrote %s\n", qPrintable(path));
        return true;
    }

    [[nodiscard]] bool ok() const { return ok_; }

private:
    QString folder_;
    bool ok_ = true;
};

// Stands in for the modal boxes: the window is captured while the sign-in is still under way.
class CapturingBoxes final : public velkora::MessageBoxes
{
public:
    CapturingBoxes(Renderer& renderer, QWidget& window, QString mode)
        : renderer_(renderer), window_(window), mode_(std::move(mode))
    {
    }

    void show(velkora::MessageKind, const std::string& title, const std::string& text) override
    {
        std::printf("box \"%s\": %s\n", title.c_str(), text.c_str());
        renderer_.save(window_, QStringLiteral("signing-in"), mode_);
    }

private:
    Renderer& renderer_;
    QWidget& window_;
    QString mode_;
};

void render_mode(Renderer& renderer, const QString& mode)
{
    velkora::config::save_theme_preference(mode.toStdString());
    velkora::AttendanceApp app;
    app.show();
    renderer.save(app, QStringLiteral("sign-in"), mode);

    app.login_ui->username_entry->setText(QStringLiteral("operator@example.com"));
    app.login_ui->password_entry->setText(QStringLiteral("correct horse battery"));
    renderer.save(app, QStringLiteral("sign-in-filled"), mode);

    auto previous =
        velkora::install_message_boxes(std::make_shared<CapturingBoxes>(renderer, app, mode));
    QTest::mouseClick(app.login_ui->login_btn, Qt::LeftButton);
    velkora::install_message_boxes(previous);

    app.logged_in_user = "Ann Operator";
    app.show_dashboard();
    renderer.save(app, QStringLiteral("dashboard-devices"), mode);
    app.show_logs_page();
    renderer.save(app, QStringLiteral("dashboard-logs"), mode);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qt_app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(velkora::ui::default_font());
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_screens <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    // A private config.json: the stored mode per run, and a service nobody answers on.
    QTemporaryDir scratch;
    velkora::config::use_config_path(QDir(scratch.path()).filePath("config.json").toStdString());
    velkora::config::update_config_file("service_url", "https://localhost:1");

    Renderer renderer(folder);
    for (const QString& mode : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
        render_mode(renderer, mode);
    }
    return renderer.ok() ? 0 : 1;
}
