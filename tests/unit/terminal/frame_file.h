// Reads the terminal frames kept as test data (tests/data/terminal-frames, see its README.md)
// for the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkora::terminal::test {

/// Who sent an entry's bytes; a stored record has no sender.
enum class Sender
{
    client,
    terminal,
    none,
};

/// One entry of a frame file: a whole frame, or one record.
struct RecordedBytes
{
    Sender sender = Sender::terminal;
    std::vector<std::uint8_t> bytes;
};

/// Every entry of the frame file `file_name`, in order. Throws std::runtime_error when the file
/// is missing, holds a line that is neither a comment, an entry nor indented hex, or bad hex.
[[nodiscard]] std::vector<RecordedBytes> read_frame_file(const std::string& file_name);

/// The name of every frame file, sorted. Throws std::runtime_error when there is none.
[[nodiscard]] std::vector<std::string> frame_file_names();

/// Bytes from hex digits ("5050827d ..."); spaces and '|' only group them. Throws
/// std::runtime_error on any other character or an odd number of digits.
[[nodiscard]] std::vector<std::uint8_t> from_hex(const std::string& hex);

} // namespace velkora::terminal::test
