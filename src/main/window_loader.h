// Opening the window from the module that holds it.
#pragma once

namespace velkora {

struct RunContext;

/// Loads the window module that lies beside the program and runs the window on `context` until
/// it is closed. When the module cannot be loaded, says why on standard error and gives
/// status 1.
int open_window(int argc, char** argv, const RunContext& context);

} // namespace velkora
