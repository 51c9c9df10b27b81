/*
 * Binds the Keep Watch panel to the watcher by giving it a starting position, a handler for flips
 * and a check of whether the watcher runs.
 */
#include "main/app/keep_watch_control.h"

#include "common/message_boxes.h"
#include "keep_watch/keep_watch.h"
#include "keep_watch/watch_startup.h"
#include "ui_components/keep_watch_panel.h"

namespace velkora {

void attach_keep_watch(ui::KeepWatchPanel& panel, const RunContext& context)
{
    // The context outlives the window's views: the application owns both.
    const RunContext* kept = &context;
    // The flip handler returns the switch's new position: false after turning off, true after a
    // start, and false after a failed start, whose error is shown first.
    panel.attach(
        watch::keep_watch_switched_on(context),
        [kept](bool on) {
            if (!on) {
                watch::switch_keep_watch_off(*kept);
                return false;
            }
            try {
                watch::switch_keep_watch_on(*kept);
                return true;
            } catch (const std::exception& e) {
                message_boxes()->show(MessageKind::error, "Keep Watch",
                                      std::string("Cannot keep watch: ") + e.what());
                return false;
            }
        },
        [kept] { return watch::watcher_running(*kept); });
}

} // namespace velkora
