// The file lock through flock(2): bound to the open file, so two opens in one process
// exclude each other as two processes do.
#include "common/error.h"
#include "platform/data_folder.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velkora::platform {
namespace {

// How often a waiting holder tries again.
constexpr std::chrono::milliseconds retry_interval{20};

class FlockLock final : public FileLock
{
public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override { ::close(fd_); }
    FlockLock(const FlockLock&) = delete;
    FlockLock& operator=(const FlockLock&) = delete;

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error)
{
    throw Error(what + " " + path.string() + ": " + std::strerror(error));
}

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
    // Not through a link, and never waiting on a FIFO somebody put in the file's place.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            throw UnsafeFileError(path, "it is a symbolic link");
        }
        fail("cannot open the lock file", path, errno);
    }
    if (auto problem = open_file_problem(fd); !problem.empty()) {
        ::close(fd);
        throw UnsafeFileError(path, problem);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return std::make_unique<FlockLock>(fd);
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK) {
            ::close(fd);
            fail("cannot lock", path, error);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retry_interval, deadline - now));
    }
}

} // namespace velkora::platform
