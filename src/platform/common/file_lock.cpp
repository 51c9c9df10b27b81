// The wait for a file lock: tries the lock, and again every little while until the wait is
// over.
#include "platform/file_lock.h"

#include "platform/common/lockable_file.h"
#include "platform/data_folder.h"
#include "platform/private_files.h"

#include <algorithm>
#include <thread>

namespace velkora::platform {
namespace {

// How often a waiting holder tries again.
constexpr std::chrono::milliseconds retry_interval{20};

} // namespace

std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path,
                                    std::chrono::milliseconds wait)
{
    if (!path.parent_path().empty()) {
        create_private_folder(path.parent_path());
        if (auto problem = secure_private_folder(path.parent_path()); !problem.empty()) {
            throw UnsafeFileError(path.parent_path(), problem);
        }
    }
    std::unique_ptr<LockableFile> file = open_lockable_file(path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (file->try_lock()) {
            return file;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retry_interval, deadline - now));
    }
}

} // namespace velkora::platform
