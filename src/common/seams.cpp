#include "common/background_runner.h"
#include "common/diagnostics.h"
#include "common/message_boxes.h"

#include <exception>
#include <mutex>
#include <thread>

namespace velkora {
namespace {

class StandardErrorBoxes final : public MessageBoxes
{
public:
    void show(MessageKind, const std::string& title, const std::string& text) override
    {
        error_line(title + ": " + text);
    }
};

class DetachedThreads final : public BackgroundRunner
{
public:
    void start(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
};

std::mutex seams_mutex;
std::shared_ptr<MessageBoxes> installed_boxes = std::make_shared<StandardErrorBoxes>();
std::shared_ptr<BackgroundRunner> installed_runner = std::make_shared<DetachedThreads>();

template <typename T>
std::shared_ptr<T> swap_installed(std::shared_ptr<T>& slot, std::shared_ptr<T> next)
{
    const std::lock_guard lock(seams_mutex);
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

void run_in_background(std::function<void()> work)
{
    std::shared_ptr<BackgroundRunner> runner;
    {
        const std::lock_guard lock(seams_mutex);
        runner = installed_runner;
    }
    // The guard keeps an exception from ending the whole program (std::terminate).
    runner->start([work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            error_line(std::string("Background task failed: ") + e.what());
        } catch (...) {
            error_line("Background task failed: unknown error");
        }
    });
}

std::shared_ptr<BackgroundRunner>
install_background_runner(std::shared_ptr<BackgroundRunner> runner)
{
    return swap_installed(installed_runner, std::move(runner));
}

} // namespace velkora
