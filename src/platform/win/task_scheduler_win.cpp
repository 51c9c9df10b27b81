#include "common/error.h"
#include "platform/common/scheduler_support.h"
#include "platform/task_scheduler.h"

#include <windows.h>
#include <vector>

namespace velkora::platform {
namespace {

std::filesystem::path system_folder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            throw Error("cannot find the system folder: error " + std::to_string(GetLastError()));
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(length); // the size needed, with its terminating NUL
    }
}

} // namespace

std::shared_ptr<TaskScheduler> make_system_task_scheduler()
{
    // The tool goes by its full path in the system folder. Given a bare name, Windows looks
    // in this program's folder and in the current working folder before the system folder,
    // so a schtasks.exe left in either (a downloads folder the program was started from, a
    // shared folder) would run in the real tool's place, with the operator's rights.
    return make_schtasks_scheduler(path_text(system_folder() / L"schtasks.exe"));
}

} // namespace velkora::platform
