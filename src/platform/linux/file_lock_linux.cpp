// The file lock through flock(2): bound to the open file, so two opens in one process
// exclude each other as two processes do.
#include "common/error.h"
#include "platform/common/lockable_file.h"
#include "platform/linux/descriptor.h"
#include "platform/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>

namespace velkora::platform {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error)
{
    throw Error(what + " " + path.string() + ": " + std::strerror(error));
}

// Closing the descriptor releases the lock.
class FlockFile final : public LockableFile
{
public:
    FlockFile(Descriptor file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path))
    {
    }

    bool try_lock() override
    {
        for (;;) {
            if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0) {
                return true;
            }
            const int error = errno;
            if (error == EWOULDBLOCK) {
                return false;
            }
            if (error != EINTR) {
                fail("cannot lock", path_, error);
            }
        }
    }

private:
    Descriptor file_;
    std::filesystem::path path_;
};

} // namespace

std::unique_ptr<LockableFile> open_lockable_file(const std::filesystem::path& path)
{
    // Not through a link, and never waiting on a FIFO somebody put in the file's place.
    Descriptor file(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.is_open()) {
        if (errno == ELOOP) {
            throw UnsafeFileError(path, "it is a symbolic link");
        }
        fail("cannot open the lock file", path, errno);
    }
    if (auto problem = open_file_problem(file.get()); !problem.empty()) {
        throw UnsafeFileError(path, problem);
    }
    return std::make_unique<FlockFile>(std::move(file), path);
}

} // namespace velkora::platform
