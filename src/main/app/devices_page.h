// The devices page: the account's terminals, one card each, with Auto Sync and Sync.
#pragma once

#include "api_service/service_documents.h"
#include "common/json_values.h"
#include "run_context/run_context.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QFrame;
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

    /// Shows the cards of these devices busy or, once their syncs ended, with the new state.
    void show_syncing(const std::vector<long long>& device_ids);
    void show_synced(const std::vector<long long>& device_ids);

private:
    struct Card
    {
        DeviceRecord device;
        std::optional<long long> id;
        int interval_minutes = 0;
        QPointer<QPushButton> sync;
        QPointer<ui::ToggleSwitch> toggle;
        QPointer<QFrame> health;
    };

    void refresh(const Card& card);

    const RunContext context_;
    Commands commands_;
    QWidget* container_ = nullptr;
    std::vector<Card> cards_;
};

} // namespace velkora
