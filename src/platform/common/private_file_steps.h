// The steps of the program's own files that each system takes its own way, and what is built
// once over them: the read of a file once it is open and checked, over the system's single read
// call, and the readying of a folder, over the system's check of it.
#pragma once

#include "platform/private_files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace velkora::platform {

/// Why the existing `folder` is not fit to hold the program's files, or empty text when it is
/// (secure_private_folder's check once the folder is there; on Linux it closes a folder of the
/// user's to others first).
[[nodiscard]] std::string existing_private_folder_problem(const std::filesystem::path& folder);

/// What one read call gave: how many bytes it put in place (0 at the file's end), or, when
/// `problem` is not empty, why it failed.
struct ReadCallResult
{
    std::size_t count = 0;
    std::string problem;
};

/// One read call on the open file: at most `room` bytes into `into`.
using ReadCall = std::function<ReadCallResult(char* into, std::size_t room)>;

/// Reads the open file whose size was `size` when it was checked, through `read_call`, and
/// refuses it ("it is larger than {max_bytes} bytes") when it holds more than `max_bytes`, also
/// when it grew after `size` was taken. Room is made for `size` and one byte more, and grows
/// only as bytes come, up to one byte past the limit: a limit's worth for every small file
/// would cost more than its read. A failed call refuses the file with its problem.
[[nodiscard]] PrivateFileText read_open_private_file(std::uintmax_t size, std::size_t max_bytes,
                                                     const ReadCall& read_call);

} // namespace velkora::platform
