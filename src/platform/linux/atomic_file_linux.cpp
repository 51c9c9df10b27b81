/*
 * Replaces a file's content all at once on Linux. The new text goes to a fresh file in the same
 * folder and is flushed to disk. It is then renamed over the target, so a reader sees either the
 * old content or the new, never a part.
 */
#include "common/error.h"
#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace velkora::platform {
namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& path)
{
    static std::atomic<unsigned> counter{0};
    // The pid separates processes and the counter separates calls within one, e.g.
    // config.json.tmp-4711-0, then -1.
    auto name = path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++);
    return path.parent_path() / name;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error)
{
    throw Error(what + " " + path.string() + ": " + std::strerror(error));
}

bool write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string_view text_line_ending()
{
    return "\n";
}

void replace_file_atomically(const std::filesystem::path& path, std::string_view content)
{
    const auto temporary = temporary_beside(path);
    // O_EXCL refuses any entry already at that name, a link included, instead of writing through
    // it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("cannot write", path, errno);
    }
    const bool written = write_all(fd, content) && ::fsync(fd) == 0;
    // errno is saved before close, which may change it.
    const int write_error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        fail("cannot write", path, write_error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace", path, rename_error);
    }
}

} // namespace velkora::platform
