// Steps the window's tests share: pointing a run at the fake service, signing in through the
// view, and letting the event loop catch up.
#pragma once

#include <string>

namespace velkora {
class AttendanceApp;
struct RunContext;
namespace fake {
class FakeService;
}
} // namespace velkora

namespace velkora::gui_steps {

/// Runs the events that are due, deleting the screens a switch discarded first.
void settle();

/// Makes `context`'s config.json name `service` and trust its test certificate.
void point_config_at(const RunContext& context, const fake::FakeService& service);

/// Waits until the sign-in started last has ended and, if it opened the dashboard, its page has
/// its answer; false when that takes far longer than it ever should.
[[nodiscard]] bool wait_for_sign_in(AttendanceApp& app);

/// Types `email` and `password` into the sign-in view, presses Sign In and waits as above.
[[nodiscard]] bool sign_in(AttendanceApp& app, const std::string& email,
                           const std::string& password);

/// Signs in with the fake service's own account.
[[nodiscard]] bool sign_in(AttendanceApp& app, const fake::FakeService& service);

} // namespace velkora::gui_steps
