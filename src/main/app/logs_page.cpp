/*
 * Builds the activity logs page: a header card, then either one LogList holding a card per log
 * entry or an empty-state card. fill_logs_page creates the page in the dashboard's content area
 * and passes request_page four things: the page's container, a lambda that calls get_logs with the
 * service and token and reads the answer into a Listing, a lambda that hands that Listing to the
 * page, and show_failure. show_listing turns the entries into card texts. It then reports any
 * fault of the answer in a message box, after the cards already built.
 */
#include "main/app/logs_page.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/message_boxes.h"
#include "main/app/attendance_app.h"
#include "main/app/log_list.h"
#include "main/app/page_parts.h"
#include "main/page_texts.h"
#include "ui_components/theme.h"
#include "ui_components/widgets.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <string>
#include <vector>

namespace velkora {
namespace {

QFrame* make_empty_state_card(QWidget* container)
{
    QFrame* card = ui::make_frame(container, ui::palette::surface, 15);
    card->setObjectName(QStringLiteral("empty_state_card"));
    auto* column = new QVBoxLayout(card);
    // The 100-pixel top and bottom margins give the empty state the height of a page section, even
    // though it holds only three lines.
    column->setContentsMargins(0, 100, 0, 100);
    column->setSpacing(0);
    column->addWidget(ui::make_emoji_label(card, QStringLiteral("📭"), 60), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    QLabel* title = ui::make_label(card, QStringLiteral("No Logs Available"),
                                   ui::text_font(20, true), ui::palette::text_primary);
    title->setObjectName(QStringLiteral("empty_state_title"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(5);
    QLabel* hint =
        ui::make_label(card, QStringLiteral("System logs will appear here after synchronization"),
                       ui::text_font(13), ui::palette::text_secondary);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    return card;
}

// Success is judged from the response text alone, through response_reads_as_success. The time and
// summary texts do not affect how the card is coloured.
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

// A failure to reach the service or to read its answer is titled "Exception" here; a
// refusal "Error".
void show_failure(const std::string& text)
{
    message_boxes()->show(MessageKind::error, "Exception", text);
}

// Only a refused answer is titled "Error". Every other fault kind goes through show_failure and is
// titled "Exception".
void show_fault(const AnswerFault& fault)
{
    if (fault.kind == AnswerFault::Kind::refused) {
        message_boxes()->show(MessageKind::error, "Error", fault.text);
    } else {
        show_failure(fault.text);
    }
}

} // namespace

LogsPage::LogsPage(QFrame* content_area) : QWidget(content_area)
{
    setObjectName(QStringLiteral("logs_page"));
    container_ = pages::make_page_container(this, true);
    pages::add_header_card(container_,
                           {QStringLiteral("📊"), QStringLiteral("System Activity Logs"),
                            QStringLiteral("Recent synchronization and system events")});
}

void LogsPage::show_listing(const Listing& listing)
{
    // Only an answer with neither entries nor a fault gets the empty-state card. A fault with no
    // entries adds no card and only shows its box.
    if (listing.items.empty() && !listing.fault) {
        pages::add_item(container_, make_empty_state_card(container_), 0, 0);
        return;
    }
    // The cards before a fault stay, as cards built before a failure do.
    if (!listing.items.empty()) {
        std::vector<LogCardText> cards;
        cards.reserve(listing.items.size());
        for (const Json& entry : listing.items) {
            cards.push_back(card_text(entry));
        }
        // All cards go into one LogList, which add_item inserts as a single item above the
        // container's trailing stretch, with no spacing around it.
        pages::add_item(container_, new LogList(std::move(cards), container_), 0, 0);
    }
    if (listing.fault) {
        show_fault(*listing.fault);
    }
}

void AttendanceApp::fill_logs_page()
{
    auto* page = new LogsPage(dash->content_area);
    dash->content_area->layout()->addWidget(page);
    // The first lambda receives the service and the session token. It calls get_logs and reads the
    // answer into a Listing, which the second lambda passes to the page.
    request_page(
        page->container(),
        [](const APIService& service, const std::string& token) {
            return read_logs_page(service.get_logs(token));
        },
        [page = QPointer<LogsPage>(page)](const Listing& listing) { page->show_listing(listing); },
        show_failure);
}

} // namespace velkora
