// The devices page: the account's terminals, one card each, with Auto Sync and Sync.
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

const char* const device_id_property = "device_id";
const char* const interval_property = "auto_sync_interval";

std::optional<long long> card_device_id(const QWidget* card)
{
    const QVariant id = card->property(device_id_property);
    if (!id.isValid()) {
        return std::nullopt;
    }
    return id.toLongLong();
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

void AttendanceApp::fill_devices_page()
{
    QWidget* container = pages::make_page_container(dash->content_area);
    QPushButton* sync_all =
        ui::make_button(nullptr, QStringLiteral("🔄 Sync All"), ui::text_font(12, true),
                        ui::palette::accent, ui::palette::accent_hover, ui::stock::corner_radius);
    sync_all->setObjectName(QStringLiteral("sync_all_btn"));
    sync_all->setAccessibleName(QStringLiteral("Sync All"));
    sync_all->setFixedSize(120, 40);
    connect(sync_all, &QPushButton::clicked, this, [this] { perform_sync(); });
    pages::add_header_card(container,
                           {QStringLiteral("🖥️"), QStringLiteral("Connected Devices"),
                            QStringLiteral("Manage and synchronize your biometric devices")},
                           sync_all);
    request_page(
        container,
        [](const APIService& service, const std::string& token) {
            return read_devices_page(service.get_settings(token));
        },
        &AttendanceApp::list_devices, show_error);
}

void AttendanceApp::list_devices(QWidget* container, const Listing& listing)
{
    if (listing.items.empty() && !listing.fault) {
        QLabel* none = ui::make_label(container, QStringLiteral("No devices found."),
                                      ui::default_font(), ui::palette::muted_text);
        none->setObjectName(QStringLiteral("no_devices_label"));
        none->setAlignment(Qt::AlignCenter);
        pages::add_item(container, none, 20, 20);
        return;
    }
    if (!listing.items.empty()) {
        // One question to the scheduler for the whole page: on Windows each run of its tool
        // takes tens of milliseconds or more.
        const DeviceTaskListing scheduled;
        for (const Json& record : listing.items) {
            render_device_card(container, record,
                               scheduled.is_scheduled(member_or_null(record, "id")));
        }
    }
    if (listing.fault) {
        show_error(listing.fault->text);
    }
}

void AttendanceApp::render_device_card(QWidget* parent, const Json& device)
{
    render_device_card(parent, device, is_device_task_scheduled(member_or_null(device, "id")));
}

void AttendanceApp::render_device_card(QWidget* parent, const Json& device, bool scheduled)
{
    require_device_record(device);
    const QString title_text = qt_text(device_card_title(device));
    const QString address_text = qt_text(device_address_line(device));
    QFrame* card = ui::make_card(parent, title_text, ui::palette::surface, 15);
    card->setAccessibleDescription(address_text);
    card->setObjectName(QStringLiteral("device_card"));
    if (const Json& id = member_or_null(device, "id"); id.is_number_integer()) {
        card->setProperty(device_id_property, id.get<long long>());
    }
    card->setProperty(interval_property, auto_sync_interval(device));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(0);

    QFrame* info = ui::make_frame(card, transparent);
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
    QFrame* health = ui::make_frame(info, transparent);
    health->setObjectName(QStringLiteral("device_health"));
    auto* health_row = new QHBoxLayout(health);
    health_row->setContentsMargins(0, 0, 0, 0);
    health_row->setSpacing(0);
    column->addWidget(health);
    row->addWidget(info, 1, Qt::AlignVCenter);

    auto* toggle = new ui::ToggleSwitch(QStringLiteral("Auto Sync"), card);
    toggle->setObjectName(QStringLiteral("auto_sync_switch"));
    toggle->setFont(ui::text_font(12, true));
    ui::give_role(toggle, ui::ColourRole::fg, ui::palette::text_primary);
    toggle->setChecked(scheduled);
    connect(toggle, &ui::ToggleSwitch::clicked, this, [this, card, toggle, device] {
        SwitchBinding var(toggle);
        toggle_device_task(device, var);
        refresh_device_card(card);
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    row->addSpacing(15);

    QPushButton* sync =
        ui::make_button(card, QStringLiteral("🔄 Sync"), ui::text_font(12, true),
                        ui::palette::accent, ui::palette::accent_hover, ui::stock::corner_radius);
    sync->setObjectName(QStringLiteral("sync_btn"));
    sync->setFixedSize(100, 40);
    connect(sync, &QPushButton::clicked, this, [this, device] { perform_single_sync(device); });
    row->addWidget(sync, 0, Qt::AlignVCenter);

    refresh_device_card(card);
    pages::add_item(parent, card, 0, 15);
}

void AttendanceApp::refresh_device_card(QWidget* card)
{
    const auto id = card_device_id(card);
    if (auto* sync = card->findChild<QPushButton*>(QStringLiteral("sync_btn"))) {
        show_sync_button(sync, id && is_card_syncing(*id));
    }
    auto* health = card->findChild<QFrame*>(QStringLiteral("device_health"));
    if (health == nullptr) {
        return;
    }
    std::optional<SyncState> state;
    const auto folder = state_folder();
    if (id && !folder.empty()) {
        state = read_state(folder, *id);
    }
    std::optional<int> auto_sync_minutes;
    const auto* toggle = card->findChild<ui::ToggleSwitch*>(QStringLiteral("auto_sync_switch"));
    if (toggle != nullptr && toggle->isChecked()) {
        auto_sync_minutes = card->property(interval_property).toInt();
    }
    fill_health_row(health, state, auto_sync_minutes);
}

std::vector<long long> AttendanceApp::shown_device_ids() const
{
    std::vector<long long> ids;
    if (!dash) {
        return ids;
    }
    for (const QWidget* card :
         dash->content_area->findChildren<QFrame*>(QStringLiteral("device_card"))) {
        if (const auto id = card_device_id(card)) {
            ids.push_back(*id);
        }
    }
    return ids;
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
    if (!dash) {
        return;
    }
    for (QFrame* card : dash->content_area->findChildren<QFrame*>(QStringLiteral("device_card"))) {
        const auto id = card_device_id(card);
        if (id && is_card_syncing(*id)) {
            if (auto* sync = card->findChild<QPushButton*>(QStringLiteral("sync_btn"))) {
                show_sync_button(sync, true);
            }
        }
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
    if (!dash) {
        return;
    }
    for (QFrame* card : dash->content_area->findChildren<QFrame*>(QStringLiteral("device_card"))) {
        const auto id = card_device_id(card);
        if (id && std::find(device_ids.begin(), device_ids.end(), *id) != device_ids.end()) {
            refresh_device_card(card);
        }
    }
}

} // namespace velkora
