/*
 * Checks and reads files that must be the user's own, on Linux. No check follows a link. Where a
 * descriptor is opened, the later checks use it, so they apply to the object actually opened. The
 * problem functions return a reason as text, empty when there is none. read_private_file hands the
 * opened file to read_open_private_file with a read callback.
 */
#include "platform/common/private_file_steps.h"
#include "platform/linux/descriptor.h"
#include "platform/private_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkora::platform {
namespace {

std::string mode_text(mode_t mode)
{
    char text[8];
    // Only the permission and special bits are shown, as four octal digits. A mode of 0755 prints
    // as 0755, which fits the eight bytes with its terminator.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a file of the given facts is not the user's own regular file; empty when it is.
std::string regular_file_problem(const struct stat& info)
{
    // Checked in this order, so a link is named as a link even though S_ISREG would also fail. The
    // mode bits are not looked at here.
    if (S_ISLNK(info.st_mode)) {
        return "it is a symbolic link";
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    if (info.st_uid != ::geteuid()) {
        return "it belongs to another user";
    }
    return {};
}

} // namespace

std::string existing_private_folder_problem(const std::filesystem::path& folder)
{
    const Descriptor opened(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW fails on a link, so lstat tells a link apart from other failures. A missing
    // folder also lands here and counts as a problem.
    if (opened.get() < 0) {
        const int error = errno;
        struct stat entry
        {
        };
        if (::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            return "it is a symbolic link";
        }
        return error == ENOTDIR ? std::string("it is not a folder")
                                : std::string("it cannot be opened: ") + std::strerror(error);
    }
    struct stat info
    {
    };
    if (::fstat(opened.get(), &info) != 0) {
        return std::string("it cannot be examined: ") + std::strerror(errno);
    }
    if (info.st_uid != ::geteuid()) {
        return "it belongs to another user";
    }
    // Group or other bits are removed, not refused: a folder of mode 0750 becomes 0700 and passes.
    if ((info.st_mode & 077) != 0 && ::fchmod(opened.get(), 0700) != 0) {
        return "other users have access to it (mode " + mode_text(info.st_mode) +
               ") and it cannot be closed to them: " + std::strerror(errno);
    }
    return {};
}

std::string private_file_problem(const std::filesystem::path& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0) {
        // A missing file is no problem here.
        return errno == ENOENT ? std::string()
                               : std::string("it cannot be examined: ") + std::strerror(errno);
    }
    return regular_file_problem(info);
}

std::string open_file_problem(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        return std::string("it cannot be examined: ") + std::strerror(errno);
    }
    return regular_file_problem(info);
}

PrivateFileText read_private_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return {};
        }
        if (errno == ELOOP) {
            return {std::nullopt, "it is a symbolic link"};
        }
        return {std::nullopt, std::string("it cannot be opened: ") + std::strerror(errno)};
    }
    if (auto problem = open_file_problem(file.get()); !problem.empty()) {
        return {std::nullopt, std::move(problem)};
    }
    struct stat info
    {
    };
    if (::fstat(file.get(), &info) != 0) {
        return {std::nullopt, std::string("it cannot be examined: ") + std::strerror(errno)};
    }
    // The descriptor stays open until this function returns, so the callback reads a live file.
    // Each call retries on EINTR and returns zero at the end of the file.
    return read_open_private_file(
        static_cast<std::uintmax_t>(info.st_size), max_bytes,
        [fd = file.get()](char* into, std::size_t room) -> ReadCallResult {
            for (;;) {
                const ssize_t n = ::read(fd, into, room);
                if (n >= 0) {
                    return {static_cast<std::size_t>(n), {}};
                }
                if (errno != EINTR) {
                    return {0, std::string("it cannot be read: ") + std::strerror(errno)};
                }
            }
        });
}

} // namespace velkora::platform
