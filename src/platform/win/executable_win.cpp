/*
 * Finds the running program's executable through GetModuleFileNameW and, for code that will start
 * it later, checks the file is still there; failures become Error exceptions.
 */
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
        // A result equal to the buffer size means the path was cut short: with 260 slots and a
        // 300-character path the call returns 260, the buffer grows to 520, and the next call
        // returns 300.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path executable_path_to_start()
{
    auto path = executable_path();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A missing file, or a folder in its place, means the program was moved or deleted after it
    // started.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const std::u8string text = path.u8string();
        throw Error("the program " + std::string(text.begin(), text.end()) +
                    " is gone; start the program again from where it is installed now");
    }
    return path;
}

} // namespace velkora::platform
