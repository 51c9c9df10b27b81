/*
 * Holds the process-wide message boxes and background runner behind one mutex: readers copy the
 * shared_ptr under the lock, and installers swap in a new one and get the old one back. The boxes
 * start as a writer to standard error, and the runner starts empty.
 */
#include "common/background_runner.h"
#include "common/diagnostics.h"
#include "common/message_boxes.h"

#include <mutex>

namespace velkora {
namespace {

class StandardErrorBoxes final : public MessageBoxes
{
public:
    void show(MessageKind, const std::string& title, const std::string& text) override
    {
        // The kind is not shown; the box becomes one "title: text" line.
        error_line(title + ": " + text);
    }
};

std::mutex seams_mutex;
std::shared_ptr<MessageBoxes> installed_boxes = std::make_shared<StandardErrorBoxes>();
std::shared_ptr<BackgroundRunner> installed_runner;

template <typename T>
std::shared_ptr<T> swap_installed(std::shared_ptr<T>& slot, std::shared_ptr<T> next)
{
    const std::lock_guard lock(seams_mutex);
    // After the swap `next` holds the previous value, which is returned so a caller can install it
    // again.
    slot.swap(next);
    return next;
}

} // namespace

std::shared_ptr<MessageBoxes> message_boxes()
{
    const std::lock_guard lock(seams_mutex);
    return installed_boxes;
}

std::shared_ptr<MessageBoxes> install_message_boxes(std::shared_ptr<MessageBoxes> boxes)
{
    return swap_installed(installed_boxes, std::move(boxes));
}

std::shared_ptr<BackgroundRunner> installed_background_runner()
{
    const std::lock_guard lock(seams_mutex);
    return installed_runner;
}

std::shared_ptr<BackgroundRunner>
install_background_runner(std::shared_ptr<BackgroundRunner> runner)
{
    return swap_installed(installed_runner, std::move(runner));
}

} // namespace velkora
