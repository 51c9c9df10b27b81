// Message boxes shown as modal Qt dialogs.
#pragma once

#include "common/message_boxes.h"

namespace velkora {

/// Modal QMessageBox over the active window. Interface thread only.
class QtMessageBoxes final : public MessageBoxes
{
public:
    void show(MessageKind kind, const std::string& title, const std::string& text) override;
};

} // namespace velkora
