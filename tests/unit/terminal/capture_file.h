// Reads the recorded terminal byte sequences (captures folder) for codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkora::terminal::test {

/// One line of a capture: 'C' client frame, 'T' terminal frame, 'R' bare record.
struct CapturedBytes
{
    char kind = 'T';
    std::vector<std::uint8_t> bytes;
};

/// Every C/T/R entry of a capture file, in order (continuation lines joined).
/// Throws std::runtime_error when the file is missing or holds bad hex.
[[nodiscard]] std::vector<CapturedBytes> read_capture(const std::string& file_name);

/// Every capture file name in the folder.
[[nodiscard]] std::vector<std::string> capture_files();

/// Bytes from continuous hex ("5050827d..."); spaces are ignored.
[[nodiscard]] std::vector<std::uint8_t> from_hex(const std::string& hex);

} // namespace velkora::terminal::test
