#include "common/error.h"
#include "platform/executable.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velkora::platform {

std::filesystem::path executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Error("cannot find the program's executable: " + error.message());
    }
    // Once the file the program was started from is gone (a package upgrade puts a new file
    // in its place), the link's text gains this suffix. The link itself still reaches the
    // old file, which then has no name left.
    constexpr std::string_view deleted = " (deleted)";
    struct stat running
    {
    };
    std::string text = path.native();
    if (text.ends_with(deleted) && ::stat("/proc/self/exe", &running) == 0 &&
        running.st_nlink == 0) {
        text.resize(text.size() - deleted.size());
        path = text;
    }
    return path;
}

std::filesystem::path executable_path_to_start()
{
    const auto path = executable_path();
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0) {
        throw Error("the program " + path.string() + " is gone (" + std::strerror(errno) +
                    "); start the program again from where it is installed now");
    }
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        throw Error("the program " + path.string() + " is not an executable file any more");
    }
    return path;
}

} // namespace velkora::platform
