// Pieces the window's pages share: the scrolling page container inside the dashboard's content
// area, the header card, and the small checks on the service's answers.
#pragma once

#include "api_service/api_service.h"
#include "common/json_values.h"

#include <QString>

class QFrame;
class QWidget;

namespace velkora::pages {

/// A transparent, vertically scrolling container filling `content_area` with 5 pixels of
/// space on every side. Items go in with add_item, top to bottom.
[[nodiscard]] QWidget* make_page_container(QFrame* content_area);

/// Adds `item` at the bottom of a page container, with `above` and `below` pixels of space.
void add_item(QWidget* container, QWidget* item, int above, int below);

/// What a header card shows: an icon glyph over `accent`, a title and a subtitle.
struct HeaderText
{
    QString glyph;
    QString title;
    QString subtitle;
};

/// Adds a page's header card to `container`; `extra`, when given, goes to its right end.
QFrame* add_header_card(QWidget* container, const HeaderText& text, QWidget* extra = nullptr);

/// The answer's body as a JSON object. Throws Error when it is not JSON or not an object.
[[nodiscard]] Json envelope_of(const ServiceAnswer& answer);

/// The array `key` inside the envelope's `data`: empty when either is missing or null.
/// Throws Error when one of them has another type.
[[nodiscard]] Json payload_array(const Json& envelope, const char* key);

} // namespace velkora::pages
