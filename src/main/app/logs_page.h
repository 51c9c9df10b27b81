// The activity logs page: the service's activity log, one card per entry.
#pragma once

#include "api_service/service_documents.h"

#include <QWidget>

class QFrame;

namespace velkora {

class LogList;

/// The page's widget; its cards are held by the LogList it shows once the answer came.
class LogsPage final : public QWidget
{
    Q_OBJECT

public:
    /// The page with its header in `content_area`, empty below it.
    explicit LogsPage(QFrame* content_area);

    /// Where the header and the cards lie, top to bottom.
    [[nodiscard]] QWidget* container() const { return container_; }

    /// Fills the page from the logs answer: the entries' cards, or the "No Logs Available"
    /// card. A fault of the answer ends in its box, after the cards before it.
    void show_listing(const Listing& listing);

private:
    QWidget* container_ = nullptr;
};

} // namespace velkora
