/*
 * Parses the .frames files in VELKORA_TERMINAL_FRAMES_DIR into RecordedBytes entries. Each entry
 * line names a sender by a keyword, and the indented hex lines after it are decoded by from_hex
 * and hex_value and appended to that entry. Errors found while reading carry the file path and
 * line number. frame_file_names lists the files to read.
 */
#include "frame_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace velkora::terminal::test {
namespace {

std::filesystem::path frames_folder()
{
    return VELKORA_TERMINAL_FRAMES_DIR;
}

int hex_value(char digit)
{
    if (std::isxdigit(static_cast<unsigned char>(digit)) == 0) {
        throw std::runtime_error(std::string("not a hex digit: '") + digit + "'");
    }
    // Digits map to 0-9 and letters of either case to 10-15, so 'B' gives 'b' - 'a' + 10 = 11.
    return std::isdigit(static_cast<unsigned char>(digit)) != 0
               ? digit - '0'
               : std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10;
}

} // namespace

std::vector<std::uint8_t> from_hex(const std::string& hex)
{
    std::string digits;
    std::copy_if(hex.begin(), hex.end(), std::back_inserter(digits),
                 [](char c) { return c != ' ' && c != '|'; });
    if (digits.size() % 2 != 0) {
        throw std::runtime_error("odd number of hex digits");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // The high digit comes first, so "7d" gives 7 * 16 + 13 = 125.
        bytes.push_back(
            static_cast<std::uint8_t>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])));
    }
    return bytes;
}

std::vector<RecordedBytes> read_frame_file(const std::string& file_name)
{
    static const std::map<std::string, Sender> senders{{"to-terminal", Sender::client},
                                                       {"from-terminal", Sender::terminal},
                                                       {"record", Sender::none}};
    const std::filesystem::path path = frames_folder() / file_name;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::vector<RecordedBytes> entries;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // This is built only when an error is thrown, so the prefix names the line being read,
        // counted from 1.
        const auto where = [&] { return path.string() + ":" + std::to_string(number) + ": "; };
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // An indented line continues the last entry. A decoding error is thrown again with the
        // file and line prefix.
        if (line[0] == ' ') {
            if (entries.empty()) {
                throw std::runtime_error(where() + "bytes before the first entry");
            }
            try {
                const auto bytes = from_hex(line);
                entries.back().bytes.insert(entries.back().bytes.end(), bytes.begin(), bytes.end());
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(where() + e.what());
            }
            continue;
        }
        // The keyword runs to the first space, or is the whole line if there is none. The rest of
        // the line is ignored, and the entry starts with no bytes.
        const auto sender = senders.find(line.substr(0, line.find(' ')));
        if (sender == senders.end()) {
            throw std::runtime_error(where() + "not an entry: " + line);
        }
        entries.push_back(RecordedBytes{sender->second, {}});
    }
    return entries;
}

std::vector<std::string> frame_file_names()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(frames_folder())) {
        if (entry.path().extension() == ".frames") {
            names.push_back(entry.path().filename().string());
        }
    }
    // An empty folder is an error, not an empty list.
    if (names.empty()) {
        throw std::runtime_error("no .frames file in " + frames_folder().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace velkora::terminal::test
