#include "main/app/run_window.h"

#include "common/message_boxes.h"
#include "main/app/attendance_app.h"
#include "main/app/qt_message_boxes.h"
#include "main/run_records.h"
#include "platform/task_scheduler.h"
#include "run_context/run_context.h"
#include "ui_components/theme.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velkora {

int run_window(int argc, char** argv, const RunContext& context)
{
    QApplication app(argc, argv);
    // Fusion everywhere: the native Windows style ignores parts of the style sheet.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(ui::default_font());
    // The stock look is in force before the window exists; the window then applies the
    // stored mode.
    ui::set_appearance_mode(QStringLiteral("Light"));
    install_message_boxes(std::make_shared<QtMessageBoxes>());
    // The context comes from the program with data only: the system's parts are this module's.
    RunContext window_context = context;
    if (!window_context.scheduler) {
        window_context.scheduler = platform::make_system_task_scheduler();
    }
    start_run_records(window_context);

    AttendanceApp window(window_context);
    window.show();
    return run_event_loop(window);
}

int run_event_loop(AttendanceApp& window)
{
    const int status = QApplication::exec();
    if (window.background_work_running()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace velkora
