// The sidebar's Keep Watch switch, with the line under it that says when the watcher is not
// running although the switch is on. The window gives it what the switch does and how to
// tell whether the watcher runs.
#pragma once

#include <QFrame>
#include <functional>

class QLabel;
class QTimer;

namespace velkora::ui {

class ToggleSwitch;

class KeepWatchPanel final : public QFrame
{
    Q_OBJECT

public:
    /// Called with the switch's new position; gives the position to show afterwards (the
    /// switch goes back when switching failed).
    using FlipCommand = std::function<bool(bool on)>;
    /// Whether the watcher runs now.
    using RunningCheck = std::function<bool()>;

    explicit KeepWatchPanel(QWidget* parent);

    /// Sets what the switch does and the check, shows `on` and looks at the watcher; then looks
    /// again every few seconds while the switch is on.
    void attach(bool on, FlipCommand flip, RunningCheck running);

    /// Shows or hides the line by the check's answer now.
    void refresh();

    ToggleSwitch* keep_watch_switch = nullptr;
    QLabel* not_running_line = nullptr; ///< "Keep Watch is on, but the watcher is not running"

private:
    void flipped();

    FlipCommand flip_;
    RunningCheck running_;
    QTimer* timer_ = nullptr;
};

} // namespace velkora::ui
