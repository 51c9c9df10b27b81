// The program as the scheduling tests need it, copied by them into folders of their own:
//   sign-in <token>        stores the token as the window does after signing in
//   enable <crontab>       switches Auto Sync on for device 7 through the crontab command given
//   enable-after <change>  replaces ("replace", as a package upgrade does) or removes
//                          ("remove") its own file, then switches Auto Sync on in memory and
//                          prints the program it scheduled or the box it showed
//   --device-id 7          writes the token it finds to token-seen beside itself, as the
//                          scheduled run would send it
#include "auto_sync/auto_sync.h"
#include "main/config_file.h"
#include "platform/executable.h"
#include "platform/task_scheduler.h"
#include "run_context/run_context.h"
#include "seam_doubles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace velkora;
using testing_support::Installed;
using testing_support::MemoryScheduler;
using testing_support::MessageBoxRecorder;

void switch_on(const RunContext& context)
{
    Installed<MessageBoxRecorder> boxes;
    StoredSwitchValue on(true);
    toggle_device_task(
        context, read_device_record(Json{{"id", 7}, {"device_name", "Gate"}, {"interval", 1}}), on);
    for (const auto& box : boxes->shown) {
        std::printf("box: %s\n", box.text.c_str());
    }
}

void change_own_file(const std::string& change)
{
    const auto own = platform::executable_path();
    if (change == "replace") {
        auto fresh = own;
        fresh += ".new";
        std::filesystem::copy_file(own, fresh);
        std::filesystem::rename(fresh, own);
    } else {
        std::filesystem::remove(own);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const std::string value = argc > 2 ? argv[2] : "";
    RunContext context = program_run_context();
    if (command == "sign-in") {
        config::save_token_to_config(context, value);
    } else if (command == "enable") {
        context.scheduler = platform::make_crontab_scheduler(value, [] { return true; });
        switch_on(context);
    } else if (command == "enable-after") {
        change_own_file(value);
        const auto scheduler = std::make_shared<MemoryScheduler>();
        context.scheduler = scheduler;
        switch_on(context);
        for (const auto& task : scheduler->created) {
            std::printf("scheduled: %s\n", task.exe_path.c_str());
        }
    } else if (command == "--device-id") {
        std::ofstream(platform::executable_dir() / "token-seen") << config::read_token(context);
    } else {
        return 2;
    }
    return 0;
}
