#include "main/app/devices_page.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/message_boxes.h"
#include "main/app/attendance_app.h"
#include "main/app/page_parts.h"
#include "main/health_texts.h"
#include "main/page_texts.h"
#include "sync_attendance/sync_state.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"
#include "ui_components/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace velkora {
namespace {

constexpr ui::Shade transparent = ui::Shade::transparent;

// The card's switch as the value the Auto Sync handler reads and may set back.
class SwitchBinding final : public SwitchValue
{
public:
    explicit SwitchBinding(ui::ToggleSwitch* toggle) : toggle_(toggle) {}
    [[nodiscard]] bool get() const override { return toggle_ && toggle_->isChecked(); }
    void set(bool on) override
    {
        if (toggle_) {
            toggle_->setChecked(on);
        }
    }

private:
    QPointer<ui::ToggleSwitch> toggle_;
};

void show_error(const std::string& text)
{
    message_boxes()->show(MessageKind::error, "Error", text);
}

QString qt_text(const std::string& text)
{
    return QString::fromStdString(text);
}

void show_sync_button(QPushButton* button, bool syncing)
{
    button->setEnabled(!syncing);
    button->setText(syncing ? QStringLiteral("Syncing…") : QStringLiteral("🔄 Sync"));
    button->setAccessibleName(syncing ? QStringLiteral("Syncing") : QStringLiteral("Sync"));
    ui::set_role(button, ui::ColourRole::bg,
                 syncing ? ui::palette::busy_button : ui::palette::accent);
}

// The status line and the chips, rebuilt inside `holder` from the terminal's state.
void fill_health_row(QWidget* holder, const std::optional<SyncState>& state,
                     std::optional<int> auto_sync_minutes)
{
    for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        delete child;
    }
    auto* row = static_cast<QHBoxLayout*>(holder->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item;
    }
    const auto now = std::chrono::system_clock::now();
    const StatusLine line = sync_status_line(state, now);
    QLabel* status =
        ui::make_label(holder, qt_text(line.text), ui::text_font(12),
                       line.failed ? ui::palette::accent : ui::palette::text_secondary);
    status->setObjectName(QStringLiteral("device_status"));
    status->setToolTip(qt_text(line.detail));
    status->setAccessibleDescription(status->toolTip());
    row->addWidget(status, 0, Qt::AlignVCenter);
    for (const HealthChip& chip : health_chips(state, now, auto_sync_minutes)) {
        row->addSpacing(8);
        QLabel* label = ui::make_label(holder, qt_text(chip.text), ui::text_font(11, true),
                                       ui::palette::on_accent);
        label->setObjectName(QStringLiteral("device_chip"));
        // Qt draws no rounding at all when the radius exceeds half the chip's height.
        ui::give_radius(label, 7);
        label->setContentsMargins(8, 2, 8, 2);
        ui::set_role(label, ui::ColourRole::bg, ui::palette::accent);
        label->setToolTip(qt_text(chip.detail));
        label->setAccessibleDescription(label->toolTip());
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
}

} // namespace

DevicesPage::DevicesPage(QFrame* content_area, const RunContext& context, Commands commands)
    : QWidget(content_area), context_(context), commands_(std::move(commands))
{
    setObjectName(QStringLiteral("devices_page"));
    container_ = pages::make_page_container(this);
    QPushButton* sync_all =
        ui::make_button(nullptr, QStringLiteral("🔄 Sync All"), ui::text_font(12, true),
                        ui::palette::accent, ui::palette::accent_hover, ui::stock::corner_radius);
    sync_all->setObjectName(QStringLiteral("sync_all_btn"));
    sync_all->setAccessibleName(QStringLiteral("Sync All"));
    sync_all->setFixedSize(120, 40);
    connect(sync_all, &QPushButton::clicked, this, [this] { commands_.sync_all(); });
    pages::add_header_card(container_,
                           {QStringLiteral("🖥️"), QStringLiteral("Connected Devices"),
                            QStringLiteral("Manage and synchronize your biometric devices")},
                           sync_all);
}

std::optional<std::string> DevicesPage::show_listing(const DeviceListing& listing)
{
    if (listing.devices.empty() && !listing.fault) {
        QLabel* none = ui::make_label(container_, QStringLiteral("No devices found."),
                                      ui::default_font(), ui::palette::muted_text);
        none->setObjectName(QStringLiteral("no_devices_label"));
        none->setAlignment(Qt::AlignCenter);
        pages::add_item(container_, none, 20, 20);
        return std::nullopt;
    }
    if (!listing.devices.empty()) {
        // One question to the scheduler for the whole page: on Windows each run of its tool
        // takes tens of milliseconds or more.
        const DeviceTaskListing scheduled(context_);
        for (const DeviceRecord& record : listing.devices) {
            add_card(record, scheduled.is_scheduled(record));
        }
    }
    if (listing.fault) {
        return listing.fault->text;
    }
    return std::nullopt;
}

