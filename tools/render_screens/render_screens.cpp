// Builds each screen of the window at 1400 × 850 in the Light and the Dark mode on the
// offscreen platform and saves it as <folder>/<screen>-<mode>.png.
#include "ui_components/dashboard_view.h"
#include "ui_components/login_view.h"
#include "ui_components/theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <memory>

using namespace velkora::ui;

namespace {

using Builder = std::function<void(QWidget* window)>;

void build_sign_in(QWidget* window)
{
    window->layout()->addWidget(new LoginView(window, [] {}));
}

void build_sign_in_filled(QWidget* window)
{
    auto* view = new LoginView(window, [] {});
    window->layout()->addWidget(view);
    view->username_entry->setText(QStringLiteral("operator@example.com"));
    view->password_entry->setText(QStringLiteral("secret-password"));
}

void build_dashboard(QWidget* window)
{
    auto* view = new DashboardView(window, QStringLiteral("Ann Operator"), [] {}, [] {}, [] {},
                                   [] {});
    window->layout()->addWidget(view);
}

bool render(const QString& folder, const QString& screen, const QString& mode,
            const Builder& build)
{
    set_appearance_mode(mode);
    QWidget window;
    window.resize(1400, 850);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    build(&window);
    window.show();
    QApplication::processEvents();

    const QString path = QDir(folder).filePath(screen + "-" + mode.toLower() + ".png");
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(default_font());
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_screens <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    const std::pair<const char*, Builder> screens[] = {
        {"sign-in", build_sign_in},
        {"sign-in-filled", build_sign_in_filled},
        {"dashboard", build_dashboard},
    };
    bool ok = true;
    for (const auto& [screen, build] : screens) {
        for (const QString& mode : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            ok = render(folder, QString::fromLatin1(screen), mode, build) && ok;
        }
    }
    return ok ? 0 : 1;
}
