// The activity logs page: the service's activity log, one card per entry.
#include "api_service/api_service.h"
#include "common/error.h"
#include "common/message_boxes.h"
#include "main/app/attendance_app.h"
#include "main/app/log_list.h"
#include "main/app/page_parts.h"
#include "main/page_texts.h"
#include "ui_components/theme.h"
#include "ui_components/widgets.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <string>
#include <vector>

namespace velkora {
namespace {

QFrame* make_empty_state_card(QWidget* container)
{
    QFrame* card = ui::make_frame(container, QStringLiteral("surface"), 15);
    card->setObjectName(QStringLiteral("empty_state_card"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 100, 0, 100);
    column->setSpacing(0);
    column->addWidget(ui::make_emoji_label(card, QStringLiteral("📭"), 60), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    QLabel* title = ui::make_label(card, QStringLiteral("No Logs Available"),
                                   ui::text_font(20, true), QStringLiteral("text_primary"));
    title->setObjectName(QStringLiteral("empty_state_title"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(5);
    QLabel* hint =
        ui::make_label(card, QStringLiteral("System logs will appear here after synchronization"),
                       ui::text_font(13), QStringLiteral("text_secondary"));
    column->addWidget(hint, 0, Qt::AlignHCenter);
    return card;
}

LogCardText card_text(const Json& entry)
{
    LogCardText text;
    text.time = QString::fromStdString(log_entry_time_text(entry));
    text.summary = QString::fromStdString(log_entry_summary(entry));
    const std::string response = log_entry_response(entry);
    text.response = QString::fromStdString(response);
    text.success = response_reads_as_success(response);
    return text;
}

void show_error(const std::string& text)
{
    message_boxes().show(MessageKind::error, "Error", text);
}

} // namespace

void AttendanceApp::fill_logs_page()
{
    QWidget* container = pages::make_page_container(dash->content_area);
    pages::add_header_card(container, {QStringLiteral("📊"), QStringLiteral("System Activity Logs"),
                                       QStringLiteral("Recent synchronization and system events")});
    try {
        list_logs(container);
    } catch (const std::exception& e) {
        message_boxes().show(MessageKind::error, "Exception", e.what());
    }
}

void AttendanceApp::list_logs(QWidget* container)
{
    const ServiceAnswer answer = APIService::get_logs(auth_token.get());
    if (answer.status != 200) {
        show_error("API Error while fetching logs");
        return;
    }
    if (answer.body.empty()) {
        show_error("Received empty logs from server.");
        return;
    }
    const Json envelope = pages::envelope_of(answer);
    if (!counts_as_true(member_or_null(envelope, "is_success"))) {
        show_error(text_or(envelope, "message", "Failed to load logs"));
        return;
    }
    const Json entries = pages::payload_array(envelope, "data");
    if (entries.empty()) {
        pages::add_item(container, make_empty_state_card(container), 0, 0);
        return;
    }
    // An entry that is not an object ends the page like a card that fails to build: the cards
    // before it stay, and the failure goes up to the "Exception" box.
    std::vector<LogCardText> cards;
    cards.reserve(entries.size());
    std::string failure;
    for (const Json& entry : entries) {
        if (!entry.is_object()) {
            failure =
                "Server returned a log entry that is not a JSON object: " + to_ascii_json(entry);
            break;
        }
        cards.push_back(card_text(entry));
    }
    if (!cards.empty()) {
        pages::add_item(container, new LogList(std::move(cards), container), 0, 0);
    }
    if (!failure.empty()) {
        throw Error(failure);
    }
}

} // namespace velkora