void DevicesPage::add_card(const DeviceRecord& device, bool scheduled)
{
    Card& card = cards_.emplace_back();
    card.device = device;
    card.id = device.id;
    card.interval_minutes = device.interval;

    const QString title_text = qt_text(device_card_title(device));
    const QString address_text = qt_text(device_address_line(device));
    QFrame* frame = ui::make_card(container_, title_text, ui::palette::surface, 15);
    frame->setObjectName(QStringLiteral("device_card"));
    frame->setAccessibleDescription(address_text);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(0);

    QFrame* info = ui::make_frame(frame, transparent);
    auto* column = new QVBoxLayout(info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel* title =
        ui::make_label(info, title_text, ui::text_font(16, true), ui::palette::text_primary);
    title->setObjectName(QStringLiteral("device_title"));
    column->addWidget(title, 0, Qt::AlignLeft);
    column->addSpacing(5);
    QLabel* address =
        ui::make_label(info, address_text, ui::text_font(12), ui::palette::text_secondary);
    address->setObjectName(QStringLiteral("device_address"));
    column->addWidget(address, 0, Qt::AlignLeft);
    column->addSpacing(5);
    card.health = ui::make_frame(info, transparent);
    card.health->setObjectName(QStringLiteral("device_health"));
    auto* health_row = new QHBoxLayout(card.health);
    health_row->setContentsMargins(0, 0, 0, 0);
    health_row->setSpacing(0);
    column->addWidget(card.health);
    row->addWidget(info, 1, Qt::AlignVCenter);

    card.toggle = new ui::ToggleSwitch(QStringLiteral("Auto Sync"), frame);
    card.toggle->setObjectName(QStringLiteral("auto_sync_switch"));
    card.toggle->setFont(ui::text_font(12, true));
    ui::give_role(card.toggle, ui::ColourRole::fg, ui::palette::text_primary);
    card.toggle->setChecked(scheduled);
    const std::size_t index = cards_.size() - 1;
    connect(card.toggle, &ui::ToggleSwitch::clicked, this, [this, index] {
        const Card& flipped = cards_[index];
        SwitchBinding var(flipped.toggle);
        AttendanceApp::toggle_device_task(context_, flipped.device, var);
        refresh(cards_[index]);
    });
    row->addWidget(card.toggle, 0, Qt::AlignVCenter);
    row->addSpacing(15);

    card.sync =
        ui::make_button(frame, QStringLiteral("🔄 Sync"), ui::text_font(12, true),
                        ui::palette::accent, ui::palette::accent_hover, ui::stock::corner_radius);
    card.sync->setObjectName(QStringLiteral("sync_btn"));
    card.sync->setFixedSize(100, 40);
    connect(card.sync, &QPushButton::clicked, this,
            [this, index] { commands_.sync_one(cards_[index].device); });
    row->addWidget(card.sync, 0, Qt::AlignVCenter);

    refresh(card);
    pages::add_item(container_, frame, 0, 15);
}

void DevicesPage::refresh(const Card& card)
{
    if (card.sync) {
        show_sync_button(card.sync, card.id && commands_.syncing(*card.id));
    }
    if (!card.health) {
        return;
    }
    std::optional<SyncState> state;
    const auto folder = context_.state_folder();
    if (card.id && !folder.empty()) {
        state = read_state(folder, *card.id);
    }
    std::optional<int> auto_sync_minutes;
    if (card.toggle && card.toggle->isChecked()) {
        auto_sync_minutes = card.interval_minutes;
    }
    fill_health_row(card.health, state, auto_sync_minutes);
}

std::vector<long long> DevicesPage::device_ids() const
{
    std::vector<long long> ids;
    for (const Card& card : cards_) {
        if (card.id) {
            ids.push_back(*card.id);
        }
    }
    return ids;
}

void DevicesPage::show_syncing(const std::vector<long long>& device_ids)
{
    for (const Card& card : cards_) {
        if (card.id && card.sync &&
            std::find(device_ids.begin(), device_ids.end(), *card.id) != device_ids.end()) {
            show_sync_button(card.sync, true);
        }
    }
}

void DevicesPage::show_synced(const std::vector<long long>& device_ids)
{
    for (const Card& card : cards_) {
        if (card.id &&
            std::find(device_ids.begin(), device_ids.end(), *card.id) != device_ids.end()) {
            refresh(card);
        }
    }
}

void AttendanceApp::fill_devices_page()
{
    auto* page =
        new DevicesPage(dash->content_area, context_,
                        {[this] { perform_sync(); },
                         [this](const DeviceRecord& device) { perform_single_sync(device); },
                         [this](long long id) { return is_card_syncing(id); }});
    dash->content_area->layout()->addWidget(page);
    devices_page_ = page;
    request_page(
        page->container(),
        [](const APIService& service, const std::string& token) {
            return read_devices_page(service.get_settings(token));
        },
        [page = QPointer<DevicesPage>(page)](const Listing& listing) {
            if (const auto fault = page->show_listing(read_device_listing(listing))) {
                show_error(*fault);
            }
        },
        show_error);
}

void AttendanceApp::render_device_card(QWidget* parent, const Json& device)
{
    for (QWidget* up = parent; up != nullptr; up = up->parentWidget()) {
        if (auto* page = qobject_cast<DevicesPage*>(up)) {
            // A record that is not an object is refused here, as the page's reading does.
            require_device_record(device);
            const DeviceRecord record = read_device_record(device);
            page->add_card(record, velkora::is_device_task_scheduled(context_, record));
            return;
        }
    }
    throw Error("a device card goes on the devices page");
}

std::vector<long long> AttendanceApp::shown_device_ids() const
{
    return devices_page_ ? devices_page_->device_ids() : std::vector<long long>{};
}

bool AttendanceApp::is_card_syncing(long long device_id) const
{
    return card_syncs_.contains(device_id);
}

void AttendanceApp::mark_card_syncs(const std::vector<long long>& device_ids)
{
    for (const long long id : device_ids) {
        ++card_syncs_[id];
    }
    if (devices_page_) {
        devices_page_->show_syncing(device_ids);
    }
}

void AttendanceApp::finish_card_syncs(const std::vector<long long>& device_ids)
{
    for (const long long id : device_ids) {
        const auto running = card_syncs_.find(id);
        if (running != card_syncs_.end() && --running->second <= 0) {
            card_syncs_.erase(running);
        }
    }
    if (devices_page_) {
        devices_page_->show_synced(device_ids);
    }
}

} // namespace velkora
