// The interactive mode: the application window and its event loop.
#pragma once

namespace velkora {

/// Creates the application (Fusion style, stock look, Qt message boxes), opens the window and
/// runs the event loop until it is closed. Returns the program's exit status.
int run_window(int argc, char** argv);

} // namespace velkora
