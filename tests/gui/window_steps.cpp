/*
 * Implements the steps the window tests share. settle deletes discarded screens before running the
 * pending events. point_config_at writes the fake service's address and certificate into the run's
 * config. The sign_in overloads type the credentials and press Sign In, then wait in
 * wait_for_sign_in, which polls the window for up to 30 seconds.
 */
#include "window_steps.h"

#include "fake_service.h"
#include "main/app/attendance_app.h"
#include "main/config_file.h"
#include "run_context/run_context.h"
#include "ui_components/login_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace velkora::gui_steps {

void settle()
{
    // processEvents alone does not run the deletions that deleteLater queues, so they are sent
    // first. A discarded view is then gone before a test checks its QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

void point_config_at(const RunContext& context, const fake::FakeService& service)
{
    config::update_config_file(context, "service_url", service.base_url());
    config::update_config_file(context, "ca_file", fake::FakeService::ca_file());
}

bool wait_for_sign_in(AttendanceApp& app)
{
    return QTest::qWaitFor(
        [&app] {
            // Once a dashboard exists, the wait ends only when its page has stopped loading.
            // Before that, it ends when the sign-in button is enabled again, which marks a
            // finished attempt that failed.
            if (app.dash) {
                return !app.page_loading();
            }
            return app.login_ui && app.login_ui->login_btn->isEnabled();
        },
        30000);
}

bool sign_in(AttendanceApp& app, const std::string& email, const std::string& password)
{
    app.login_ui->username_entry->setText(QString::fromStdString(email));
    app.login_ui->password_entry->setText(QString::fromStdString(password));
    QTest::mouseClick(app.login_ui->login_btn, Qt::LeftButton);
    return wait_for_sign_in(app);
}

bool sign_in(AttendanceApp& app, const fake::FakeService& service)
{
    return sign_in(app, service.account().email, service.account().password);
}

} // namespace velkora::gui_steps
