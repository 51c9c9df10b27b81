// The sidebar's Keep Watch switch, bound to the watcher's start at logon (keep_watch/).
#pragma once

#include "run_context/run_context.h"

namespace velkora::ui {
class KeepWatchPanel;
}

namespace velkora {

/// Shows the remembered position of the switch and whether the watcher runs; a flip on starts
/// keeping watch (a failure is shown in an error box and the switch goes back), a flip off
/// stops it.
void attach_keep_watch(ui::KeepWatchPanel& panel, const RunContext& context);

} // namespace velkora
