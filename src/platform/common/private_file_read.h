// The read of a file of the program's own once it is open and checked: one loop for every
// system, over that system's single read call.
#pragma once

#include "platform/private_files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velkora::platform {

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
