#include "main/app/qt_message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace velkora {
namespace {

QMessageBox::Icon icon_for(MessageKind kind)
{
    switch (kind) {
    case MessageKind::information:
        return QMessageBox::Information;
    case MessageKind::warning:
        return QMessageBox::Warning;
    case MessageKind::error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void QtMessageBoxes::show(MessageKind kind, const std::string& title, const std::string& text)
{
    QMessageBox box(icon_for(kind), QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    // The texts carry names and messages from terminals and the service: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace velkora
