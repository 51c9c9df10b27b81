/*
 * Builds shared logic over each system's own steps. A folder is readied by creating it and then
 * asking the system's check. An open file is read by repeated single read calls into a buffer that
 * starts at the checked size and doubles as bytes arrive.
 */
#include "platform/common/private_file_steps.h"

#include "platform/data_folder.h"

#include <algorithm>
#include <limits>

namespace velkora::platform {

std::string secure_private_folder(const std::filesystem::path& folder)
{
    // A creation failure is returned as problem text rather than thrown, so callers get one kind
    // of answer from both steps.
    try {
        create_private_folder(folder);
    } catch (const Error& e) {
        return e.what();
    }
    return existing_private_folder_problem(folder);
}

PrivateFileText read_open_private_file(std::uintmax_t size, std::size_t max_bytes,
                                       const ReadCall& read_call)
{
    const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
    if (size > max_bytes) {
        return {std::nullopt, too_large};
    }
    // One byte past the limit tells a file that grew beyond it from one that fills it exactly.
    const std::size_t limit =
        max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
    std::string bytes(std::min(static_cast<std::size_t>(size) + 1, limit), '\0');
    std::size_t got = 0;
    while (got < limit) {
        if (got == bytes.size()) {
            // Doubling is capped at limit: with limit 11 and a 6-byte buffer, 6 > 5, so the buffer
            // grows to 11 rather than 12.
            bytes.resize(bytes.size() > limit / 2 ? limit : 2 * bytes.size());
        }
        ReadCallResult read = read_call(bytes.data() + got, bytes.size() - got);
        if (!read.problem.empty()) {
            return {std::nullopt, std::move(read.problem)};
        }
        if (read.count == 0) {
            break;
        }
        // Clamped to the room offered, so a call that reports more than it wrote cannot push got
        // past the buffer.
        got += std::min(read.count, bytes.size() - got);
    }
    if (got > max_bytes) {
        return {std::nullopt, too_large};
    }
    bytes.resize(got);
    return {std::move(bytes), {}};
}

} // namespace velkora::platform
