// The interactive mode: the application window and its event loop.
#pragma once

namespace velkora {

class AttendanceApp;
struct RunContext;

/// Creates the application (Fusion style, stock look, Qt message boxes), opens the window on
/// the run's `context` and runs the event loop until it is closed. Returns the program's exit
/// status.
int run_window(int argc, char** argv, const RunContext& context);

/// Runs the event loop of the application `window` belongs to until the window is closed and
/// returns the loop's exit status. When background work of the window is still running then (a
/// sync, a request), the process ends right here with that status, without waiting for the
/// work and without destroying anything it still uses: the terminal keeps its punches and the
/// next sync sends them; files are only ever replaced whole.
int run_event_loop(AttendanceApp& window);

} // namespace velkora
