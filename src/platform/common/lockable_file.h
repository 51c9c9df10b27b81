// The one step of the file lock that each system does its own way: trying once to take the
// lock of an open file. lock_file (file_lock.h) waits for the lock over it.
#pragma once

#include "platform/file_lock.h"

#include <filesystem>
#include <memory>

namespace velkora::platform {

/// An open lock file; the lock, once taken, is released when the object goes away.
class LockableFile : public FileLock
{
public:
    /// Tries once, without waiting, to take the exclusive lock: false while another holder
    /// has it. Throws Error on any other failure.
    [[nodiscard]] virtual bool try_lock() = 0;
};

/// Opens the lock file at `path`, creating it when missing (owner-only on Linux), without
/// following a link or waiting on a FIFO; its folder is ready. Throws Error when it cannot be
/// opened, and UnsafeFileError (private_files.h) when it is not the user's regular file.
[[nodiscard]] std::unique_ptr<LockableFile> open_lockable_file(const std::filesystem::path& path);

} // namespace velkora::platform
