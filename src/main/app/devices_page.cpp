// The devices page: the account's terminals, one card each, with Auto Sync and Sync.
#include "api_service/api_service.h"
#include "common/error.h"
#include "common/message_boxes.h"
#include "main/app/attendance_app.h"
#include "main/app/page_parts.h"
#include "main/page_texts.h"
#include "ui_components/theme.h"
#include "ui_components/toggle_switch.h"
#include "ui_components/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velkora {
namespace {

const QString transparent = QStringLiteral("transparent");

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
    message_boxes().show(MessageKind::error, "Error", text);
}

QString qt_text(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

void AttendanceApp::fill_devices_page()
{
    QWidget* container = pages::make_page_container(dash->content_area);
    QPushButton* sync_all = ui::make_button(
        nullptr, QStringLiteral("🔄 Sync All"), ui::text_font(12, true), QStringLiteral("accent"),
        QStringLiteral("accent_hover"), ui::stock::corner_radius);
    sync_all->setObjectName(QStringLiteral("sync_all_btn"));
    sync_all->setFixedSize(120, 40);
    connect(sync_all, &QPushButton::clicked, this, [this] { perform_sync(); });
    pages::add_header_card(container,
                           {QStringLiteral("🖥️"), QStringLiteral("Connected Devices"),
                            QStringLiteral("Manage and synchronize your biometric devices")},
                           sync_all);
    try {
        list_devices(container);
    } catch (const std::exception& e) {
        show_error(e.what());
    }
}

void AttendanceApp::list_devices(QWidget* container)
{
    const ServiceAnswer answer = APIService::get_settings(auth_token.get());
    if (answer.status != 200) {
        show_error("API Error");
        return;
    }
    if (answer.body.empty()) {
        show_error("Received empty device settings from server.");
        return;
    }
    const Json envelope = pages::envelope_of(answer);
    if (!counts_as_true(member_or_null(envelope, "is_success"))) {
        show_error(text_or(envelope, "message", "Failed to load devices"));
        return;
    }
    const Json records = pages::payload_array(envelope, "settings");
    if (records.empty()) {
        QLabel* none = ui::make_label(container, QStringLiteral("No devices found."),
                                      ui::default_font(), QStringLiteral("muted_text"));
        none->setObjectName(QStringLiteral("no_devices_label"));
        none->setAlignment(Qt::AlignCenter);
        pages::add_item(container, none, 20, 20);
        return;
    }
    // One question to the scheduler for the whole page: on Windows each run of its tool
    // takes tens of milliseconds or more.
    const DeviceTaskListing scheduled;
    for (const Json& record : records) {
        render_device_card(container, record, scheduled.is_scheduled(member_or_null(record, "id")));
    }
}

void AttendanceApp::render_device_card(QWidget* parent, const Json& device)
{
    render_device_card(parent, device, is_device_task_scheduled(member_or_null(device, "id")));
}

void AttendanceApp::render_device_card(QWidget* parent, const Json& device, bool scheduled)
{
    if (!device.is_object()) {
        throw Error("Server returned a device record that is not a JSON object: " +
                    to_ascii_json(device));
    }
    QFrame* card = ui::make_frame(parent, QStringLiteral("surface"), 15);
    card->setObjectName(QStringLiteral("device_card"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(0);

    QFrame* info = ui::make_frame(card, transparent);
    auto* column = new QVBoxLayout(info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel* title = ui::make_label(info, qt_text(device_card_title(device)),
                                   ui::text_font(16, true), QStringLiteral("text_primary"));
    title->setObjectName(QStringLiteral("device_title"));
    column->addWidget(title, 0, Qt::AlignLeft);
    column->addSpacing(5);
    QLabel* address = ui::make_label(info, qt_text(device_address_line(device)), ui::text_font(12),
                                     QStringLiteral("text_secondary"));
    address->setObjectName(QStringLiteral("device_address"));
    column->addWidget(address, 0, Qt::AlignLeft);
    row->addWidget(info, 1, Qt::AlignVCenter);

    auto* toggle = new ui::ToggleSwitch(QStringLiteral("Auto Sync"), card);
    toggle->setObjectName(QStringLiteral("auto_sync_switch"));
    toggle->setFont(ui::text_font(12, true));
    toggle->setProperty(ui::role::fg, QStringLiteral("text_primary"));
    toggle->setChecked(scheduled);
    connect(toggle, &ui::ToggleSwitch::clicked, this, [toggle, device] {
        SwitchBinding var(toggle);
        toggle_device_task(device, var);
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    row->addSpacing(15);

    QPushButton* sync = ui::make_button(card, QStringLiteral("🔄 Sync"), ui::text_font(12, true),
                                        QStringLiteral("accent"), QStringLiteral("accent_hover"),
                                        ui::stock::corner_radius);
    sync->setObjectName(QStringLiteral("sync_btn"));
    sync->setFixedSize(100, 40);
    connect(sync, &QPushButton::clicked, this, [this, device] { perform_single_sync(device); });
    row->addWidget(sync, 0, Qt::AlignVCenter);

    pages::add_item(parent, card, 0, 15);
}

} // namespace velkora
