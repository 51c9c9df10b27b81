// An exclusive lock on a file that the operating system holds for this process: other
// processes, and other holders in this process, wait for it. The OS drops it when the holder
// goes away, also when the process crashes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace velkora::platform {

/// A lock taken with lock_file; released when the object goes away.
class FileLock
{
public:
    virtual ~FileLock() = default;
};

/// Takes the exclusive lock of the file at `path`, creating the file and its folder when
/// missing (owner-only on Linux), and waits up to `wait` while another holder has it. Gives
/// nothing when it is still held after that. Throws Error when the file cannot be opened, and
/// UnsafeFileError (private_files.h), leaving it alone, when the folder is not the user's alone
/// or the file is not the user's regular file (a link is never followed).
[[nodiscard]] std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path,
                                                  std::chrono::milliseconds wait);

} // namespace velkora::platform
