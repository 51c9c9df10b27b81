// The devices page: the account's terminals, one card each, with Auto Sync, the menu of the
// operator's actions ("⋯") and Sync.
#pragma once

#include "api_service/service_documents.h"
#include "common/json_values.h"
#include "main/app/card_action.h"
#include "run_context/run_context.h"

#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;

namespace velkora {

namespace ui {
class ToggleSwitch;
}

/// The page's widget. It keeps each card's terminal and controls; the window tells it which
/// syncs run and it asks the window to start them.
class DevicesPage final : public QWidget
{
    Q_OBJECT

public:
    /// What the page asks of the window.
    struct Commands
    {
        std::function<void()> sync_all;
        std::function<void(const DeviceRecord& device)> sync_one;
        /// Whether a sync the window started for the device is running.
        std::function<bool(long long device_id)> syncing;
        /// Runs an action of the card's menu on the device's terminal in the background.
        std::function<void(const DeviceRecord& device, CardAction action)> act;
        /// Whether an action the window started for the device is running.
        std::function<bool(long long device_id)> working;
    };

    /// The page with its header (and Sync All) in `content_area`, empty below it; its cards show
    /// the state files and Auto Sync tasks of `context`.
    DevicesPage(QFrame* content_area, const RunContext& context, Commands commands);

    /// Where the header and the cards lie, top to bottom.
    [[nodiscard]] QWidget* container() const { return container_; }

    /// Fills the page from the settings answer: a card per record, or "No devices found.".
    /// Returns the text of a fault the answer carries, for the window to show. Throws Error
    /// when a record is not a JSON object (the cards before it stay).
    std::optional<std::string> show_listing(const DeviceListing& listing);

    /// Adds the card of one device record; its Auto Sync switch starts as `scheduled` says.
    /// Throws Error when the record is not a JSON object.
    void add_card(const DeviceRecord& device, bool scheduled);

    /// The device ids of the cards shown, in page order.
    [[nodiscard]] std::vector<long long> device_ids() const;

    /// Shows the cards of these devices busy (a sync or an action runs) or, once their work
    /// ended, with the new state.
    void show_busy(const std::vector<long long>& device_ids);
    void show_ended(const std::vector<long long>& device_ids);

    /// Gives the keyboard focus back to the "⋯" button of the device's card, which an action it
    /// started took it from.
    void focus_menu_button(long long device_id);

private:
    struct Card
    {
        DeviceRecord device;
        std::optional<long long> id;
        int interval_minutes = 0;
        QPointer<QPushButton> sync;
        QPointer<QPushButton> more;
        QPointer<ui::ToggleSwitch> toggle;
        QPointer<QLabel> interval; ///< "every 15 min", beside the switch while it is on
        QPointer<QFrame> health;
    };

    void refresh(const Card& card);
    void show_buttons(const Card& card);
    void add_menu(std::size_t index);
    // The menu's items; each throws Error for a record without a usable address.
    void show_details(const Card& card);
    void set_clock(const Card& card);
    void send_period(const Card& card);
    void export_punches(const Card& card);

    const RunContext context_;
    Commands commands_;
    QWidget* container_ = nullptr;
    std::vector<Card> cards_;
};

} // namespace velkora
