#include "common/error.h"
#include "platform/executable.h"

#include <system_error>

namespace velkora::platform {

std::filesystem::path executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Error("cannot find the program's executable: " + error.message());
    }
    return path;
}

} // namespace velkora::platform
