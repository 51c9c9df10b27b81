// Modal message boxes, behind an interface so that the core can show them and tests can
// record them. The window installs the real (Qt) boxes; tests install a recorder.
#pragma once

#include <memory>
#include <string>

namespace velkora {

enum class MessageKind
{
    information,
    warning,
    error,
};

/// Shows a modal box and returns once the operator has closed it.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual void show(MessageKind kind, const std::string& title, const std::string& text) = 0;
};

/// The boxes in use. Until one is installed, boxes are written to standard error. The pointer
/// keeps them alive while a box is shown, even if other boxes are installed meanwhile.
[[nodiscard]] std::shared_ptr<MessageBoxes> message_boxes();

/// Installs the boxes every later call shows through; returns the previous ones.
std::shared_ptr<MessageBoxes> install_message_boxes(std::shared_ptr<MessageBoxes> boxes);

} // namespace velkora
