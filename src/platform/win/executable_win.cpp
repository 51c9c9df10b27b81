#include "common/error.h"
#include "platform/executable.h"

#include <windows.h>
#include <vector>

namespace velkora::platform {

std::filesystem::path executable_path()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw Error("cannot find the program's executable: error " +
                        std::to_string(GetLastError()));
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace velkora::platform
