/*
 * Builds the Keep Watch switch and the hidden warning line under it, and keeps that line in step
 * with a watcher check handed in later through attach. A click goes through the flip command,
 * which may refuse the change, and the switch takes whatever position the command returns. refresh
 * then shows the line only when the switch is on and the check answers false. While the switch is
 * on, a timer repeats refresh every five seconds.
 */
#include "ui_components/keep_watch_panel.h"

#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"
#include "ui_components/widgets.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace velkora::ui {
namespace {

constexpr int look_again_milliseconds = 5'000;

} // namespace

KeepWatchPanel::KeepWatchPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("keep_watch_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    keep_watch_switch = new ToggleSwitch(QStringLiteral("Keep Watch"), this);
    keep_watch_switch->setObjectName(QStringLiteral("keep_watch_switch"));
    keep_watch_switch->setFont(text_font(12));
    column->addWidget(keep_watch_switch, 0, Qt::AlignLeft);
    not_running_line =
        make_label(this, QStringLiteral("Keep Watch is on, but the watcher is not running"),
                   text_font(10), palette::accent);
    not_running_line->setObjectName(QStringLiteral("keep_watch_not_running"));
    not_running_line->setWordWrap(true);
    not_running_line->hide();
    column->addWidget(not_running_line);
    timer_ = new QTimer(this);
    timer_->setInterval(look_again_milliseconds);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    connect(keep_watch_switch, &ToggleSwitch::clicked, this, [this] { flipped(); });
}

void KeepWatchPanel::attach(bool on, FlipCommand flip, RunningCheck running)
{
    flip_ = std::move(flip);
    running_ = std::move(running);
    keep_watch_switch->setChecked(on);
    refresh();
}

void KeepWatchPanel::refresh()
{
    const bool on = keep_watch_switch->isChecked();
    // Before attach supplies a check, running_ is empty, so the line stays hidden even with the
    // switch on.
    const bool missing = on && running_ && !running_();
    not_running_line->setVisible(missing);
    // The isActive guard matters because QTimer::start on a running timer restarts its interval,
    // so frequent refreshes would keep pushing the next look back.
    if (on && !timer_->isActive()) {
        timer_->start();
    } else if (!on) {
        timer_->stop();
    }
}

void KeepWatchPanel::flipped()
{
    const bool wanted = keep_watch_switch->isChecked();
    // Without a flip command, the switch keeps the position the click gave it.
    const bool shown = flip_ ? flip_(wanted) : wanted;
    keep_watch_switch->setChecked(shown);
    refresh();
}

} // namespace velkora::ui
